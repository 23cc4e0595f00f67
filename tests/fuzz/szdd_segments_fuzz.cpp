// The SZDD compressor on members of several of the parallel compressor's 32 KiB segments, each
// parsed on its own thread: the input is stretched, copy after slightly changed copy, past two
// segments, and then makes the round trip of szdd_roundtrip.h on three threads.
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
  return 0;
}
