// The bridge to the SZDD codec, used by the version service to expand compressed sources.
#include "kernel/machine.h"

#include <szdd/szdd.h>

namespace hostwin::detail {

int ExpandSzdd(const std::string& in, std::string& out) {
  static const char kMagic[8] = {'S', 'Z', 'D', 'D', (char)0x88, (char)0xF0, 0x27, 0x33};
  if (in.size() < 8 || in.compare(0, 8, std::string(kMagic, 8)) != 0) return 1;
  std::vector<uint8_t> bytes;
  szdd::Status s = szdd::Expand((const uint8_t*)in.data(), in.size(), &bytes);
  if (s == szdd::Status::NotSzdd) return 1;
  if (s != szdd::Status::Ok) return 2;
  out.assign((const char*)bytes.data(), bytes.size());
  return 0;
}

}  // namespace hostwin::detail
