// INI files: read and written line by line, so that a write leaves every other line as it was.
#include <cstring>

#include <format/members.h>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace {

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n" or "" for a last line without one
};

enum Kind { kOther, kSection, kKey };

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The first c that is not the second byte of a double-byte character.
size_t FindSingle(const std::string& t, char c, size_t from = 0) {
  for (size_t i = from; i < t.size(); ++i) {
    if (IsLead((BYTE)t[i]) && i + 1 < t.size()) {
      ++i;
      continue;
    }
    if (t[i] == c) return i;
  }
  return std::string::npos;
}

Kind Classify(const std::string& text, std::string& name, std::string& value) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '[') {
    size_t close = FindSingle(t, ']', 1);
    name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return kSection;
  }
  size_t eq = FindSingle(t, '=');
  if (eq == std::string::npos) return kOther;
  name = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return kKey;
}

// A UTF-8 byte-order mark at the start of the file is skipped, as Wine's reader does.
const char kUtf8Mark[] = "\xEF\xBB\xBF";

std::vector<Line> Parse(const std::string& bytes) {
  std::vector<Line> lines;
  size_t pos = bytes.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.text = bytes.substr(pos);
      pos = bytes.size();
    } else {
      l.text = bytes.substr(pos, nl - pos);
      l.eol = "\n";
      pos = nl + 1;
    }
    if (!l.text.empty() && l.text.back() == '\r') {
      l.text.pop_back();
      l.eol = l.eol.empty() ? "\r" : "\r\n";
    }
    lines.push_back(l);
  }
  return lines;
}

// A bare file name lies in the Windows folder, as on Windows.
std::string IniPath(LPCSTR file) {
  std::string f = file;
  if (f.find_first_of("\\/:") == std::string::npos) return WindowsDir() + "\\" + f;
  return f;
}

bool Load(LPCSTR file, std::vector<Line>& lines) {
  std::string bytes;
  DWORD err;
  if (!MachineReadFile(IniPath(file), bytes, err)) return false;
  lines = Parse(bytes);
  return true;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// Copies a list of names, each terminated, with a final terminator; cut lists end in two zeros.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buf, DWORD size) {
  if (size < 2) {
    if (size == 1) buf[0] = 0;
    return 0;
  }
  DWORD n = 0;
  for (auto& name : names) {
    for (char c : name) {
      if (n + 2 >= size) {
        buf[n] = 0;
        buf[n + 1] = 0;
        return size - 2;
      }
      buf[n++] = c;
    }
    if (n + 2 >= size) {
      buf[n] = 0;
      buf[n + 1] = 0;
      return size - 2;
    }
    buf[n++] = 0;
  }
  buf[n] = 0;
  return n;
}

DWORD CopyValue(const std::string& v, LPSTR buf, DWORD size) {
  DWORD n = (DWORD)std::min<size_t>(v.size(), size - 1);
  std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  return n;
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size,
                                      LPCSTR file) {
  if (!buf || !size) return 0;
  if (!file) {
    buf[0] = 0;
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<Line> lines;
  bool loaded = Load(file, lines);
  std::string name, value;
  if (!section) {
    std::vector<std::string> names;
    for (auto& l : lines)
      if (Classify(l.text, name, value) == kSection) names.push_back(name);
    return CopyList(names, buf, size);
  }
  std::string want = Fold(Trim(section));
  bool in = false, seen = false;
  std::vector<std::string> keys;
  if (loaded) {
    std::string wantKey = key ? Fold(Trim(key)) : "";
    for (auto& l : lines) {
      Kind k = Classify(l.text, name, value);
      if (k == kSection) {
        // Only the first section of a name counts, as with the writer below.
        in = !seen && Fold(name) == want;
        seen = seen || in;
      } else if (k == kKey && in) {
        if (!key) keys.push_back(name);
        else if (Fold(name) == wantKey) {
          SetError(0);
          return CopyValue(Unquote(value), buf, size);
        }
      }
    }
  }
  if (!key) return CopyList(keys, buf, size);
  std::string d = def ? def : "";
  while (!d.empty() && d.back() == ' ') d.pop_back();
  SetError(ERROR_FILE_NOT_FOUND);
  return CopyValue(d, buf, size);
}

// As Wine's reader: the number that the value's text gives (format::ReadProfileNumber), or the
// default for an absent or empty value.
UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
  char buf[format::kProfileNumberChars + 1];
  if (!section || !key) return (UINT)def;
  if (GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file) == 0) return (UINT)def;
  return format::ReadProfileNumber(buf);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  Machine& m = M();
  IniWrite rec;
  rec.file = file ? file : "";
  if (section) rec.section = section;
  if (key) rec.key = key;
  if (value) rec.value = value;
  auto done = [&](bool ok, DWORD err) {
    rec.ok = ok;
    m.iniWrites.push_back(rec);
    SetError(ok ? 0 : err);
    return ok ? TRUE : FALSE;
  };
  if (!file) return done(false, ERROR_INVALID_PARAMETER);
  if (!section) return done(!key && !value, ERROR_INVALID_PARAMETER);
  std::vector<Line> lines;
  Load(file, lines);
  std::string want = Fold(Trim(section));
  std::string wantKey = key ? Fold(Trim(key)) : "";
  // The first section of that name: its header and the line after its last line.
  size_t header = lines.size(), end = lines.size(), keyLine = lines.size(), lastContent = lines.size();
  std::string name, val;
  for (size_t i = 0; i < lines.size(); ++i) {
    Kind k = Classify(lines[i].text, name, val);
    if (k == kSection) {
      if (header != lines.size()) {
        end = i;
        break;
      }
      if (Fold(name) == want) {
        header = i;
        lastContent = i;
      }
      continue;
    }
    if (header == lines.size()) continue;
    if (!Trim(lines[i].text).empty()) lastContent = i;
    if (k == kKey && key && keyLine == lines.size() && Fold(name) == wantKey) keyLine = i;
  }
  bool changed = true;
  if (!key) {
    if (header == lines.size()) changed = false;
    else lines.erase(lines.begin() + (long)header, lines.begin() + (long)end);
  } else if (!value) {
    if (keyLine == lines.size()) changed = false;
    else lines.erase(lines.begin() + (long)keyLine);
  } else if (keyLine != lines.size()) {
    Classify(lines[keyLine].text, name, val);
    lines[keyLine].text = name + "=" + value;
  } else {
    Line kl{Trim(key) + "=" + value, "\r\n"};
    if (header != lines.size()) {
      if (lines[lastContent].eol.empty()) lines[lastContent].eol = "\r\n";
      lines.insert(lines.begin() + (long)lastContent + 1, kl);
    } else {
      if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = "\r\n";
      lines.push_back(Line{"[" + Trim(section) + "]", "\r\n"});
      lines.push_back(kl);
    }
  }
  if (!changed) return done(true, 0);
  std::string bytes;
  for (auto& l : lines) bytes += l.text + l.eol;
  DWORD err;
  bool ok = MachineWriteFile(IniPath(file), bytes, err);
  return done(ok, err);
}
