// Checking setup scripts and packing, inspecting and unpacking installers.
#include "ravelpod/pack.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "ravelpod/ini.h"
#include "szdd/szdd.h"

namespace ravelpod {

namespace {

// CompressMember reads this many bytes, 262144, at a time and looks at the stop flag between
// reads, so it also sets how soon a cancelled worker gives up.
constexpr size_t kChunk = 1 << 18;

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Builds the prefix that problem texts share: script "app.ini", section "File", key "3" and value
// "a.txt" give app.ini: [File] 3 "a.txt": with a blank at the end. An empty key or a null value is
// left out.
std::string Where(const std::string& script, const std::string& section, const std::string& key,
                  const std::string* value = nullptr) {
  std::string w = script + ": [" + section + "]";
  if (!key.empty()) w += " " + key;
  if (value) w += " " + Quote(*value);
  return w + ": ";
}

// Changes ASCII letters only and does not consult the locale, so the bytes of UTF-8 characters
// pass through unchanged.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// Why Windows would refuse `name` as a file name, or "".
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name.size() > kNameLimit) {
    return "name of " + std::to_string(name.size()) + " characters, over " + std::to_string(kNameLimit);
  }
  for (char c : name) {
    if (c == '/' || c == '\\') return "contains a path separator";
  }
  // Runs after the separator loop, so a name with both a separator and another refused character
  // is reported for the separator.
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Must come before the strchr test: strchr also matches the terminating zero of its list, so a
    // zero byte in the name would otherwise be reported as a forbidden character with the zero
    // pasted into the message.
    if (u < 32) return "contains a control character, which Windows does not allow in file names";
    if (std::strchr("<>:\"|?*", c)) {
      return std::string("contains '") + c + "', which Windows does not allow in file names";
    }
  }
  if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a blank, which Windows drops";
  // Windows reserves device names whatever extension follows, so only the part before the first
  // dot is compared: "nul.txt" gives "NUL" and is refused, while "null.txt" gives "NULL" and
  // passes. Without a dot, find returns npos and the whole name is the stem.
  std::string stem = Upper(TrimBlanks(name.substr(0, name.find('.'))));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = false;
  for (const char* d : kDevices) device = device || stem == d;
  // COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not. The size test comes first, so that
  // stem[3] exists when it is read.
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '1' && stem[3] <= '9') {
    device = true;
  }
  if (device) return "is a device name that Windows reserves";
  return "";
}

// Accepts a key only in the form that std::to_string would give it, since entries are looked up by
// that text: "0" and "12" pass, "07", "+1" and "" do not. Ten digits at most keep v far below the
// 64-bit limit. *value is written only on success.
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

// True for two or more digits starting with 0, such as "00" or "007". A lone "0" is a proper index
// and "0x" is no number, so both give false. IsCanonicalIndex rejects these keys too; the separate
// test lets callers give a more exact warning.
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

  // The path, or "" with *problem set.
  std::string Find(const std::string& name, std::string* problem) {
    // The exact name is tried without listing the folder, so a file whose case matches wins even
    // when others differ from it only in case.
    std::string exact = JoinPath(dir_, name);
    if (IsRegularFile(exact)) return exact;
    if (IsDirectory(exact)) {
      *problem = "is a folder in " + dir_ + ", not a file";
      return "";
    }
    // The folder is read once, on the first name that has no exact match, and the list serves all
    // later calls. Files added after that are found by their exact name only.
    if (!listed_) List();
    std::vector<std::string> hits;
    std::string want = FoldCase(name);
    for (const std::string& n : names_) {
      if (FoldCase(n) == want) hits.push_back(n);
    }
    // A single hit that is not a regular file, such as a subfolder in another case, falls through
    // to the "no such file" text below.
    if (hits.size() == 1 && IsRegularFile(JoinPath(dir_, hits[0]))) return JoinPath(dir_, hits[0]);
    if (hits.size() > 1) {
      // readdir gives no fixed order, so the hits are sorted to make the message the same on each
      // run.
      std::sort(hits.begin(), hits.end());
      std::string all;
      for (const std::string& h : hits) all += (all.empty() ? "" : ", ") + h;
      *problem = "matches several files in " + dir_ + " that differ only in letter case: " + all;
      return "";
    }
    *problem = "no such file in " + dir_;
    return "";
  }

 private:
  void List() {
    // Set before the folder is opened, so a folder that cannot be listed is not tried again for
    // each name; its list stays empty and lookups end in "no such file".
    listed_ = true;
    DIR* d = opendir(dir_.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) names_.push_back(e->d_name);
    closedir(d);
  }

  std::string dir_;
  bool listed_ = false;
  std::vector<std::string> names_;
};

// Collects problems while PlanPackage reads the script. It holds references to the parsed script
// and the plan, so both must outlive it, and what it reports lands directly in plan.issues. None
// of its methods stops the check; they report and return something the caller can go on with.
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
    // A value over the limit is still returned whole, so the caller's other checks run on it and
    // may add problems of their own.
    return v;
  }

  // The entry count of a list section: "Num" as the installer reads it.
  uint32_t Count(const std::string& section) {
    // Returns how many entries the callers should walk, from index 0 up. A missing or unusable Num
    // gives 0, so their loops do not run and one bad Num does not bring a series of errors about
    // entries.
    std::string v;
    bool present = ini.Find(section, "Num", &v);
    uint64_t n = 0;
    if (!present) {
      for (const IniFile::Entry& e : ini.Entries(section)) {
        uint64_t k;
        if (IsCanonicalIndex(e.key, &k)) {
          Warn(Where(script, section, "") + "has entries but no Num, so none of them is read");
          // One warning covers the section, so the search ends at the first key that looks like an
          // index.
          break;
        }
      }
      return 0;
    }
    // Read as the installer reads it: the leading decimal digits.
    size_t digits = 0;
    while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
    if (digits == 0) {
      Error(Where(script, section, "Num", &v) + "not a decimal number");
      return 0;
    }
    // Up to ten digits always fit stoull's result. A longer run could make it throw out_of_range,
    // so it is replaced by a value just over the limit, which the next test turns into an error.
    n = digits > 10 ? kEntryLimit + 1 : std::stoull(v.substr(0, digits));
    if (n > kEntryLimit) {
      Error(Where(script, section, "Num", &v) + "more than " + std::to_string(kEntryLimit) + " entries");
      return 0;
    }
    // "12abc" counts as 12 and brings a warning, not an error, because packing can go on with the
    // number that is read.
    if (digits < v.size()) {
      Warn(Where(script, section, "Num", &v) + "read as " + std::to_string(n) + "; the rest is ignored");
    }
    for (const IniFile::Entry& e : ini.Entries(section)) {
      uint64_t k;
      if (HasLeadingZero(e.key)) {
        // With Num 3 the keys "0" to "2" are read; "3" is warned about below, and "02" here, since
        // the lookup asks for "2". The key "Num" itself is neither form and is passed over.
        Warn(Where(script, section, e.key) + "key written with a leading zero is never read");
      } else if (IsCanonicalIndex(e.key, &k) && k >= n) {
        Warn(Where(script, section, e.key) + "not below Num " + std::to_string(n) + ", so never read");
      }
    }
    return uint32_t(n);
  }
};

}  // namespace

// Warnings and notes do not block packing; a single issue that is neither makes the plan unusable.
// A plan without issues is ok.
bool Plan::ok() const {
  for (const Issue& i : issues) {
    if (!i.warning && !i.note) return false;
  }
  return true;
}

// Gives the blocking issues, one to a line without a final newline. The result is empty exactly
// when ok() is true, provided that no issue has an empty text.
std::string Plan::ErrorText() const {
  std::string out;
  for (const Issue& i : issues) {
    if (!i.warning && !i.note) out += i.text + "\n";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Reads the script and lists the members in the order they are stored: script, uninstaller if
// named, Sys entries, File entries. The trailer holds sizes but no names, so MemberRoles must walk
// the script in this same order to name the members again; change both together. Problems are
// gathered so that one run shows them together; only an unreadable script or a missing folder ends
// it early.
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
  if (!IniFile::Load(script_path, &ini, &err)) {
    plan.issues.push_back(Issue{false, script_path + ": cannot read the setup script: " + err});
    return plan;
  }
  std::string dir = from_dir.empty() ? DirName(script_path) : from_dir;
  if (!IsDirectory(dir)) {
    plan.issues.push_back(Issue{false, dir + ": no such folder to take the files from"});
    return plan;
  }
  Folder folder(dir);
  Checker c{script, ini, plan};
  {
    std::ifstream f(script_path, std::ios::binary);
    char bom[3] = {};
    if (f.read(bom, 3) && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF') {
      c.Warn(script + ": starts with a UTF-8 byte-order mark, which the installer may read as part of the "
             "first line");
    }
  }
  // The script must be member 0: InspectInstaller expands the first member and takes its text as
  // the script that names the others.
  plan.members.push_back(PlannedMember{"script", script, script_path, script_size});

  // [Gen]
  std::string app = c.Value("Gen", "AppName");
  if (app.empty()) c.Error(Where(script, "Gen", "AppName") + "empty; the installer needs the application's name");
  // The upper bound avoids a second error for the same value, since Value has already reported one
  // over kValueLimit.
  if (app.size() > kNameLimit && app.size() <= kValueLimit) {
    c.Error(Where(script, "Gen", "AppName") + "name of " + std::to_string(app.size()) + " characters, over " +
            std::to_string(kNameLimit));
  }
  std::string defdir = c.Value("Gen", "DefDir");
  // The shortest value that passes is a drive root such as "C:\", three characters; the size test
  // keeps the indexing in range. The cast is needed because isalpha is undefined for negative char
  // values.
  bool full = defdir.size() >= 3 && std::isalpha(static_cast<unsigned char>(defdir[0])) && defdir[1] == ':' &&
              defdir[2] == '\\';
  if (!full) {
    c.Error(Where(script, "Gen", "DefDir", &defdir) + "not a full path with a drive letter, such as C:\\Program Files\\" +
            (app.empty() ? "App" : app));
  } else {
    // Starts after the drive's colon, so that one is allowed and a later one is not: in "C:\a:b"
    // the loop stops at index 4. Only the first bad character is reported.
    for (size_t k = 2; k < defdir.size(); ++k) {
      unsigned char u = static_cast<unsigned char>(defdir[k]);
      if (u < 32 || std::strchr("<>:\"|?*/", defdir[k])) {
        c.Error(Where(script, "Gen", "DefDir", &defdir) + "contains '" + std::string(1, defdir[k]) +
                "', which Windows does not allow in a path");
        break;
      }
    }
    if (defdir.size() > kNameLimit) {
      c.Error(Where(script, "Gen", "DefDir") + "path of " + std::to_string(defdir.size()) + " characters, over " +
              std::to_string(kNameLimit));
    }
  }
  // The destination folder as the installer forms paths from it.
  std::string target = defdir.empty() || defdir.back() == '\\' ? defdir : defdir + "\\";
  std::string uninstall = c.Value("Gen", "Uninstall");
  // Called for the length check alone; the values of Disp and ForceRm play no part in the plan.
  c.Value("Gen", "Disp");
  c.Value("Gen", "ForceRm");
  std::string regfile = c.Value("Gen", "RegFile");
  if (!regfile.empty()) {
    std::string p = NameProblem(regfile);
    if (!p.empty()) c.Error(Where(script, "Gen", "RegFile", &regfile) + p);
  }

  // Checks one name, finds its file and adds the member. A member is added even when an error was
  // reported, so the plan still lists one for each entry and its positions match the script; the
  // error itself keeps the plan from being packed.
  auto add_member = [&](const std::string& role, const std::string& section, const std::string& key,
                        const std::string& name) {
    std::string p = NameProblem(name);
    if (name.empty()) p = "empty file name, though the entry is below Num";
    if (!p.empty()) {
      c.Error(Where(script, section, key, name.empty() ? nullptr : &name) + p);
      plan.members.push_back(PlannedMember{role, name, "", 0});
      return;
    }
    std::string source = folder.Find(name, &p);
    uint64_t size = 0;
    // The kit's uninstaller steps in only if the script asks for it by its usual name, in whatever
    // letter case, and the folder has no such file. The last test compares with the exact text
    // that Folder::Find sets, so rewording it there would switch this off. Several files differing
    // in case, or a folder of that name, remain errors.
    if (source.empty() && role == "uninstaller" && FoldCase(name) == FoldCase(kKitUninstaller) &&
        !kit_uninstaller.empty() && p == "no such file in " + dir) {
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

  if (!uninstall.empty()) {
    add_member("uninstaller", "Gen", "Uninstall", uninstall);
    // An empty AppName has been reported above, so it is not checked a second time as a file name.
    std::string p = app.empty() ? "" : NameProblem(app);
    if (!p.empty()) {
      c.Error(Where(script, "Gen", "AppName", &app) + p + "; with an uninstaller it names the uninstall log " +
              "and its registry entry");
    }
    // Length of the uninstaller's name, one separator, and the path of the .ini log, whose
    // extension is the 4. With "uninst.exe", "C:\App\" and "App" that is 10 + 1 + 7 + 3 + 4 = 25.
    size_t command = uninstall.size() + 1 + target.size() + app.size() + 4;
    if (full && command > kValueLimit) {
      c.Error(Where(script, "Gen", "Uninstall", &uninstall) + "the uninstall command for " + target + app +
              ".ini is " + std::to_string(command) + " characters, over " + std::to_string(kValueLimit));
    }
  }

  uint32_t sys = c.Count("Sys");
  for (uint32_t i = 0; i < sys; ++i) {
    std::string key = std::to_string(i);
    add_member("Sys " + key, "Sys", key, c.Value("Sys", key));
  }
  uint32_t files = c.Count("File");
  std::map<std::string, uint32_t> seen;
  for (uint32_t i = 0; i < files; ++i) {
    std::string key = std::to_string(i);
    std::string name = c.Value("File", key);
    add_member("File " + key, "File", key, name);
    if (name.empty()) continue;
    // A name too long on its own has already been reported by NameProblem, so this covers names
    // that pass alone but not behind the destination folder. Without a full DefDir the sum would
    // mean nothing.
    if (full && target.size() + name.size() > kNameLimit && name.size() <= kNameLimit) {
      c.Error(Where(script, "File", key, &name) + "the path " + target + name + " is " +
              std::to_string(target.size() + name.size()) + " characters, over " + std::to_string(kNameLimit));
    }
    // The map keeps the first index of each name, compared without regard to letter case. If
    // entries 2, 5 and 7 share a name, the warnings for 5 and 7 both point to 2.
    auto it = seen.find(FoldCase(name));
    if (it != seen.end()) {
      c.Warn(Where(script, "File", key, &name) + "the same name as [File] " + std::to_string(it->second) +
             ", which it overwrites when installed");
    } else {
      seen[FoldCase(name)] = i;
    }
  }
  uint32_t regs = c.Count("RegFile");
  // These entries add no members; reading them only applies the length limit.
  for (uint32_t i = 0; i < regs; ++i) c.Value("RegFile", std::to_string(i));

  // [ShortCut]: keyed by File index, no Num.
  for (const IniFile::Entry& e : ini.Entries("ShortCut")) {
    uint64_t k;
    if (HasLeadingZero(e.key)) {
      c.Warn(Where(script, "ShortCut", e.key) + "key written with a leading zero is never read");
    } else if (!IsCanonicalIndex(e.key, &k)) {
      c.Warn(Where(script, "ShortCut", e.key) + "not a [File] index, so never read");
    } else if (k >= files) {
      c.Warn(Where(script, "ShortCut", e.key) + "not below the [File] Num of " + std::to_string(files) +
             ", so never read");
    }
  }
  // Goes by File index, as entries are looked up, while the loop above went by the keys present to
  // find the stray ones. A file without a shortcut gives an empty value and is skipped.
  for (uint32_t i = 0; i < files; ++i) {
    std::string key = std::to_string(i);
    std::string name = c.Value("ShortCut", key);
    if (name.empty()) continue;
    std::string p = NameProblem(name);
    // The shortcut's file name gets ".lnk" added, so the name itself must stay 4 characters under
    // the limit. A problem already found by NameProblem is kept.
    if (p.empty() && name.size() + 4 > kNameLimit) p = "with \".lnk\" over " + std::to_string(kNameLimit) + " characters";
    if (!p.empty()) c.Error(Where(script, "ShortCut", key, &name) + p);
  }
  return plan;
}

// Names members by position, walking the script in the order PlanPackage stores them. The result
// has exactly count entries: surplus names are cut off and members that the script does not
// mention become "unused". Comparing the two counts is left to InspectInstaller.
std::vector<PlannedMember> MemberRoles(const std::string& script_text, size_t count) {
  IniFile ini = IniFile::Parse(script_text);
  std::vector<PlannedMember> roles;
  roles.push_back(PlannedMember{"script", "setup.ini", "", 0});
  std::string uninstall = ini.GetString("Gen", "Uninstall");
  if (!uninstall.empty()) roles.push_back(PlannedMember{"uninstaller", uninstall, "", 0});
  for (const char* section : {"Sys", "File"}) {
    uint32_t n = ini.GetInt(section, "Num");
    // The second test bounds the work by the members really present: with a count of 5 and a Num
    // of 1000000 the loop ends at 6 roles, and the resize below cuts them to 5.
    for (uint32_t i = 0; i < n && roles.size() < count + 1; ++i) {
      std::string key = std::to_string(i);
      roles.push_back(PlannedMember{std::string(section) + " " + key, ini.GetString(section, key), "", 0});
    }
  }
  roles.resize(std::min(roles.size(), count));
  while (roles.size() < count) roles.push_back(PlannedMember{"unused", "", "", 0});
  return roles;
}

namespace {

// Lowest byte first, the form that Le32 reads back: 0x01020304 is stored as 04 03 02 01.
void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

// Lays out the sizes, then the payload start, then the count, 4 bytes each, so n members take 4 *
// (n + 2) bytes: 20 for three. The two fixed fields come last so that a reader can take them from
// the final 8 bytes and work back to the size table.
std::vector<uint8_t> TrailerBytes(uint32_t payload_start, const std::vector<uint32_t>& sizes) {
  std::vector<uint8_t> t;
  for (uint32_t s : sizes) PutLe32(&t, s);
  PutLe32(&t, payload_start);
  PutLe32(&t, uint32_t(sizes.size()));
  return t;
}

std::string GiB(uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llu bytes (%.2f GiB)", (unsigned long long)bytes, bytes / 1073741824.0);
  return buf;
}

}  // namespace

// Joins stub, members and trailer in memory. With a stub of 100 bytes and members of 10 and 20,
// the payload starts at 100, the trailer at 130 and the result is 146 bytes long. Members are
// copied as given, and the total size is for the caller to check, as WriteInstaller does.
std::vector<uint8_t> AssembleInstaller(const std::vector<uint8_t>& stub,
                                       const std::vector<std::vector<uint8_t>>& members) {
  std::vector<uint8_t> out = stub;
  std::vector<uint32_t> sizes;
  for (const auto& m : members) {
    out.insert(out.end(), m.begin(), m.end());
    sizes.push_back(uint32_t(m.size()));
  }
  std::vector<uint8_t> t = TrailerBytes(uint32_t(stub.size()), sizes);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Each step runs only while e is empty, so the first failure is the one returned and a failed
// write is never committed.
std::string WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size) {
  AtomicFile f;
  std::string e = f.Open(path);
  if (e.empty()) e = f.Write(data, size);
  if (e.empty()) e = f.Commit();
  return e;
}

std::string WriteInstaller(const std::string& output_path, const std::vector<uint8_t>& stub,
                           const std::vector<std::vector<uint8_t>>& members) {
  std::vector<uint8_t> bytes = AssembleInstaller(stub, members);
  if (bytes.size() > kInstallerLimit) return output_path + ": the installer would be " + GiB(bytes.size()) + ", over 2 GiB";
  return WriteFileAtomic(output_path, bytes.data(), bytes.size());
}

// If the file cannot be opened, *out keeps its old contents; after a read error it holds what was
// read so far. The error flag has to be fetched before fclose, which ends the use of f.
std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot open " + path + ": " + ErrnoText();
  out->clear();
  uint8_t buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + got);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return "cannot read " + path;
  return "";
}

namespace {

// One member's compression, done by a worker and written in order by the caller.
struct Job {
  std::vector<uint8_t> data;
  std::string error;
  // Set under Pack's mutex together with data and error; the writing thread touches those two only
  // after it has seen this true.
  bool done = false;
};

constexpr uint64_t kSplitAt = uint64_t(1) << 20;  // members searched on several threads from this size

// Compresses a large member with `helpers` threads searching its matches.
void CompressMemberSplit(const PlannedMember& m, Job* job, std::atomic<uint64_t>* progress,
                         const std::atomic<bool>* stop, unsigned helpers) {
  // A plain descriptor is used because pread takes the offset as an argument and leaves the file
  // position alone, so reads at different offsets do not disturb one another.
  int fd = open(m.source.c_str(), O_RDONLY);
  if (fd < 0) {
    job->error = m.source + ": cannot open: " + ErrnoText();
    return;
  }
  bool short_read = false;
  // Fills the whole buffer or returns false. pread may deliver less than asked, so the loop moves
  // on by what it got; a read interrupted by a signal is repeated, and the end of the file before
  // size bytes counts as a short read.
  auto read_at = [&](uint64_t offset, uint8_t* buf, size_t size) {
    while (size > 0) {
      if (stop->load(std::memory_order_relaxed)) return false;
      ssize_t got = pread(fd, buf, size, off_t(offset));
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        short_read = true;
        return false;
      }
      buf += got;
      offset += uint64_t(got);
      size -= size_t(got);
    }
    return true;
  };
  job->data.reserve(size_t(m.size / 2 + 64));
  bool ok = szdd::CompressParallel(uint32_t(m.size), read_at, helpers, &job->data,
                                   [&](uint64_t n) { progress->fetch_add(n, std::memory_order_relaxed); });
  // Checked after compression to notice a file that grew meanwhile; the reads alone would not show
  // that, as they need not go past the planned size.
  struct stat st;
  bool same = fstat(fd, &st) == 0 && uint64_t(st.st_size) == m.size;
  close(fd);
  // A stopped job leaves error empty: its failed reads come from the cancellation, and Pack
  // already holds the error that caused it.
  if (stop->load()) return;
  if (!ok || !same) job->error = m.source + (short_read || !same ? ": changed while it was being packed" : ": read error");
}

void CompressMember(const PlannedMember& m, Job* job, std::atomic<uint64_t>* progress,
                    const std::atomic<bool>* stop, unsigned helpers) {
  // helpers counts the calling thread as well, so one less is passed on: 4 here means this thread
  // and 3 others.
  if (helpers > 1 && m.size >= kSplitAt) {
    CompressMemberSplit(m, job, progress, stop, helpers - 1);
    return;
  }
  FILE* f = std::fopen(m.source.c_str(), "rb");
  if (!f) {
    job->error = m.source + ": cannot open: " + ErrnoText();
    return;
  }
  szdd::Compressor c{uint32_t(m.size)};
  std::vector<uint8_t> buf(kChunk);
  job->data.reserve(size_t(m.size / 2 + 64));
  uint64_t total = 0;
  size_t got;
  bool fits = true;
  // stop is tested first, so no further chunk is read once the pack has failed.
  while (!stop->load(std::memory_order_relaxed) && (got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    // Update stands on the left so that it runs for each chunk; with fits first, && would skip it
    // after a failure.
    fits = c.Update(buf.data(), got, &job->data) && fits;
    total += got;
    progress->fetch_add(got, std::memory_order_relaxed);
  }
  bool bad = std::ferror(f);
  std::fclose(f);
  if (stop->load()) return;
  if (bad) {
    job->error = m.source + ": read error";
    return;
  }
  // The compressor was given the planned size at the start, so a file that has since grown or
  // shrunk must be refused: its data would not agree with that length. Finish stands first so that
  // it runs whatever the other two tests say.
  if (!c.Finish(&job->data) || !fits || total != m.size) {
    job->error = m.source + ": changed while it was being packed";
  }
}

}  // namespace

// Plans and checks first, and opens the output only if nothing blocks. Worker threads then
// compress members, largest first, into jobs, while this thread writes them in member order, adds
// the trailer and commits. Returns "" or the problem; issues, if given, receives warnings and
// notes on success too.
std::string Pack(const PackOptions& options, std::vector<Issue>* issues) {
  Plan plan = PlanPackage(options.script, options.from_dir, options.kit_uninstaller);
  std::vector<uint8_t> stub;
  std::string output = options.output;
  if (output.empty()) {
    std::string base = BaseName(options.script);
    size_t dot = base.find_last_of('.');
    // Only the last extension is replaced: "app.v2.ini" gives "app.v2.exe", and "setup" gives
    // "setup.exe", in the script's folder.
    output = JoinPath(DirName(options.script), (dot == std::string::npos ? base : base.substr(0, dot)) + ".exe");
  }
  if (options.stub.empty()) {
    // Stub problems join the plan's issues, so that they are reported along with those of the
    // script.
    plan.issues.push_back(Issue{false, "no stub given"});
  } else if (!IsRegularFile(options.stub)) {
    plan.issues.push_back(Issue{false, options.stub + ": no such stub"});
  } else {
    std::string e = ReadWholeFile(options.stub, &stub);
    if (!e.empty()) plan.issues.push_back(Issue{false, e});
  }
  if (plan.ok()) {
    // An estimate from uncompressed sizes, with 4 bytes of trailer for each member and 8 for its
    // fixed fields. It fails early, before any compression, and keeps each m.size small enough for
    // the 32 bits handed to the compressor. The real total is checked again as members are
    // written.
    uint64_t total = stub.size() + 4 * (plan.members.size() + 2);
    for (const PlannedMember& m : plan.members) total += m.size + szdd::kHeaderSize;
    if (total > kInstallerLimit) {
      const PlannedMember* largest = &plan.members[0];
      for (const PlannedMember& m : plan.members) {
        if (m.size > largest->size) largest = &m;
      }
      plan.issues.push_back(Issue{false, BaseName(options.script) + ": the stub and the " +
                                             std::to_string(plan.members.size()) + " members total " + GiB(total) +
                                             ", over the 2 GiB that an installer can hold; the largest is " +
                                             largest->role + " " + Quote(largest->name) + " of " +
                                             std::to_string(largest->size) + " bytes"});
    }
  }
  // Copied before the test below, so the caller sees the issues whether or not packing goes on.
  if (issues) *issues = plan.issues;
  if (!plan.ok()) return plan.ErrorText();

  size_t n = plan.members.size();
  std::vector<Job> jobs(n);
  uint64_t total_in = 0;
  for (const PlannedMember& m : plan.members) total_in += m.size;
  // Largest first, so the cores stay busy to the end.
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  // Sorts positions, not members, because the stored order must not change: sizes 10, 500 and 80
  // give the order 1, 2, 0. Equal sizes stay in member order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan.members[a].size > plan.members[b].size; });
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // Large members have their matches searched on a few threads of their own
  // (the parse stays on one), so a few big files do not hold the pack up.
  unsigned helpers = threads > 1 ? std::min(4u, threads) : 1;
  // Capped only after helpers was worked out from the full number: with 8 threads and 2 members
  // there are 2 workers, yet each may still split a large member over 4 threads.
  threads = unsigned(std::min<size_t>(threads, n));
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> done_bytes{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // fetch_add hands each position to one worker only. A worker leaves when the positions run
      // out or stop is set, but a member already begun ends through the checks inside
      // CompressMember.
      for (size_t k; (k = next.fetch_add(1)) < n && !stop.load();) {
        size_t idx = order[k];
        // Compression fills a local Job without the lock; the mutex is held only while the
        // finished buffers are moved over, so workers do not wait for each other's work.
        Job result;
        CompressMember(plan.members[idx], &result, &done_bytes, &stop, helpers);
        std::lock_guard<std::mutex> lock(mu);
        jobs[idx].data = std::move(result.data);
        jobs[idx].error = std::move(result.error);
        jobs[idx].done = true;
        cv.notify_all();
      }
    });
  }

  std::string error;
  AtomicFile out;
  error = out.Open(output);
  if (error.empty()) error = out.Write(stub.data(), stub.size());
  std::vector<uint32_t> sizes;
  // Waits for members in stored order, though they finish in another; those done early stay in
  // jobs until their turn.
  for (size_t k = 0; k < n && error.empty(); ++k) {
    std::vector<uint8_t> data;
    {
      std::unique_lock<std::mutex> lock(mu);
      while (!jobs[k].done) {
        // The timeout lets progress be reported about every 100 ms even while no member finishes.
        // The loop tests done again after each wake-up, so a spurious one does no harm.
        cv.wait_for(lock, std::chrono::milliseconds(100));
        if (options.progress) {
          // Released during the callback, so that a slow one does not keep workers from storing
          // their results.
          lock.unlock();
          options.progress(done_bytes.load(), total_in);
          lock.lock();
        }
      }
      if (!jobs[k].error.empty()) {
        error = jobs[k].error;
        break;
      }
      // Takes the buffer out of jobs, so its memory is freed at the end of this round and not held
      // until the pack is complete.
      data.swap(jobs[k].data);
    }
    // Tested before the write and with the whole trailer counted in, since compressed data can
    // turn out larger than its source.
    if (out.written() + data.size() + 4 * (n + 2) > kInstallerLimit) {
      error = output + ": the installer would be over the 2 GiB that it can hold";
      break;
    }
    sizes.push_back(uint32_t(data.size()));
    error = out.Write(data.data(), data.size());
  }
  // Must come before the joins; otherwise they would wait for all the remaining members to be
  // compressed for nothing.
  if (!error.empty()) stop = true;
  // Needed on success and failure alike: the workers use this function's locals by reference, and
  // destroying a thread that was not joined ends the program.
  for (std::thread& t : pool) t.join();
  if (error.empty()) {
    // Written last because the stored sizes are known only once the members have been compressed.
    std::vector<uint8_t> trailer = TrailerBytes(uint32_t(stub.size()), sizes);
    error = out.Write(trailer.data(), trailer.size());
  }
  if (error.empty()) {
    if (options.progress) options.progress(total_in, total_in);
    error = out.Commit();
  }
  if (!error.empty()) {
    out.Abort();
    // The list was filled before writing began, so an error from this stage has to be added
    // separately.
    if (issues) issues->push_back(Issue{false, error});
  }
  return error;
}

// A shorthand for Pack; options not set here, such as threads, progress and the kit's uninstaller,
// keep their defaults.
std::string PackInstaller(const std::string& stub_path, const std::string& script_path,
                          const std::string& from_dir, const std::string& output_path) {
  PackOptions o;
  o.stub = stub_path;
  o.script = script_path;
  o.from_dir = from_dir;
  o.output = output_path;
  return Pack(o);
}

namespace {

uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before the shift; as an int, a top byte of 0x80 or more shifted by 24
  // would not fit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Moves the file position, and counts a short read as failure.
bool ReadAt(FILE* f, uint64_t offset, void* buf, size_t size) {
  if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
  return std::fread(buf, 1, size, f) == size;
}

// Expands `stored` bytes at the file's position; *kept receives the output
// when keep is set. Returns "" or the problem.
std::string CheckMember(FILE* f, uint32_t stored, bool keep, std::vector<uint8_t>* kept, uint32_t* expanded,
                        const std::function<bool(const uint8_t*, size_t)>& sink = nullptr) {
  // The caller must have placed f at the member's first byte. Data is expanded piece by piece and
  // out is reused, so a large member is held in memory only if keep is set; kept may be null when
  // it is not.
  szdd::Expander e;
  // No bigger than the member: an installer may hold many tiny ones.
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(stored, 1 << 16))), out;
  uint64_t left = stored;
  szdd::Status s = szdd::Status::Ok;
  while (left > 0 && s == szdd::Status::Ok) {
    size_t want = size_t(std::min<uint64_t>(left, buf.size()));
    if (std::fread(buf.data(), 1, want, f) != want) return "cannot be read";
    left -= want;
    out.clear();
    s = e.Update(buf.data(), want, &out);
    if (keep) kept->insert(kept->end(), out.begin(), out.end());
    if (sink && !out.empty() && !sink(out.data(), out.size())) return "cannot be written";
  }
  *expanded = e.expanded_length();
  // Finish runs only after clean updates, so an earlier failure is not replaced by its verdict.
  // For a member of 0 bytes the loop is skipped and Finish alone decides.
  if (s == szdd::Status::Ok) s = e.Finish();
  if (s != szdd::Status::Ok) return szdd::StatusText(s);
  return "";
}

}  // namespace

// Reads from the end backwards: the fixed fields, the size table, then the members from the
// payload start. Problems are collected, and it returns early only where the following steps would
// have nothing sound to work on. Members get roles and names only if the script, member 0, expands
// without a problem.
Inspection InspectInstaller(const std::string& path) {
  Inspection r;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.problems.push_back("cannot open " + path + ": " + ErrnoText());
    return r;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.problems.push_back(path + " is not a regular file");
    return r;
  }
  r.file_size = uint64_t(st.st_size);
  uint8_t tail[8];
  // The size test comes first, as the subtraction would wrap around for a file under 8 bytes.
  if (r.file_size < 8 || !ReadAt(f, r.file_size - 8, tail, 8)) {
    r.problems.push_back("the file of " + std::to_string(r.file_size) + " bytes is too short to end in a trailer");
    return r;
  }
  r.trailer.payload_start = Le32(tail);
  r.trailer.member_count = Le32(tail + 4);
  // Widened to 64 bits before the arithmetic: in 32 bits a count of 4294967295 plus 2 would wrap
  // to 1 and give a trailer of 4 bytes.
  uint64_t n = r.trailer.member_count;
  uint64_t trailer_size = 4 * (n + 2);
  if (r.file_size > kInstallerLimit) r.problems.push_back("the file is over 2 GiB, more than an installer can be");
  // Keeps the subtraction that yields trailer_at from going below zero.
  if (trailer_size > r.file_size) {
    r.problems.push_back("the trailer names " + std::to_string(n) + " members, more than the file of " +
                         std::to_string(r.file_size) + " bytes can hold");
    return r;
  }
  // Bounds the table allocated below by what a script can name, not just by the file's size.
  if (n > kMemberLimit) {
    r.problems.push_back("the trailer names " + std::to_string(n) + " members, more than the " +
                         std::to_string(kMemberLimit) + " that a setup script can name");
    return r;
  }
  uint64_t trailer_at = r.file_size - trailer_size;
  std::vector<uint8_t> table(size_t(4 * n));
  if (n && !ReadAt(f, trailer_at, table.data(), table.size())) {
    r.problems.push_back("the size table cannot be read");
    return r;
  }
  uint64_t sum = 0;
  for (uint64_t k = 0; k < n; ++k) {
    r.trailer.sizes.push_back(Le32(&table[size_t(4 * k)]));
    sum += r.trailer.sizes.back();
  }
  if (r.trailer.payload_start > trailer_at) {
    r.problems.push_back("the payload start " + std::to_string(r.trailer.payload_start) + " lies past the trailer at " +
                         std::to_string(trailer_at));
    return r;
  }
  // Members must fill the space up to the trailer exactly: a start of 100 with sizes 10 and 20
  // needs the trailer at 130. If they end short of it, the problem is noted and they are still
  // examined; if they run past it, the inspection ends.
  if (r.trailer.payload_start + sum != trailer_at) {
    r.problems.push_back("the members end at " + std::to_string(r.trailer.payload_start + sum) +
                         " but the trailer starts at " + std::to_string(trailer_at));
    if (r.trailer.payload_start + sum > trailer_at) return r;
  }
  r.trailer_ok = true;

  std::vector<uint8_t> script;
  uint64_t offset = r.trailer.payload_start;
  fseeko(f, off_t(offset), SEEK_SET);
  for (uint32_t k = 0; k < n; ++k) {
    MemberReport m;
    m.index = k;
    m.offset = offset;
    m.stored = r.trailer.sizes[k];
    m.problem = CheckMember(f, m.stored, k == 0, &script, &m.expanded);
    if (!m.problem.empty()) r.problems.push_back("member " + std::to_string(k) + ": " + m.problem);
    offset += m.stored;
    // Sets the position anew, because CheckMember stops in mid-member on damaged data; the next
    // member is then still read from its own start.
    fseeko(f, off_t(offset), SEEK_SET);
    r.members.push_back(m);
  }
  if (n == 0) {
    r.problems.push_back("the installer holds no members, not even its setup script");
    return r;
  }
  if (!r.members[0].problem.empty()) return r;
  std::vector<PlannedMember> roles = MemberRoles(std::string(script.begin(), script.end()), size_t(n));
  for (uint32_t k = 0; k < n; ++k) {
    r.members[k].role = roles[k].role;
    r.members[k].name = roles[k].name;
  }
  IniFile ini = IniFile::Parse(std::string(script.begin(), script.end()));
  // One for the script, one for an uninstaller, then both Num values, added in 64 bits: with an
  // uninstaller, 2 Sys and 5 File entries that makes 9. The Num values are taken straight from the
  // script, since MemberRoles has already cut its list to n.
  uint64_t expected = 1 + (ini.GetString("Gen", "Uninstall").empty() ? 0 : 1) + uint64_t(ini.GetInt("Sys", "Num")) +
                      uint64_t(ini.GetInt("File", "Num"));
  if (expected > n) {
    r.problems.push_back("the setup script names " + std::to_string(expected) + " members but the installer holds " +
                         std::to_string(n));
  } else if (expected < n) {
    r.problems.push_back("the installer holds " + std::to_string(n) + " members but its setup script names only " +
                         std::to_string(expected));
  }
  return r;
}

// Inspects the whole installer and checks all names before it creates the folder, so a damaged
// file or an unusable name leaves the disk untouched. The members are then expanded a second time,
// now into files.
std::string UnpackInstaller(const std::string& path, const std::string& dir) {
  Inspection in = InspectInstaller(path);
  if (!in.ok()) {
    std::string e = path + ": damaged installer";
    for (const std::string& p : in.problems) e += "\n  " + p;
    return e;
  }
  std::map<std::string, uint32_t> names;
  for (const MemberReport& m : in.members) {
    // Also keeps each file directly in dir: names with a separator are refused, and so is "..",
    // because it ends with a dot.
    std::string p = NameProblem(m.name);
    if (!p.empty()) return path + ": member " + std::to_string(m.index) + " (" + m.role + ") " + Quote(m.name) + ": " + p;
    // Compares names exactly, letter case included. Packing only warns of a repeated [File] name,
    // so an installer can be sound and still be turned down here.
    auto it = names.find(m.name);
    if (it != names.end()) {
      return path + ": members " + std::to_string(it->second) + " and " + std::to_string(m.index) +
             " would both be written as " + Quote(m.name);
    }
    names[m.name] = m.index;
  }
  // Creates the last folder of the path only; its parent must exist. A folder that is already
  // there is used as it is.
  if (!IsDirectory(dir) && mkdir(dir.c_str(), 0777) != 0) return "cannot create " + dir + ": " + ErrnoText();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot open " + path + ": " + ErrnoText();
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  // Each file is committed before the next one is begun, so after an error the members already
  // written stay in dir.
  for (const MemberReport& m : in.members) {
    AtomicFile out;
    std::string target = JoinPath(dir, m.name);
    std::string e = out.Open(target);
    if (!e.empty()) return e;
    fseeko(f, off_t(m.offset), SEEK_SET);
    uint32_t expanded = 0;
    std::string werr;
    e = CheckMember(f, m.stored, false, nullptr, &expanded, [&](const uint8_t* d, size_t s) {
      // CheckMember would report a failed write only as "cannot be written", so the full text is
      // kept in werr, which is why werr is tested before e below.
      werr = out.Write(d, s);
      return werr.empty();
    });
    if (!werr.empty()) return werr;
    if (!e.empty()) return path + ": member " + std::to_string(m.index) + ": " + e;
    e = out.Commit(false);
    if (!e.empty()) return e;
  }
  return "";
}

}  // namespace ravelpod
