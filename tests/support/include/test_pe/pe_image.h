// Small PE images for tests of signed installers: a DOS header, the PE signature, a COFF header
// and a PE32 optional header whose data directory has a security entry; and what a signer does
// to an installer (pad to 8 bytes, append its table, name it in that entry).
#pragma once
#include <cstdint>
#include <string>

namespace testpe {

constexpr uint32_t kNewHeader = 0x40;                          // e_lfanew
constexpr uint32_t kOptional = kNewHeader + 4 + 20;            // the optional header
constexpr uint32_t kSecurityEntry = kOptional + 96 + 4 * 8;    // offset, then size

inline void Put32(std::string* s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*s)[at + k] = char(v >> (8 * k));
}
inline void Put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = char(v);
  (*s)[at + 1] = char(v >> 8);
}

// A PE32 image of size bytes (512 or more) that names no certificate table.
inline std::string Image(size_t size = 512) {
  std::string s(size, '\0');
  s[0] = 'M';
  s[1] = 'Z';
  Put32(&s, 0x3C, kNewHeader);
  s.replace(kNewHeader, 4, std::string("PE\0\0", 4));
  Put16(&s, kNewHeader + 4, 0x14C);        // i386
  Put16(&s, kNewHeader + 4 + 16, 0xE0);    // SizeOfOptionalHeader of PE32
  Put16(&s, kOptional, 0x10B);             // PE32
  Put32(&s, kOptional + 92, 16);           // NumberOfRvaAndSizes
  return s;
}

inline void SetSecurityDirectory(std::string* file, uint32_t offset, uint32_t size) {
  Put32(file, kSecurityEntry, offset);
  Put32(file, kSecurityEntry + 4, size);
}

// The installer as a signer leaves it: zero padding to a multiple of 8 (none after a pack,
// which pads itself), then a table of tableSize bytes named by the security directory.
inline std::string Sign(std::string installer, uint32_t tableSize = 1480) {
  installer.append((8 - installer.size() % 8) % 8, '\0');
  uint32_t at = uint32_t(installer.size());
  installer.append(tableSize, 'C');
  SetSecurityDirectory(&installer, at, tableSize);
  return installer;
}

}  // namespace testpe
