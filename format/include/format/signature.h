// Where the payload ends in an installer that may be signed. A signer appends a certificate
// table, 8-byte aligned, after the trailer and names it in the PE security directory (its file
// offset and size); the trailer then ends where that table starts. Pack pads the members
// (before the trailer, format/installer.h) so that the unsigned file's length is a multiple of
// 8 and no padding of the signer's comes between trailer and table. Plain functions over bytes
// the caller has read.
#pragma once
#include <stdint.h>

#include "format/installer.h"

namespace format {

// The caller reads the file's first min(file size, kHeadBytes) bytes; a PE header that does not
// lie within them counts as none.
constexpr uint32_t kHeadBytes = 1024;

struct CertificateTable {
  uint32_t offset = 0;  // from the start of the file
  uint32_t size = 0;    // both 0: the file names no table
};

namespace pe {
constexpr uint16_t kDosMagic = 'M' | 'Z' << 8;
constexpr uint32_t kNewHeaderAt = 0x3C;  // e_lfanew, the PE signature's offset
constexpr uint32_t kSignature = 'P' | 'E' << 8;  // "PE" and two zero bytes
constexpr uint32_t kCoffBytes = 20;      // after the 4-byte signature
constexpr uint32_t kOptionalSizeAt = 16; // within the COFF header
constexpr uint16_t kMagic32 = 0x10B;
constexpr uint16_t kMagic64 = 0x20B;
constexpr uint32_t kSecurityEntry = 4;   // index in the data directory
constexpr uint32_t kEntryBytes = 8;

[[gnu::always_inline]] inline uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace pe

// Reads the security directory of the PE32 or PE32+ header in head (headSize bytes from the
// start of the file). An image without such a header, or whose directory has no security
// entry, names no table.
inline CertificateTable ReadCertificateTable(const uint8_t* head, uint32_t headSize) {
  CertificateTable none;
  if (headSize < pe::kNewHeaderAt + 4 || pe::ReadLe16(head) != pe::kDosMagic) return none;
  uint32_t at = ReadLe32(head + pe::kNewHeaderAt);
  if (at > headSize || headSize - at < 4 + pe::kCoffBytes + 2) return none;
  const uint8_t* p = head + at;
  if (ReadLe32(p) != pe::kSignature) return none;
  uint32_t optionalSize = pe::ReadLe16(p + 4 + pe::kOptionalSizeAt);
  const uint8_t* optional = p + 4 + pe::kCoffBytes;
  uint32_t optionalRoom = headSize - at - 4 - pe::kCoffBytes;
  uint16_t magic = pe::ReadLe16(optional);
  uint32_t countAt = magic == pe::kMagic32 ? 92 : magic == pe::kMagic64 ? 108 : 0;
  if (countAt == 0) return none;
  uint32_t entryAt = countAt + 4 + pe::kSecurityEntry * pe::kEntryBytes;
  uint32_t entryEnd = entryAt + pe::kEntryBytes;
  if (entryEnd > optionalSize || entryEnd > optionalRoom) return none;
  if (ReadLe32(optional + countAt) <= pe::kSecurityEntry) return none;
  CertificateTable table;
  table.offset = ReadLe32(optional + entryAt);
  table.size = ReadLe32(optional + entryAt + 4);
  return table;
}

// Where the trailer ends in a file of fileSize bytes with this table: at the end of the file
// when there is no table, right before the table when it ends the file. False for a table
// anywhere else, which makes the installer damaged.
inline bool PayloadEnd(const CertificateTable& table, uint32_t fileSize, uint32_t* end) {
  if (table.offset == 0 && table.size == 0) {
    *end = fileSize;
    return true;
  }
  if (table.size == 0 || table.offset > fileSize || fileSize - table.offset != table.size) {
    return false;
  }
  *end = table.offset;
  return true;
}

}  // namespace format
