/*
 * Builds strings in fixed buffers whose size counts the terminator. Copy, Format and the path and
 * text forms end in Append, which cuts what does not fit, still terminates it and returns false.
 */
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
    // One byte stays reserved for the terminator: with size 4, "abcd" is cut to "abc".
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
  // Clearing dst[0] below would empty the source when both are the same buffer.
  if (dst == src) return true;
  dst[0] = 0;
  return Append(dst, size, src);
}

bool AppendNumber(char* dst, int size, long value) {
  // A 32-bit number has at most 11 characters; wsprintfA writes them and the terminator.
  char digits[16];
  int k = wsprintfA(digits, "%d", (int)value);
  int n = Length(dst);
  // Tested before appending, so a number goes in whole or not at all: "ab" plus "15" needs size 5.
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
  dst[0] = 0;
  bool substituted = false;
  char one[2] = {0, 0};
  // Piece by piece through Append, which cuts the result where it no longer fits.
  for (const char* p = pattern; *p != 0; ++p) {
    const char* piece = one;
    one[0] = *p;
    // Only the first %s takes value, and %% gives one %: with "x", the pattern "%s 5%% %s" becomes
    // "x 5% %s".
    if (p[0] == '%' && p[1] == 's' && !substituted) {
      piece = value;
      substituted = true;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      ++p;
    }
    if (!Append(dst, size, piece)) return false;
  }
  return true;
}

bool CopyPath(char* dst, const char* src) { return Copy(dst, kPathSize, src); }
bool CopyPath(char* dst, const char* first, const char* second) {
  return CopyPath(dst, first) && AppendPath(dst, second);
}
bool AppendPath(char* dst, const char* src) { return Append(dst, kPathSize, src); }
bool CopyText(char* dst, const char* src) { return Copy(dst, kTextSize, src); }
bool AppendText(char* dst, const char* src) { return Append(dst, kTextSize, src); }
bool FormatText(char* dst, const char* pattern, const char* value) {
  return Format(dst, kTextSize, pattern, value);
}

bool EndsWithBackslash(const char* s) {
  bool last = false;
  for (const char* p = s; *p != 0; ++p) {
    // In some code pages a trail byte equals the backslash, 0x5C, so a two-byte character is
    // stepped over whole and never counts as a separator.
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

bool AppendBackslash(char* dst) { return EndsWithBackslash(dst) || AppendPath(dst, "\\"); }

bool IsPlainName(const char* s) { return format::IsPlainName(s, AnsiLeadByte()); }

}  // namespace text
