#include "json.h"

#include <cstdio>

#include "names.h"

namespace ravelpod {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  auto escape = [&](unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Sequence(s, i);
      // The C1 controls, in UTF-8 or as Latin-1, escaped as the others, so that the output
      // cannot drive a terminal that it is shown on.
      if (IsC1Control(s, i, n)) {
        escape(static_cast<unsigned char>(s[i + 1]));
      } else if (n) {
        out.append(s, i, n);
      } else if (c <= 0x9F) {
        escape(c);
      } else {
        out += char(0xC0 | (c >> 6));  // the Latin-1 character c, in UTF-8
        out += char(0x80 | (c & 0x3F));
      }
      i += n ? n : 1;
      continue;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else {
      out += char(c);
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace ravelpod
