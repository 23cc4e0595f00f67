// The installer file:
//   [stub image][integrity record][member 0] ... [member n-1][padding][trailer]
// and, once signed, [certificate table] after it. The trailer is n 32-bit little-endian
// stored sizes, member 0 first, then payloadStart (the offset of member 0) and memberCount (n),
// its last eight bytes; it ends the file, or the table's offset in a signed one
// (format/signature.h finds which). The padding, 0 to kMostPadding zero bytes, makes the
// unsigned file's length a multiple of kPaddedTo; it comes last so that every member's offset
// is known before the members' total size is. Older installers have it after the stub's image
// instead,
//   [stub image][padding][integrity record][member 0] ... [member n-1][trailer],
// and readers take both: the members start at payloadStart and may end up to kMostPadding
// bytes before the trailer. The integrity record is format/integrity.h's; an installer made
// without padding or record is still one. Offsets and sizes are signed 32-bit numbers to the
// installer, so a file stays below 2 GiB.
#pragma once
#include <stdint.h>

namespace format {

constexpr uint32_t kSizeFieldBytes = 4;     // one entry of memberSizes
constexpr uint32_t kTrailerFixedBytes = 8;  // payloadStart and memberCount, ending the file
constexpr uint32_t kPayloadStartAt = 0;     // offsets within those eight bytes
constexpr uint32_t kMemberCountAt = 4;
constexpr uint32_t kInstallerLimit = 0x7FFFFFFF;  // largest installer file
// The unsigned file's length is a multiple of this, the alignment of a signer's table, so
// that the table comes right after the trailer.
constexpr uint32_t kPaddedTo = 8;
constexpr uint32_t kMostPadding = kPaddedTo - 1;  // zero bytes between members and trailer

// Bytes of the whole trailer of count members.
constexpr uint64_t TrailerBytes(uint64_t count) {
  return kSizeFieldBytes * count + kTrailerFixedBytes;
}

// Always inlined: on a little-endian machine it is one load, shorter than a call.
[[gnu::always_inline]] inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void WriteLe32(uint8_t* p, uint32_t value) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(value >> (8 * k));
}

// True when count members can have a trailer at all that ends at payloadEnd (the file's size,
// or the certificate table's offset).
inline bool TrailerFitsFile(uint32_t payloadEnd, int32_t count) {
  if (payloadEnd < kTrailerFixedBytes || count < 0) return false;
  return uint32_t(count) <= (payloadEnd - kTrailerFixedBytes) / kSizeFieldBytes;
}

// Checks a trailer that ends at payloadEnd: the count is not negative, the trailer fits before
// payloadEnd, the members start after the stub's image (not at offset 0) and, with the given
// sizes, end at or before the trailer. Every sum is checked for overflow.
template <class Size>
bool PayloadFitsFile(uint32_t payloadEnd, int32_t count, uint32_t start, const Size* sizes) {
  if (!TrailerFitsFile(payloadEnd, count)) return false;
  uint32_t trailerStart = payloadEnd - uint32_t(TrailerBytes(uint32_t(count)));
  // The stub's own image always comes first, so a payload cannot start at offset 0; this is
  // what a stub without any payload (ending in zeros) looks like.
  if (start == 0 || start > trailerStart) return false;
  uint32_t room = trailerStart - start;
  for (int32_t i = 0; i < count; ++i) {
    if (sizes[i] > room) return false;
    room -= uint32_t(sizes[i]);
  }
  return true;
}

}  // namespace format
