// The CRC-32 of the installer's integrity record (format/integrity.h) at the processor's
// speed, for the packager, which sums every stored byte of an installer as it reads it.
#ifndef RAVELPOD_CRC32_H
#define RAVELPOD_CRC32_H

#include <cstddef>
#include <cstdint>

namespace ravelpod {

// The values of format::Crc32, over bytes given in any number of pieces: where the processor
// multiplies without carries (x86's PCLMULQDQ), 64 bytes are folded a step, several times as
// fast as format::Crc32Wide's tables, which take the rest and every byte elsewhere.
class Crc32Fast {
 public:
  void Update(const uint8_t* data, size_t size);
  uint32_t Value() const { return ~state_; }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace ravelpod

#endif  // RAVELPOD_CRC32_H
