#include "core/text.h"

#include <format/names.h>

namespace text {

int Length(const char* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

bool Append(char* dst, int size, const char* src) {
  if (size <= 0) return false;
  int n = Length(dst);
  if (n >= size) {  // never trust an unterminated destination
    dst[size - 1] = 0;
    return false;
  }
  while (*src != 0) {
    if (n + 1 >= size) {
      dst[n] = 0;
      return false;
    }
    dst[n++] = *src++;
  }
  dst[n] = 0;
  return true;
}

bool Copy(char* dst, int size, const char* src) {
  if (size <= 0) return false;
  if (dst == src) return true;
  dst[0] = 0;
  return Append(dst, size, src);
}

static int Digits(char* out, long value) {
  // out receives the digits without terminator, most significant first; returns their number.
  unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int k = 0;
  if (value < 0) out[k++] = '-';
  while (n > 0) out[k++] = reversed[--n];
  return k;
}

bool AppendNumber(char* dst, int size, long value) {
  char digits[24];
  int k = Digits(digits, value);
  digits[k] = 0;
  int n = Length(dst);
  if (n + k + 1 > size) return false;
  return Append(dst, size, digits);
}

bool FormatNumber(char* dst, int size, long value) {
  if (size <= 0) return false;
  dst[0] = 0;
  return AppendNumber(dst, size, value);
}

bool Format(char* dst, int size, const char* pattern, const char* value) {
  if (size <= 0) return false;
  int n = 0;
  bool substituted = false;
  for (const char* p = pattern; *p != 0; ++p) {
    const char* piece = p;
    int pieceLength = 1;
    if (p[0] == '%' && p[1] == 's' && !substituted) {
      piece = value;
      pieceLength = Length(value);
      substituted = true;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      ++p;
    }
    for (int i = 0; i < pieceLength; ++i) {
      if (n + 1 >= size) {
        dst[n] = 0;
        return false;
      }
      dst[n++] = piece[i];
    }
  }
  dst[n] = 0;
  return true;
}

bool EndsWithBackslash(const char* s) {
  bool last = false;
  for (const char* p = s; *p != 0; ++p) {
    if (IsDBCSLeadByte((BYTE)*p)) {
      last = false;
      if (p[1] == 0) break;
      ++p;
    } else {
      last = (*p == '\\');
    }
  }
  return last;
}

bool IsPlainName(const char* s) { return format::IsPlainName(s, AnsiLeadByte()); }

}  // namespace text
