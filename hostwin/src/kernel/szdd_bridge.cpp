// The bridge to the SZDD codec, used by the version service to expand compressed sources.
#include "kernel/machine.h"

#include <format/installer.h>
#include <szdd/szdd.h>

namespace hostwin::detail {

bool ExpandSzdd(const std::string& in, std::string& out) {
  const uint8_t* data = (const uint8_t*)in.data();
  if (!szdd::IsSzdd(data, in.size())) return false;
  // Wine's service does not look at the declared length: it expands until the data ends. So the
  // header is given the largest length, and what came out before the data ended is the result.
  std::string member = in;
  format::WriteLe32((uint8_t*)&member[format::kSzddLengthAt], 0xFFFFFFFFu);
  std::vector<uint8_t> bytes;
  szdd::Expand((const uint8_t*)member.data(), member.size(), &bytes, 0xFFFFFFFFu);
  out.assign((const char*)bytes.data(), bytes.size());
  return true;
}

}  // namespace hostwin::detail
