// The SZDD expander: the input is a member. The whole-member expansion and the streaming
// expander, fed in pieces whose sizes the input's own bytes choose, agree on the verdict and
// on the bytes given out, and a sound member yields exactly its declared length.
#include <szdd/szdd.h>

#include <vector>

#include "fuzz_support.h"

namespace {
// Declared lengths above this are refused, so that no input makes the target hold gigabytes.
const uint64_t kLimit = 1 << 24;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> whole;
  szdd::Status s = szdd::Expand(data, size, &whole, kLimit);
  uint32_t declared = 0;
  if (s == szdd::Status::Ok) {
    FUZZ_CHECK(szdd::ReadHeader(data, size, &declared) == szdd::Status::Ok);
    FUZZ_CHECK(whole.size() == declared);
  }

  szdd::Expander e(kLimit);
  std::vector<uint8_t> streamed;
  szdd::Status t = szdd::Status::Ok;
  size_t at = 0;
  while (at < size && t == szdd::Status::Ok) {
    size_t piece = 1 + data[at] % 61;
    if (piece > size - at) piece = size - at;
    t = e.Update(data + at, piece, &streamed);
    at += piece;
  }
  if (t == szdd::Status::Ok) t = e.Finish();
  if (size == 0) t = szdd::Status::NotSzdd;  // nothing fed: the stream never saw a header
  FUZZ_CHECK(s == t);
  FUZZ_CHECK(streamed == whole);
  return 0;
}
