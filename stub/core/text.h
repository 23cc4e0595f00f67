// Bounded operations on zero-terminated 8-bit texts.
//
// Every function takes the full size of its destination buffer (terminator included) and never
// writes past it; the destination always ends up terminated. A function that had to cut its
// result returns false, so a caller that needs the whole text (a path) can fail instead.
#pragma once
#include <windows.h>

// Sizes of the buffers that every part works with: paths hold 259 characters, texts 399.
const int kPathSize = 260;
const int kTextSize = 400;

namespace text {

// Number of characters before the terminator.
int Length(const char* s);

// dst = src. False when src was cut to fit.
bool Copy(char* dst, int size, const char* src);

// dst += src. False when the result was cut to fit.
bool Append(char* dst, int size, const char* src);

// dst += value in decimal, "%d" style. False when it did not fit (nothing is appended then).
bool AppendNumber(char* dst, int size, long value);

// dst = value in decimal. False when it did not fit (dst is empty then).
bool FormatNumber(char* dst, int size, long value);

// dst = pattern with its first "%s" replaced by value and "%%" by "%"; every other character is
// copied as it is. False when the result was cut to fit.
bool Format(char* dst, int size, const char* pattern, const char* value);

// Copy, Append and Format into a path buffer (kPathSize) or a text buffer (kTextSize).
bool CopyPath(char* dst, const char* src);
// dst = first followed by second, in a path buffer.
bool CopyPath(char* dst, const char* first, const char* second);
bool AppendPath(char* dst, const char* src);
bool CopyText(char* dst, const char* src);
bool AppendText(char* dst, const char* src);
bool FormatText(char* dst, const char* pattern, const char* value);

// True when the last character of s (double-byte characters of the ANSI code page taken whole)
// is a backslash.
bool EndsWithBackslash(const char* s);

// dst (a path buffer, kPathSize) += a backslash unless it ends with one (EndsWithBackslash).
// False when it did not fit.
bool AppendBackslash(char* dst);

// True when s is a plain name in the ANSI code page (format::IsPlainName): something other
// than dots and blanks, no backslash, slash or colon, and no reserved device name.
bool IsPlainName(const char* s);

// The lead-byte test of the ANSI code page, for format's name rules.
struct AnsiLeadByte {
  bool operator()(BYTE b) const { return IsDBCSLeadByte(b) != 0; }
};

}  // namespace text
