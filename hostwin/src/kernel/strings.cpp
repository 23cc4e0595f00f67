// Memory, strings, formatting, code pages, errors and the process.
#include "kernel/machine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace hostwin::detail;

// ---- Memory ----

namespace {
// HeapAlloc and HeapFree ignore their handle argument, so this value is a mere token and no memory
// stands behind it.
const uintptr_t kProcessHeap = 0x00140000;

// Decides whether an allocation may go ahead, using two counters. A negative heapFailAfter means
// no fault is set; a positive one lets that many calls pass first. With heapFailAfter 2 and
// heapFailTimes 1, calls one and two succeed, the third fails and the fourth succeeds again. A
// negative heapFailTimes never runs out, so every later call fails until the counters are changed.
bool AllocAllowed() {
  Machine& m = M();
  ++m.heapAllocCalls;
  if (m.heapFailAfter < 0) return true;
  if (m.heapFailAfter > 0) {
    --m.heapFailAfter;
    return true;
  }
  if (m.heapFailTimes == 0) return true;
  // Setting heapFailAfter back to -1 ends the fault; left at 0 with heapFailTimes at 0, the test
  // above would also let calls pass.
  if (m.heapFailTimes > 0 && --m.heapFailTimes == 0) m.heapFailAfter = -1;
  return false;
}
}  // namespace

// The set must be emptied with the blocks, or a later HeapFree would find a stale pointer in it
// and free it twice.
void hostwin::detail::ReleaseAllHeapBlocks() {
  for (void* p : M().heapBlocks) std::free(p);
  M().heapBlocks.clear();
}

HANDLE WINAPI GetProcessHeap(void) { return (HANDLE)kProcessHeap; }

LPVOID WINAPI HeapAlloc(HANDLE, DWORD dwFlags, SIZE_T dwBytes) {
  // The size is tested first, so an oversized request is neither counted in heapAllocCalls nor
  // uses up an injected failure.
  if (dwBytes > ((SIZE_T)1 << 31) || !AllocAllowed()) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = std::malloc(dwBytes ? dwBytes : 1);  // every block has an address of its own
  if (!p) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dwFlags & HEAP_ZERO_MEMORY) std::memset(p, 0, dwBytes);
  // HeapFree accepts a pointer only while it is in this set, so each block handed out has to be
  // entered here.
  M().heapBlocks.insert(p);
  return p;
}

BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID lpMem) {
  if (!lpMem) return TRUE;
  Machine& m = M();
  // A pointer that did not come from HeapAlloc, or was already freed, gets an error return and
  // never reaches free.
  if (!m.heapBlocks.count(lpMem)) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  m.heapBlocks.erase(lpMem);
  std::free(lpMem);
  return TRUE;
}

// ---- Strings ----

int WINAPI lstrlenA(LPCSTR s) { return s ? (int)std::strlen(s) : 0; }

LPSTR WINAPI lstrcpyA(LPSTR d, LPCSTR s) {
  if (!d || !s) return nullptr;
  return std::strcpy(d, s);
}

// n counts the terminator: copying "hello" with n = 4 stores "hel" and a zero. With n at zero or
// below, d is returned untouched and may hold no terminator.
LPSTR WINAPI lstrcpynA(LPSTR d, LPCSTR s, int n) {
  if (!d || !s) return nullptr;
  if (n <= 0) return d;
  int i = 0;
  for (; i < n - 1 && s[i]; ++i) d[i] = s[i];
  d[i] = 0;
  return d;
}

LPSTR WINAPI lstrcatA(LPSTR d, LPCSTR s) {
  if (!d || !s) return nullptr;
  return std::strcat(d, s);
}

namespace {
// Folds ASCII letters only; bytes from 0x80 up compare by their value.
int FoldChar(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
// Stops at the first difference or at the shared terminator. When one string is a prefix of the
// other, its zero meets a larger byte, so "ab" sorts before "ABC". The unsigned casts keep bytes
// from 0x80 up above ASCII.
int CompareBlind(LPCSTR a, LPCSTR b) {
  for (size_t i = 0;; ++i) {
    int x = FoldChar((unsigned char)a[i]), y = FoldChar((unsigned char)b[i]);
    if (x != y || !x) return Sign(x - y);
  }
}
}  // namespace

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  // A null string sorts before any other, and two nulls are equal.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return CompareBlind(a, b);
}

LPSTR WINAPI CharNextA(LPCSTR p) {
  if (!p) return nullptr;
  // At the terminator the pointer stays put, so a caller's loop cannot walk past the end.
  if (!*p) return (LPSTR)p;
  // A lead byte directly before the terminator counts as one byte; stepping two would skip the
  // terminator.
  if (IsLead((BYTE)*p) && p[1]) return (LPSTR)(p + 2);
  return (LPSTR)(p + 1);
}

// ---- Formatting ----

namespace {
const int kFormatMax = 1024;

// Collects formatted output. put stores at most kFormatMax - 1 = 1023 characters, which leaves
// index 1023 for the terminator; whatever comes later is dropped and noted in truncated. The
// caller's buffer must therefore have room for 1024 bytes.
struct Out {
  LPSTR buf;
  int n = 0;
  bool truncated = false;
  void put(char c) {
    if (n < kFormatMax - 1) buf[n++] = c;
    else truncated = true;
  }
};

// Writes s padded to width. A field longer than width is not cut. Padding on the right is spaces
// whatever pad says, since zeros there would change a number.
void PutField(Out& o, const char* s, int len, int width, bool left, char pad) {
  int fill = width > len ? width - len : 0;
  if (!left)
    for (int i = 0; i < fill; ++i) o.put(pad);
  for (int i = 0; i < len; ++i) o.put(s[i]);
  if (left)
    for (int i = 0; i < fill; ++i) o.put(' ');
}

// Walks fmt once, copying plain text and reading for each '%' the flags, width, precision, size
// prefix and type, in that order. The type decides which argument is taken from ap, so a case that
// took none or took the wrong type would shift all later arguments.
int Format(LPSTR out, LPCSTR fmt, va_list ap) {
  if (!out) return 0;
  Out o{out};
  if (!fmt) {
    out[0] = 0;
    return 0;
  }
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      o.put(*p);
      continue;
    }
    ++p;
    bool left = false, zero = false, alt = false;
    // Flags may come in any order and repeat. A leading 0 is taken here and not as part of the
    // width: "%05d" gives zero = true and width = 5.
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '#') alt = true;
      else break;
    }
    int width = 0;
    // Widths and precisions beyond the output's size change nothing; capping them avoids overflow.
    while (*p >= '0' && *p <= '9') width = std::min(width * 10 + (*p++ - '0'), kFormatMax);
    // -1 means no precision was given; a '.' without digits means 0, which for a string prints
    // nothing.
    int prec = -1;
    if (*p == '.') {
      ++p;
      prec = 0;
      while (*p >= '0' && *p <= '9') prec = std::min(prec * 10 + (*p++ - '0'), kFormatMax);
    }
    bool isShort = false, isLong = false;
    if (*p == 'l' || *p == 'L' || *p == 'w') {
      isLong = true;
      ++p;
    } else if (*p == 'h') {
      isShort = true;
      ++p;
    }
    // %S, %C and the 'l'/'w' prefixes on s and c take wide characters; 'h' forces single bytes.
    bool wide = !isShort && (isLong || *p == 'S' || *p == 'C');
    // '-' overrides '0'.
    char pad = (zero && !left) ? '0' : ' ';
    char tmp[64];
    switch (*p) {
      case '%': o.put('%'); break;
      case 'c':
      case 'C': {
        // A char or WCHAR passed through "..." arrives promoted to int.
        int v = va_arg(ap, int);
        char c = (char)v;
        if (wide) {
          WCHAR w = (WCHAR)v;
          // The output has room for one byte, so a character that needs two in the current code
          // page fails here and prints as '?'.
          if (WideCharToMultiByte(CP_ACP, 0, &w, 1, &c, 1, nullptr, nullptr) != 1) c = '?';
        }
        PutField(o, &c, 1, width, left, pad);
        break;
      }
      case 's':
      case 'S': {
        // Declared outside the branch because s may point into it until PutField has run.
        std::string narrowed;
        const char* s;
        if (wide) {
          const WCHAR* w = va_arg(ap, const WCHAR*);
          if (w) {
            for (int i = 0; w[i] && (prec < 0 || i < prec) && i < kFormatMax; ++i) {
              char c[4];
              int n = WideCharToMultiByte(CP_ACP, 0, &w[i], 1, c, 4, nullptr, nullptr);
              narrowed.append(c, n > 0 ? (size_t)n : 0);
            }
          }
          s = w ? narrowed.c_str() : "(null)";
        } else {
          s = va_arg(ap, const char*);
          if (!s) s = "(null)";
        }
        int len = 0;
        while (s[len] && (prec < 0 || len < prec)) ++len;
        PutField(o, s, len, width, left, pad);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        // Win32 int, LONG and DWORD are 32 bits: 'l' reads the same width as no prefix.
        // 'h' changes nothing for numbers, as in Wine's wsprintfA.
        uint32_t raw = (uint32_t)va_arg(ap, unsigned int);
        bool isSigned = *p == 'd' || *p == 'i';
        bool neg = isSigned && (int32_t)raw < 0;
        // Negating in 64 bits keeps the smallest value right: 0x80000000 becomes 2147483648, which
        // a 32-bit int cannot hold.
        uint32_t v = neg ? (uint32_t)(-(int64_t)(int32_t)raw) : raw;
        unsigned base = (*p == 'x' || *p == 'X') ? 16 : 10;
        const char* digits = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char rev[16];
        int nd = 0;
        // Digits come out lowest first and are reversed when copied to tmp. The do-while gives 0
        // its one digit.
        do {
          rev[nd++] = digits[v % base];
          v /= base;
        } while (v);
        int len = 0;
        if (neg) tmp[len++] = '-';
        if (alt && base == 16) {
          tmp[len++] = '0';
          tmp[len++] = *p;
        }
        // Marks where the sign or 0x ends, so zero padding can be put in after it.
        int prefix = len;
        // Precision sets the least number of digits: "%.5d" of -42 has nd = 2, adds three zeros
        // and gives -00042. The cap at 40 leaves room in tmp for the at most 10 digits that
        // follow.
        for (int i = nd; i < prec && len < 40; ++i) tmp[len++] = '0';
        while (nd) tmp[len++] = rev[--nd];
        // "%06d" of -42 has len = 3, so fill = 3: the sign, then 000, then 42, giving -00042.
        if (pad == '0' && !left && width > len) {
          // Zeros go between the sign or prefix and the digits.
          int fill = width - len;
          for (int i = 0; i < prefix; ++i) o.put(tmp[i]);
          for (int i = 0; i < fill; ++i) o.put('0');
          for (int i = prefix; i < len; ++i) o.put(tmp[i]);
        } else {
          PutField(o, tmp, len, width, left, ' ');
        }
        break;
      }
      // The step back makes the loop's ++p land on the terminator again and not beyond it.
      case 0:
        // A lone '%' at the end gives nothing.
        --p;
        break;
      default:
        // Not a Win32 format: the type character is copied.
        o.put(*p);
        break;
    }
  }
  out[o.n] = 0;
  // The count leaves out the terminator; a truncated result returns 1024, one more than could be
  // stored.
  return o.truncated ? kFormatMax : o.n;
}
}  // namespace

int WINAPIV wsprintfA(LPSTR out, LPCSTR fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = Format(out, fmt, ap);
  va_end(ap);
  return r;
}

// ---- Code pages ----

namespace {
// Code page 1252's 0x80-0x9F row; 0 marks the five unassigned bytes.
const char16_t k1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Maps the symbolic code pages to the machine's own setting. DecodeOne and EncodeOne know CP_UTF8
// and 932 by number and treat any other value as 1252.
UINT Effective(UINT cp) {
  if (cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_OEMCP || cp == CP_MACCP) return M().codePage;
  return cp;
}

// Decodes one character; returns the bytes used (0: invalid).
int DecodeOne(UINT cp, const unsigned char* s, int left, std::u32string& out) {
  unsigned char b = s[0];
  if (cp == CP_UTF8) {
    if (b < 0x80) {
      out += (char32_t)b;
      return 1;
    }
    // The high bits of the first byte give the length; a continuation byte, or a sequence cut off
    // by the end of the input, is invalid.
    int n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!n || n > left) return 0;
    // The shift drops the length bits: for n = 3 the mask is 0x0F. The bytes E2 82 AC give 0x2,
    // then 0x82, then 0x20AC.
    char32_t c = b & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
      if ((s[i] & 0xC0) != 0x80) return 0;
      c = (c << 6) | (s[i] & 0x3F);
    }
    out += c;
    return n;
  }
  if (cp == 932) {
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      if (left < 2 || s[1] < 0x40 || s[1] == 0x7F || s[1] > 0xFC) return 0;
      // Double-byte characters go to the private-use area, so every one converts back exactly.
      out += (char32_t)(0xE000 + ((b << 8) | s[1]) - 0x8140);
      return 2;
    }
    if (b >= 0xA1 && b <= 0xDF) {
      out += (char32_t)(0xFF61 + (b - 0xA1));
      return 1;
    }
    if (b < 0x80) {
      out += (char32_t)b;
      return 1;
    }
    return 0;
  }
  // Outside this row a 1252 byte equals its code point, so the table is needed only here.
  if (b >= 0x80 && b <= 0x9F) {
    if (!k1252[b - 0x80]) return 0;
    out += (char32_t)k1252[b - 0x80];
    return 1;
  }
  out += (char32_t)b;
  return 1;
}

// The inverse of DecodeOne: appends the bytes for c, or returns false and leaves out unchanged
// when the code page has none.
bool EncodeOne(UINT cp, char32_t c, std::string& out) {
  if (cp == CP_UTF8) {
    if (c < 0x80) out += (char)c;
    else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
    return true;
  }
  if (cp == 932) {
    if (c < 0x80) {
      out += (char)c;
      return true;
    }
    if (c >= 0xFF61 && c <= 0xFF9F) {
      out += (char)(0xA1 + (c - 0xFF61));
      return true;
    }
    if (c >= 0xE000 && c < 0xE000 + 0xFCFC - 0x8140 + 1) {
      // Undoes the shift made in DecodeOne: U+E160 gives 0x82A0, stored as the bytes 82 and A0.
      unsigned v = (unsigned)(c - 0xE000 + 0x8140);
      out += (char)(v >> 8);
      out += (char)(v & 0xFF);
      return true;
    }
    return false;
  }
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out += (char)c;
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (k1252[i] && k1252[i] == c) {
      out += (char)(0x80 + i);
      return true;
    }
  return false;
}
}  // namespace

// Converts into a temporary string first, so the size is known before dst is touched: a failed
// call writes nothing to dst.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR src, int cb, LPWSTR dst,
                               int cch) {
  if (!src || cch < 0 || (cch > 0 && !dst) || cb == 0 || cb < -1) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = Effective(CodePage);
  // With cb = -1 the terminator is converted and counted too; with an explicit length, dst gets
  // one only if the input holds it.
  int len = cb == -1 ? (int)std::strlen(src) + 1 : cb;
  std::u16string w;
  const unsigned char* s = (const unsigned char*)src;
  for (int i = 0; i < len;) {
    std::u32string one;
    int used = DecodeOne(cp, s + i, len - i, one);
    if (!used) {
      if (dwFlags & MB_ERR_INVALID_CHARS) {
        SetError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      one = U"\xFFFD";
      // Skipping a single byte lets decoding start afresh at the next one, so valid text after a
      // bad byte is kept.
      used = 1;
    }
    char32_t c = one[0];
    // Values above 0xFFFF need two units, which the shifted code page 932 characters can reach:
    // bytes E0 40 decode to 0x13F00, stored as D80F DF00.
    if (c >= 0x10000) {
      c -= 0x10000;
      w += (char16_t)(0xD800 + (c >> 10));
      w += (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      w += (char16_t)c;
    }
    i += used;
  }
  if (cch == 0) return (int)w.size();
  if ((int)w.size() > cch) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < w.size(); ++i) dst[i] = w[i];
  return (int)w.size();
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR src, int cch, LPSTR dst, int cb,
                               LPCSTR defChar, LPBOOL usedDef) {
  if (!src || cb < 0 || (cb > 0 && !dst) || cch == 0 || cch < -1) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = Effective(CodePage);
  int len = 0;
  if (cch == -1) {
    while (src[len]) ++len;
    ++len;
  } else {
    len = cch;
  }
  std::string out;
  BOOL used = FALSE;
  for (int i = 0; i < len; ++i) {
    char32_t c = src[i];
    // Joins a surrogate pair to one character, undoing the split in MultiByteToWideChar. The
    // length test comes before src[i + 1] is read, and a lone half is passed to EncodeOne as it
    // is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    }
    if (!EncodeOne(cp, c, out)) {
      out += defChar && *defChar ? *defChar : '?';
      used = TRUE;
    }
  }
  // Set before the size checks, so a pure size query also reports whether a replacement was used.
  if (usedDef) *usedDef = used;
  if (cb == 0) return (int)out.size();
  if ((int)out.size() > cb) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return (int)out.size();
}

BOOL WINAPI IsDBCSLeadByte(BYTE b) { return IsLead(b) ? TRUE : FALSE; }

// ---- Errors and process ----

DWORD WINAPI GetLastError(void) { return M().lastError; }
void WINAPI SetLastError(DWORD e) { M().lastError = e; }
DWORD WINAPI GetCurrentProcessId(void) { return 0x0F00; }
DWORD WINAPI GetCurrentThreadId(void) { return 0x0F04; }

void WINAPI ExitProcess(UINT code) {
  // Stored before std::exit, which does not return and runs the atexit handlers and static
  // destructors.
  M().exitCode = code;
  std::exit((int)code);
}
