// Names of things that an installation creates inside a folder: the files of the setup script's
// "Sys" and "File" lists, the uninstaller, the shortcuts, and the application's name, which
// names its uninstall entry (one key below the list of installed programs) and its log. Each
// must be a plain name, one that stands for something directly inside the folder it is joined
// to. The installer, the packager and the uninstaller hold names to this one rule.
#pragma once
#include <stdint.h>

namespace format {

// The device names that Windows reserves in every folder, one after another, each ending in its
// terminator; followed by an extension they still name the device ("nul.txt" and "Con .log"
// are the null device and the console).
constexpr char kReservedDeviceNames[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0CLOCK$";
// Reserved with one decimal digit after them, COM0 to COM9 and LPT0 to LPT9, or with a
// superscript one, two or three as code page 1252 writes them (bytes B9, B2, B3).
constexpr char kNumberedDeviceNames[] = "COM\0LPT";
constexpr char kSuperscriptDigits[] = "\xB9\xB2\xB3";

// The lead-byte test of a code page without double-byte characters.
struct SingleByteCodePage {
  constexpr bool operator()(uint8_t) const { return false; }
};

namespace detail {

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// True when the length characters at s are word, letter case ignored.
constexpr bool SameWord(const char* s, uint32_t length, const char* word) {
  uint32_t i = 0;
  for (; i < length && word[i] != 0; ++i) {
    if (Upper(s[i]) != word[i]) return false;
  }
  return i == length && word[i] == 0;
}

// True when one of the words in list (of size bytes, each word ending in its terminator) is
// the length characters at s, letter case ignored.
constexpr bool OneOfWords(const char* s, uint32_t length, const char* list, uint32_t size) {
  for (uint32_t at = 0; at < size; ++at) {
    if (SameWord(s, length, list + at)) return true;
    while (list[at] != 0) ++at;
  }
  return false;
}

}  // namespace detail

// True when name is a reserved device name: the part before its first dot, without the blanks
// around it, is one of the names above, letter case ignored.
constexpr bool IsReservedDeviceName(const char* name) {
  uint32_t begin = 0;
  while (name[begin] == ' ') ++begin;
  uint32_t end = begin;
  while (name[end] != 0 && name[end] != '.') ++end;
  while (end > begin && name[end - 1] == ' ') --end;
  const char* stem = name + begin;
  uint32_t length = end - begin;
  if (detail::OneOfWords(stem, length, kReservedDeviceNames, sizeof kReservedDeviceNames)) {
    return true;
  }
  if (length != 4) return false;
  bool digit = stem[3] >= '0' && stem[3] <= '9';
  for (const char* s = kSuperscriptDigits; *s != 0; ++s) digit = digit || stem[3] == *s;
  return digit && detail::OneOfWords(stem, 3, kNumberedDeviceNames, sizeof kNumberedDeviceNames);
}

// True when name is a plain name: it has a character other than a dot or a blank (so it is not
// empty, ".", ".." or another name that Windows reduces to its folder), no backslash, slash or
// colon, and it is not a reserved device name. isLeadByte tells the lead bytes of the code page
// that name is written in; the byte after one belongs to its character and is never taken for a
// separator.
template <class LeadByte = SingleByteCodePage>
constexpr bool IsPlainName(const char* name, LeadByte isLeadByte = LeadByte()) {
  bool substance = false;
  for (const char* p = name; *p != 0; ++p) {
    if (isLeadByte(uint8_t(*p))) {
      substance = true;
      if (p[1] == 0) break;
      ++p;
    } else if (*p == '\\' || *p == '/' || *p == ':') {
      return false;
    } else if (*p != '.' && *p != ' ') {
      substance = true;
    }
  }
  return substance && !IsReservedDeviceName(name);
}

}  // namespace format
