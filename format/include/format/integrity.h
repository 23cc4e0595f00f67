// The integrity record: a CRC-32 of each stored member, between the stub's image (or, in older
// installers, the padding that follows it) and member 0. It ends right before payloadStart, so that it is found by reading
// back from there; all fields are 32-bit little-endian:
//   crc[0] ... crc[n-1]  the CRC-32 of each member's stored bytes, member 0 first
//   recordBytes          the record's own length, 4 n + 12
//   magic                the 8 bytes of kIntegrityMagic, the last ones before payloadStart
// An installer whose bytes before payloadStart are not such a record has none; its members
// are taken unchecked. The record covers the members only, never the PE header, which a
// signer rewrites.
#pragma once
#include <stdint.h>

#include "format/installer.h"

namespace format {

constexpr uint32_t kIntegrityMagicBytes = 8;
inline constexpr uint8_t kIntegrityMagic[kIntegrityMagicBytes] = {'R', 'P', 'C', 'R',
                                                                  'C', '3', '2', 1};
constexpr uint32_t kCrcFieldBytes = 4;  // one entry of crc[]
// recordBytes and the magic, which close the record.
constexpr uint32_t kIntegrityTailBytes = 4 + kIntegrityMagicBytes;
constexpr uint32_t kIntegrityLengthAt = 0;  // offsets within those tail bytes
constexpr uint32_t kIntegrityMagicAt = 4;

// Bytes of the whole record for count members.
constexpr uint64_t IntegrityRecordBytes(uint64_t count) {
  return kCrcFieldBytes * count + kIntegrityTailBytes;
}

enum class RecordSearch { None, Found, Damaged };

// Given the kIntegrityTailBytes bytes that end at payloadStart: None when they do not end in
// the magic (an installer without a record), Found when they close a record for count members
// that fits before payloadStart (*recordStart is then where crc[0] lies), Damaged when the
// magic is there but the length is not that of such a record.
inline RecordSearch FindIntegrityRecord(const uint8_t* tail, uint32_t payloadStart, int32_t count,
                                        uint32_t* recordStart) {
  // Compared four bytes at a time, against numbers that the compiler folds.
  static_assert(kIntegrityMagicBytes == 8, "the magic is two 32-bit words");
  if (ReadLe32(tail + kIntegrityMagicAt) != ReadLe32(kIntegrityMagic) ||
      ReadLe32(tail + kIntegrityMagicAt + 4) != ReadLe32(kIntegrityMagic + 4)) {
    return RecordSearch::None;
  }
  if (count < 0 || payloadStart < kIntegrityTailBytes ||
      uint32_t(count) > (payloadStart - kIntegrityTailBytes) / kCrcFieldBytes) {
    return RecordSearch::Damaged;
  }
  uint32_t bytes = uint32_t(IntegrityRecordBytes(uint32_t(count)));
  if (ReadLe32(tail + kIntegrityLengthAt) != bytes) return RecordSearch::Damaged;
  *recordStart = payloadStart - bytes;
  return RecordSearch::Found;
}

// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320, initial value and final
// xor 0xFFFFFFFF), over bytes given in any number of pieces. Half-byte steps keep its table at
// 64 bytes, which matters more to the stub than the speed.
class Crc32 {
 public:
  void Update(const uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) {
      state_ ^= data[i];
      state_ = (state_ >> 4) ^ kNibbles[state_ & 15];
      state_ = (state_ >> 4) ^ kNibbles[state_ & 15];
    }
  }
  uint32_t Value() const { return ~state_; }

 private:
  static constexpr uint32_t kNibbles[16] = {
      0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4,
      0x4DB26158, 0x5005713C, 0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C,
      0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};
  uint32_t state_ = 0xFFFFFFFFu;
};

// Tables of the same CRC-32 eight bytes a step: t[0][b] is the step of byte b, t[k][b] that of
// b followed by k zero bytes.
struct Crc32WideTables {
  uint32_t t[8][256];
  constexpr Crc32WideTables() : t() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
  }
};
inline constexpr Crc32WideTables kCrc32WideTables{};

// The same CRC-32 eight bytes a step through those 8 KiB of tables, several times as fast: for
// the packager, which sums every stored byte as the members stream out.
class Crc32Wide {
 public:
  void Update(const uint8_t* data, uint64_t size) { state_ = Step(state_, data, size); }
  uint32_t Value() const { return ~state_; }

  // The register after `size` more bytes, from the register c (the complement of a value, as
  // 0xFFFFFFFF is that of the empty input).
  static uint32_t Step(uint32_t c, const uint8_t* data, uint64_t size) {
    const uint32_t(&t)[8][256] = kCrc32WideTables.t;
    for (; size >= 8; data += 8, size -= 8) {
      uint32_t lo = c ^ ReadLe32(data), hi = ReadLe32(data + 4);
      c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; size > 0; --size) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
    return c;
  }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace format
