// Reading INI files with the rules of the platform's profile functions: a UTF-8
// byte-order mark at the start skipped, sections and keys found without regard to
// ASCII letter case, blanks around names and values trimmed, a value in matching
// quotes unquoted, only the first section of a name read and the first of its keys
// of a name taken, lines without "=" ignored.
#ifndef RAVELPOD_INI_H
#define RAVELPOD_INI_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <format/members.h>

namespace ravelpod {

class IniFile {
 public:
  struct Entry {
    std::string key;    // trimmed, as written
    std::string value;  // trimmed, quotes kept
    int line;           // 1-based
  };
  struct Section {
    std::string name;  // trimmed, as written
    std::vector<Entry> entries;
    int line;
  };

  static IniFile Parse(const std::string& text);
  // False when the file cannot be read; *error then says why.
  static bool Load(const std::string& path, IniFile* out, std::string* error);

  // The value as the profile functions return it (unquoted, not cut) into
  // *value; false when the section or the key is absent.
  bool Find(const std::string& section, const std::string& key, std::string* value) const;
  // Find's value or `fallback`, cut to `limit` characters as a reader with a
  // buffer of limit + 1 characters gets it.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& fallback = "",
                        size_t limit = format::kScriptValueChars) const;
  // The value read as the profile functions read numbers (format::ReadProfileNumber),
  // as unsigned 32 bits; `fallback` when absent or empty.
  uint32_t GetInt(const std::string& section, const std::string& key, uint32_t fallback = 0) const;

  // Every key of the first section with this name, in file order.
  std::vector<Entry> Entries(const std::string& section) const;
  // Every section, repeated ones too, in file order.
  const std::vector<Section>& sections() const { return sections_; }
  // True when the text started with a UTF-8 byte-order mark (which Parse skipped).
  bool byte_order_mark() const { return byte_order_mark_; }

 private:
  std::vector<Section> sections_;
  // Folded section name, a zero byte and the folded key -> the first such
  // entry of the first such section (section and entry index), so a lookup
  // does not scan the file.
  std::unordered_map<std::string, std::pair<size_t, size_t>> index_;
  bool byte_order_mark_ = false;
};

// The UTF-8 byte-order mark.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// ASCII lower case, the folding the profile functions apply to names.
std::string FoldCase(const std::string& s);
// Blanks and tabs removed from both ends.
std::string TrimBlanks(const std::string& s);

}  // namespace ravelpod

#endif  // RAVELPOD_INI_H
