/*
 * Reads INI text into sections and entries kept in file order, and answers lookups that ignore
 * ASCII letter case. Load passes a file's bytes to Parse, which splits them into lines, fills the
 * sections and then builds an index from folded names to positions. Find goes through that index,
 * and GetString and GetInt go through Find, while Entries walks the sections themselves. Stored
 * values keep their quotes; Find takes them off.
 */
#include "ravelpod/ini.h"

#include <format/members.h>

#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>

namespace ravelpod {

std::string FoldCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

namespace {

std::string Unquote(const std::string& v) {
  // The size test keeps a lone quote mark as it is, since it would otherwise match itself as both
  // ends.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

IniFile IniFile::Parse(const std::string& text) {
  IniFile ini;
  Section* current = nullptr;
  // Less the terminating NUL, which the text does not hold.
  size_t mark = sizeof kUtf8ByteOrderMark - 1;
  ini.byte_order_mark_ = text.compare(0, mark, kUtf8ByteOrderMark) == 0;
  size_t pos = ini.byte_order_mark_ ? mark : 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = TrimBlanks(line);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      // For "[ab]" close is 3, so two characters are taken from position 1; with no ']' the name
      // runs to the line's end.
      std::string name = TrimBlanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      ini.sections_.push_back(Section{name, {}, line_no});
      // Set again after each push_back, which may move the sections and leave the old pointer
      // dangling.
      current = &ini.sections_.back();
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos || current == nullptr) continue;
    // Split at the first '=', so "a = b=c" gives key "a" and value "b=c".
    current->entries.push_back(Entry{TrimBlanks(t.substr(0, eq)), TrimBlanks(t.substr(eq + 1)), line_no});
  }
  // Only the first section of each folded name is read, and in it the first entry of each
  // folded key, as Find's rules say.
  std::unordered_map<std::string, size_t> first;
  for (size_t si = 0; si < ini.sections_.size(); ++si) {
    const Section& sec = ini.sections_[si];
    if (!first.emplace(FoldCase(sec.name), si).second) continue;
    // The NUL keeps section "ab" with key "c" apart from section "a" with key "bc".
    std::string prefix = FoldCase(sec.name) + '\0';
    for (size_t ei = 0; ei < sec.entries.size(); ++ei) {
      ini.index_.emplace(prefix + FoldCase(sec.entries[ei].key), std::make_pair(si, ei));
    }
  }
  return ini;
}

bool IniFile::Load(const std::string& path, IniFile* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) {
    *error = "read error";
    return false;
  }
  *out = Parse(text);
  return true;
}

bool IniFile::Find(const std::string& section, const std::string& key, std::string* value) const {
  auto it = index_.find(FoldCase(TrimBlanks(section)) + '\0' + FoldCase(TrimBlanks(key)));
  if (it == index_.end()) return false;
  *value = Unquote(sections_[it->second.first].entries[it->second.second].value);
  return true;
}

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& fallback, size_t limit) const {
  std::string out;
  if (!Find(section, key, &out)) out = fallback;
  // The limit counts bytes and cuts the fallback too.
  if (out.size() > limit) out.resize(limit);
  return out;
}

uint32_t IniFile::GetInt(const std::string& section, const std::string& key, uint32_t fallback) const {
  std::string v;
  // An empty value, or one that is just a pair of quotes, counts as missing here, whereas
  // GetString returns it as empty.
  if (!Find(section, key, &v) || v.empty()) return fallback;
  return format::ReadProfileNumber(v.c_str());
}

std::vector<IniFile::Entry> IniFile::Entries(const std::string& section) const {
  std::vector<Entry> out;
  std::string s = FoldCase(TrimBlanks(section));
  for (const Section& sec : sections_) {
    // Repeated keys are all in the copy, in file order, unlike what Find sees.
    if (FoldCase(sec.name) == s) return sec.entries;
  }
  return out;
}

}  // namespace ravelpod
