#include "json.h"

#include <cstdio>

#include "names.h"

namespace ravelpod {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Sequence(s, i);
      if (n) {
        out.append(s, i, n);
        i += n;
        continue;
      }
      out += char(0xC0 | (c >> 6));  // the Latin-1 character c, in UTF-8
      out += char(0x80 | (c & 0x3F));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace ravelpod
