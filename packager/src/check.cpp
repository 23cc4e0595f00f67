// The checks of a setup script and of the files it names, as the installer will read them.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include <dirent.h>
#include <sys/stat.h>

#include <format/members.h>
#include <format/names.h>
#include <format/registry.h>
#include <format/uninstall_log.h>

#include "files.h"
#include "names.h"
#include "ravelpod/ini.h"
#include "ravelpod/pack.h"

namespace ravelpod {

size_t Utf8Sequence(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

std::string Printable(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  auto escape = [&](std::string* out, unsigned char u) {
    *out += "\\x";
    *out += kHex[u >> 4];
    *out += kHex[u & 15];
  };
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char u = static_cast<unsigned char>(s[i]);
    size_t n = u >= 0x80 ? Utf8Sequence(s, i) : 0;
    if (n != 0) {
      bool control = IsC1Control(s, i, n);
      for (size_t k = i; k < i + n; ++k) {
        if (control) {
          escape(&out, static_cast<unsigned char>(s[k]));
        } else {
          out += s[k];
        }
      }
      i += n;
      continue;
    }
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
      escape(&out, u);
    } else {
      out += s[i];
    }
    ++i;
  }
  return out;
}

std::string Quote(const std::string& s) { return "\"" + Printable(s) + "\""; }

std::string RoleName(format::MemberRole role, uint32_t entry) {
  switch (role) {
    case format::MemberRole::Script:
      return kScriptRole;
    case format::MemberRole::Uninstaller:
      return kUninstallerRole;
    case format::MemberRole::Sys:
      return std::string(format::kScriptSysSection) + " " + std::to_string(entry);
    case format::MemberRole::File:
      break;
  }
  return std::string(format::kScriptFileSection) + " " + std::to_string(entry);
}

namespace {

std::string Where(const std::string& script, const std::string& section, const std::string& key,
                  const std::string* value = nullptr) {
  std::string w = script + ": [" + section + "]";
  if (!key.empty()) w += " " + key;
  if (value) w += " " + Quote(*value);
  return w + ": ";
}

}  // namespace

std::string NameProblem(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name.size() > kNameLimit) {
    return "name of " + std::to_string(name.size()) + " characters, over " + std::to_string(kNameLimit);
  }
  for (char c : name) {
    if (c == '/' || c == '\\') return "contains a path separator";
  }
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32) return "contains a control character, which Windows does not allow in file names";
    if (std::strchr("<>:\"|?*", c)) {
      return std::string("contains '") + c + "', which Windows does not allow in file names";
    }
  }
  if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a blank, which Windows drops";
  if (format::IsReservedDeviceName(name.c_str())) return "is a device name that Windows reserves";
  // Whatever passes here passes the installer's own rule.
  if (!format::IsPlainName(name.c_str())) return "is not a plain file name";
  return "";
}

std::string AppNameProblem(const std::string& app, bool uninstaller) {
  if (app.empty()) return "empty; the installer needs the application's name";
  if (app.size() > kNameLimit) {
    return "name of " + std::to_string(app.size()) + " characters, over " + std::to_string(kNameLimit);
  }
  std::string p = uninstaller ? NameProblem(app) : "";
  if (!p.empty()) p += "; with an uninstaller it names the uninstall log and its registry entry";
  return p;
}

namespace {

bool IsCanonicalIndex(const std::string& key, uint64_t* value) {
  if (key.empty() || key.size() > 10) return false;
  uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (key.size() > 1 && key[0] == '0') return false;
  *value = v;
  return true;
}

bool HasLeadingZero(const std::string& key) {
  if (key.size() < 2 || key[0] != '0') return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Finds `name` in dir: the exact name first, else the one file whose name
// differs only in letter case, as Windows would take it.
class Folder {
 public:
  explicit Folder(std::string dir) : dir_(std::move(dir)) {}

  // The path, or "" with *problem set, and *missing when the folder has nothing of that name.
  std::string Find(const std::string& name, std::string* problem, bool* missing) {
    *missing = false;
    std::string exact = JoinPath(dir_, name);
    if (IsRegularFile(exact)) return exact;
    *problem = NotAFile(exact, "");
    if (!problem->empty()) return "";
    if (!listed_) List();
    auto it = by_folded_name_.find(FoldCase(name));
    std::vector<std::string> hits;
    if (it != by_folded_name_.end()) hits = it->second;
    if (hits.size() == 1 && IsRegularFile(JoinPath(dir_, hits[0]))) return JoinPath(dir_, hits[0]);
    if (hits.size() == 1) *problem = NotAFile(JoinPath(dir_, hits[0]), " (as " + hits[0] + ")");
    if (!problem->empty()) return "";
    if (hits.size() > 1) {
      std::sort(hits.begin(), hits.end());
      std::string all;
      for (const std::string& h : hits) all += (all.empty() ? "" : ", ") + h;
      *problem = "matches several files in " + dir_ + " that differ only in letter case: " + all;
      return "";
    }
    *problem = "no such file in " + dir_;
    *missing = true;
    return "";
  }

 private:
  // What stands at path, which is no regular file, as the problem of a name that `as` follows;
  // "" when nothing does.
  std::string NotAFile(const std::string& path, const std::string& as) const {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "";
    std::string where = "in " + dir_ + as;
    if (stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return "is a symbolic link " + where + " whose target is missing";
      return "cannot be read " + where + ": " + ErrnoText();
    }
    if (S_ISDIR(st.st_mode)) return "is a folder " + where + ", not a file";
    return "is " + where + " but is not a regular file";
  }

  void List() {
    listed_ = true;
    DIR* d = opendir(dir_.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) by_folded_name_[FoldCase(e->d_name)].push_back(e->d_name);
    closedir(d);
  }

  std::string dir_;
  bool listed_ = false;
  // The folder's names by their letters folded to one case, read once.
  std::map<std::string, std::vector<std::string>> by_folded_name_;
};

struct Checker {
  std::string script;  // the script's file name, as messages name it
  const IniFile& ini;
  Plan& plan;

  void Error(const std::string& text) { plan.issues.push_back(Issue{false, text}); }
  void Warn(const std::string& text) { plan.issues.push_back(Issue{true, text}); }

  // The value of a key the installer reads, checked against the read limit.
  std::string Value(const std::string& section, const std::string& key) {
    std::string v;
    ini.Find(section, key, &v);
    if (v.size() > kValueLimit) {
      Error(Where(script, section, key) + "value of " + std::to_string(v.size()) +
            " characters, over the " + std::to_string(kValueLimit) + " the installer reads");
    }
    return v;
  }

  // A section of a name that an earlier one has, and a key of a name that an earlier one of its
  // section has: the installer reads only the first, so each is an error naming both lines.
  void Repeats() {
    std::map<std::string, int> sections;
    for (const IniFile::Section& sec : ini.sections()) {
      auto first = sections.emplace(FoldCase(sec.name), sec.line);
      if (!first.second) {
        Error(Where(script, sec.name, "") + "line " + std::to_string(sec.line) + " repeats the section of line " +
              std::to_string(first.first->second) + "; the installer reads only the first");
        continue;
      }
      std::map<std::string, int> keys;
      for (const IniFile::Entry& e : sec.entries) {
        auto key = keys.emplace(FoldCase(e.key), e.line);
        if (!key.second) {
          Error(Where(script, sec.name, e.key) + "line " + std::to_string(e.line) + " repeats the key of line " +
                std::to_string(key.first->second) + "; the installer reads only the first");
        }
      }
    }
  }

  // The entry count of a list section: its count key as the installer reads it.
  uint32_t Count(const std::string& section) {
    std::string v;
    const char* num = format::kScriptCountKey;
    bool present = ini.Find(section, num, &v);
    uint64_t n = 0;
    if (!present) {
      for (const IniFile::Entry& e : ini.Entries(section)) {
        uint64_t k;
        if (IsCanonicalIndex(e.key, &k)) {
          Warn(Where(script, section, "") + "has entries but no " + num + ", so none of them is read");
          break;
        }
      }
      return 0;
    }
    // Plain decimal digits only: the installer's reader makes something of its own of any other
    // text (0x10 is 16, -1 is 4294967295, "1 ; one" is 1), and the member order built here must
    // be the one that it reads.
    size_t digits = 0;
    while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
    if (digits == 0 || digits < v.size()) {
      Error(Where(script, section, num, &v) + "not plain decimal digits; the installer would read it as " +
            std::to_string(ini.GetInt(section, num)));
      return 0;
    }
    n = digits > 10 ? kEntryLimit + 1 : std::stoull(v);
    if (n > kEntryLimit) {
      Error(Where(script, section, num, &v) + "more than " + std::to_string(kEntryLimit) + " entries");
      return 0;
    }
    for (const IniFile::Entry& e : ini.Entries(section)) {
      uint64_t k;
      if (HasLeadingZero(e.key)) {
        Warn(Where(script, section, e.key) + "key written with a leading zero is never read");
      } else if (IsCanonicalIndex(e.key, &k) && k >= n) {
        Warn(Where(script, section, e.key) + "not below " + num + " " + std::to_string(n) + ", so never read");
      }
    }
    return uint32_t(n);
  }
};

}  // namespace

bool Plan::ok() const {
  for (const Issue& i : issues) {
    if (!i.warning && !i.note) return false;
  }
  return true;
}

std::string Plan::ErrorText() const {
  std::string out;
  for (const Issue& i : issues) {
    if (!i.warning && !i.note) out += i.text + "\n";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

Plan PlanPackage(const std::string& script_path, const std::string& from_dir,
                 const std::string& kit_uninstaller) {
  Plan plan;
  std::string script = BaseName(script_path);
  uint64_t script_size = 0;
  IniFile ini;
  std::string err;
  if (!IsRegularFile(script_path, &script_size)) {
    plan.issues.push_back(Issue{false, script_path + ": no such setup script"});
    return plan;
  }
  // The installer gets the script without a UTF-8 byte-order mark (below), so the bound is on
  // what is left; a script that cannot be within it even so is not read.
  const uint64_t mark = sizeof kUtf8ByteOrderMark - 1;
  auto too_large = [&] {
    plan.issues.push_back(Issue{false, script_path + ": a setup script of " + std::to_string(script_size) +
                                           " bytes, over the " + std::to_string(format::kScriptMemberLimit) +
                                           " that an installer's script may have"});
    return plan;
  };
  if (script_size > format::kScriptMemberLimit + mark) return too_large();
  if (!IniFile::Load(script_path, &ini, &err)) {
    plan.issues.push_back(Issue{false, script_path + ": cannot read the setup script: " + err});
    return plan;
  }
  // The platform's reader takes the mark as part of the first line (Wine's skips it), so the
  // installer gets the script without it.
  const uint64_t script_skip = ini.byte_order_mark() ? mark : 0;
  if (script_size - script_skip > format::kScriptMemberLimit) return too_large();
  std::string dir = from_dir.empty() ? DirName(script_path) : from_dir;
  if (!IsDirectory(dir)) {
    plan.issues.push_back(Issue{false, dir + ": no such folder to take the files from"});
    return plan;
  }
  Folder folder(dir);
  Checker c{script, ini, plan};
  if (script_skip) {
    plan.issues.push_back(Issue{false, script + ": starts with a UTF-8 byte-order mark, which is left out of the "
                                       "installer", true});
  }
  c.Repeats();

  // [Gen]
  const char* gen = format::kScriptGenSection;
  std::string app = c.Value(gen, format::kScriptAppNameKey);
  std::string uninstall = c.Value(gen, format::kScriptUninstallKey);
  if (app.size() <= kValueLimit) {
    std::string p = AppNameProblem(app, !uninstall.empty());
    bool shown = !app.empty() && app.size() <= kNameLimit;
    if (!p.empty()) c.Error(Where(script, gen, format::kScriptAppNameKey, shown ? &app : nullptr) + p);
  }
  const char* defdir_key = format::kScriptDefDirKey;
  std::string defdir = c.Value(gen, defdir_key);
  bool full = defdir.size() >= 3 && std::isalpha(static_cast<unsigned char>(defdir[0])) && defdir[1] == ':' &&
              defdir[2] == '\\';
  if (!full) {
    c.Error(Where(script, gen, defdir_key, &defdir) + "not a full path with a drive letter, such as C:\\Program Files\\" +
            (app.empty() ? "App" : app));
  } else {
    for (size_t k = 2; k < defdir.size(); ++k) {
      unsigned char u = static_cast<unsigned char>(defdir[k]);
      if (u < 32 || std::strchr("<>:\"|?*/", defdir[k])) {
        c.Error(Where(script, gen, defdir_key, &defdir) + "contains '" + std::string(1, defdir[k]) +
                "', which Windows does not allow in a path");
        break;
      }
    }
    if (defdir.size() > kNameLimit) {
      c.Error(Where(script, gen, defdir_key) + "path of " + std::to_string(defdir.size()) + " characters, over " +
              std::to_string(kNameLimit));
    }
  }
  // The destination folder as the installer forms paths from it.
  std::string target = defdir.empty() || defdir.back() == '\\' ? defdir : defdir + "\\";
  c.Value(gen, format::kScriptDisplayNameKey);
  c.Value(gen, format::kScriptForceRmKey);
  // The uninstall entry's optional values: a version of printable text, a publisher, and an
  // icon that is one of the application's files (checked once the files are known).
  std::string version = c.Value(gen, format::kScriptVersionKey);
  for (char ch : version) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u > 0x7E) {
      c.Error(Where(script, gen, format::kScriptVersionKey, &version) +
              "not printable text: letters, digits, blanks and punctuation only");
      break;
    }
  }
  std::string publisher = c.Value(gen, format::kScriptPublisherKey);
  std::string icon = c.Value(gen, format::kScriptIconKey);
  if (uninstall.empty()) {
    const std::pair<const char*, const std::string*> entry_keys[] = {
        {format::kScriptVersionKey, &version},
        {format::kScriptPublisherKey, &publisher},
        {format::kScriptIconKey, &icon}};
    for (const auto& k : entry_keys) {
      if (!k.second->empty()) {
        c.Warn(Where(script, gen, k.first) + "only the uninstall entry reads it, and without " +
               format::kScriptUninstallKey + " there is none");
      }
    }
  }
  const char* regs_section = format::kScriptRegFileSection;  // also a [Gen] key
  std::string regfile = c.Value(gen, regs_section);
  if (!regfile.empty()) {
    std::string p = NameProblem(regfile);
    if (!p.empty()) c.Error(Where(script, gen, regs_section, &regfile) + p);
  }

  auto add_member = [&](const std::string& role, const std::string& section, const std::string& key,
                        const std::string& name) {
    std::string p = NameProblem(name);
    if (name.empty()) p = std::string("empty file name, though the entry is below ") + format::kScriptCountKey;
    if (!p.empty()) {
      c.Error(Where(script, section, key, name.empty() ? nullptr : &name) + p);
      plan.members.push_back(PlannedMember{role, name, "", 0});
      return;
    }
    bool missing = false;
    std::string source = folder.Find(name, &p, &missing);
    uint64_t size = 0;
    if (missing && role == kUninstallerRole && FoldCase(name) == FoldCase(kKitUninstaller) &&
        !kit_uninstaller.empty()) {
      source = kit_uninstaller;
      plan.issues.push_back(Issue{false, Where(script, section, key, &name) + "none in " + dir +
                                             ", so the kit's " + kit_uninstaller + " is packed", true});
    }
    if (source.empty()) {
      c.Error(Where(script, section, key, &name) + p);
    } else if (!IsRegularFile(source, &size)) {
      c.Error(Where(script, section, key, &name) + "cannot read " + source);
    }
    plan.members.push_back(PlannedMember{role, name, source, size});
  };

  // The members in their order; the list counts are read, and checked, as the order reaches them.
  struct Lists {
    Checker& c;
    const std::string& uninstall;
    uint32_t files = 0;
    bool NamesUninstaller() const { return !uninstall.empty(); }
    uint32_t EntryCount(const char* section) {
      uint32_t n = c.Count(section);
      if (std::string(section) == format::kScriptFileSection) files = n;
      return n;
    }
  } lists{c, uninstall};
  // Entries of one list that Windows takes for the same name, by folded name; and the name
  // that unpack gives the script.
  std::map<std::string, std::map<std::string, uint32_t>> seen;
  auto check_name = [&](const char* section, const std::string& key, const std::string& name, uint32_t entry) {
    if (name.empty()) return;
    auto it = seen[section].find(FoldCase(name));
    if (it != seen[section].end()) {
      c.Error(Where(script, section, key, &name) + "differs only in letter case from [" + section + "] " +
              std::to_string(it->second) + ", and Windows takes the two for one file");
    } else {
      seen[section][FoldCase(name)] = entry;
    }
    if (FoldCase(name) == FoldCase(kScriptFileName)) {
      c.Warn(Where(script, section, key, &name) + "unpack writes the setup script as " + kScriptFileName +
             ", so it cannot unpack this installer");
    }
  };
  format::ForEachMember(lists, [&](uint64_t, format::MemberRole role, uint32_t entry) {
    std::string key = std::to_string(entry);
    switch (role) {
      case format::MemberRole::Script:
        plan.members.push_back(
            PlannedMember{RoleName(role, entry), script, script_path, script_size - script_skip, script_skip});
        break;
      case format::MemberRole::Uninstaller: {
        add_member(RoleName(role, entry), gen, format::kScriptUninstallKey, uninstall);
        // The installer registers "<Windows folder>\<uninstaller>" "<log>", and the same with a
        // blank and the silent option as the quiet command, each only when it fits a value. The
        // Windows folder is taken at its shortest, a drive's root: any other is longer.
        std::string log = target + app + format::kLogExtension;
        auto print = [&](char* to, size_t size) {
          return std::snprintf(to, size, format::kQuietUninstallCommandFormat, "C:\\", "", uninstall.c_str(),
                               log.c_str(), format::kUninstallerSilentOption);
        };
        std::string quiet(size_t(print(nullptr, 0)), '\0');
        print(&quiet[0], quiet.size() + 1);
        if (full && quiet.size() > kValueLimit) {
          c.Error(Where(script, gen, format::kScriptUninstallKey, &uninstall) + "the quiet uninstall command " +
                  quiet + " is " + std::to_string(quiet.size()) +
                  " characters even with the Windows folder at its shortest, over " + std::to_string(kValueLimit));
        }
        break;
      }
      case format::MemberRole::Sys: {
        std::string name = c.Value(format::kScriptSysSection, key);
        add_member(RoleName(role, entry), format::kScriptSysSection, key, name);
        check_name(format::kScriptSysSection, key, name, entry);
        break;
      }
      case format::MemberRole::File: {
        const char* section = format::kScriptFileSection;
        std::string name = c.Value(section, key);
        add_member(RoleName(role, entry), section, key, name);
        if (name.empty()) break;
        if (full && target.size() + name.size() > kNameLimit && name.size() <= kNameLimit) {
          c.Error(Where(script, section, key, &name) + "the path " + target + name + " is " +
                  std::to_string(target.size() + name.size()) + " characters, over " + std::to_string(kNameLimit));
        }
        check_name(section, key, name, entry);
        break;
      }
    }
    return true;
  });
  uint32_t files = lists.files;
  const std::map<std::string, uint32_t>& file_names = seen[format::kScriptFileSection];
  if (!icon.empty() && file_names.find(FoldCase(icon)) == file_names.end()) {
    c.Error(Where(script, gen, format::kScriptIconKey, &icon) + "names no [" +
            format::kScriptFileSection + "] entry; the icon must be one of the application's files");
  }
  uint32_t regs = c.Count(regs_section);
  for (uint32_t i = 0; i < regs; ++i) c.Value(regs_section, std::to_string(i));

  // [ShortCut]: keyed by File index, no Num.
  const char* shortcuts = format::kScriptShortcutSection;
  const std::string file_list = std::string("[") + format::kScriptFileSection + "]";
  for (const IniFile::Entry& e : ini.Entries(shortcuts)) {
    uint64_t k;
    if (HasLeadingZero(e.key)) {
      c.Warn(Where(script, shortcuts, e.key) + "key written with a leading zero is never read");
    } else if (!IsCanonicalIndex(e.key, &k)) {
      c.Warn(Where(script, shortcuts, e.key) + "not a " + file_list + " index, so never read");
    } else if (k >= files) {
      c.Warn(Where(script, shortcuts, e.key) + "not below the " + file_list + " " + format::kScriptCountKey +
             " of " + std::to_string(files) + ", so never read");
    }
  }
  for (uint32_t i = 0; i < files; ++i) {
    std::string key = std::to_string(i);
    std::string name = c.Value(shortcuts, key);
    if (name.empty()) continue;
    std::string p = NameProblem(name);
    size_t extension = sizeof format::kShortcutExtension - 1;
    if (p.empty() && name.size() + extension > kNameLimit) {
      p = "with " + Quote(format::kShortcutExtension) + " over " + std::to_string(kNameLimit) + " characters";
    }
    if (!p.empty()) c.Error(Where(script, shortcuts, key, &name) + p);
  }
  return plan;
}

}  // namespace ravelpod
