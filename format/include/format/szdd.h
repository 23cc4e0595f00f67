// The SZDD member format: a 14-byte header (signature, mode 'A', one byte that is always 0
// here, the expanded length as 32-bit little endian), then LZ data whose matches name an
// absolute position in a window that starts out filled and is first written at kSzddWindowStart.
#pragma once
#include <stdint.h>

namespace format {

constexpr uint8_t kSzddSignature[8] = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33};
constexpr uint8_t kSzddModeA = 0x41;      // byte 8
constexpr uint32_t kSzddLengthAt = 10;    // the expanded length
constexpr uint32_t kSzddHeaderSize = 14;
constexpr uint32_t kSzddWindowSize = 4096;
constexpr uint32_t kSzddWindowStart = kSzddWindowSize - 16;  // where the first byte is written
constexpr uint8_t kSzddWindowFill = ' ';
constexpr uint32_t kSzddMinMatch = 3;
constexpr uint32_t kSzddMaxMatch = 18;

}  // namespace format
