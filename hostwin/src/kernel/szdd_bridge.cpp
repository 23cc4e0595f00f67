// The bridge to the SZDD codec, used by the version service to expand compressed sources.
#include "kernel/machine.h"

#include <szdd/szdd.h>

namespace hostwin::detail {

int ExpandSzdd(const std::string& in, std::string& out) {
  const size_t n = sizeof szdd::kSignature;
  if (in.size() < n || in.compare(0, n, std::string((const char*)szdd::kSignature, n)) != 0) return 1;
  std::vector<uint8_t> bytes;
  szdd::Status s = szdd::Expand((const uint8_t*)in.data(), in.size(), &bytes);
  if (s == szdd::Status::NotSzdd) return 1;
  if (s != szdd::Status::Ok) return 2;
  out.assign((const char*)bytes.data(), bytes.size());
  return 0;
}

}  // namespace hostwin::detail
