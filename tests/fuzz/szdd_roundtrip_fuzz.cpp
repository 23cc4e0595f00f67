// The SZDD compressor against the expander: the input is any file, taken as it is.
#include "szdd_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RoundTrip(data, size, 2);
  return 0;
}
