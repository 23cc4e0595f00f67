// The SZDD compressor on members of several of the parallel compressor's segments, each parsed
// on its own: the input is stretched, copy after slightly changed copy, past two 32 KiB
// segments, and then makes the round trip of szdd_roundtrip.h on three threads; and the input
// as it is, in segments of 32 to 256 positions on 1 to 8 threads (as its first byte chooses),
// gives the bytes of the serial parse over the same segments, of the size that Compress gives.
#include <szdd/segments.h>

#include "szdd_roundtrip.h"

namespace {
const size_t kStretched = 2 * 32768 + 5000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> stretched;
  stretched.reserve(kStretched + size);
  for (size_t copy = 0; stretched.size() < kStretched; ++copy) {
    size_t start = stretched.size();
    stretched.insert(stretched.end(), data, data + size);
    stretched[start + copy % size] ^= static_cast<uint8_t>(copy);
  }
  fuzz::RoundTrip(stretched.data(), stretched.size(), 3);

  size_t segment = size_t(32) << (data[0] % 4);
  unsigned threads = 1 + data[0] / 4 % 8;
  auto read_at = [&](uint64_t offset, uint8_t* buffer, size_t n) {
    if (offset > size || n > size - offset) return false;
    if (n) std::memcpy(buffer, data + offset, n);
    return true;
  };
  std::vector<uint8_t> serial, parallel;
  FUZZ_CHECK(szdd::CompressParallelInSegments(uint32_t(size), read_at, 1, segment, true, &serial));
  FUZZ_CHECK(szdd::CompressParallelInSegments(uint32_t(size), read_at, threads, segment, false, &parallel));
  FUZZ_CHECK(parallel == serial);
  FUZZ_CHECK(serial.size() == szdd::Compress(data, size).size());
  return 0;
}
