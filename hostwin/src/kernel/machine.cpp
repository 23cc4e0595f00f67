// The simulated machine's state, path rules and host-file helpers.
#include "kernel/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostwin::detail {

// Holds the one Machine that the process shares and maps Windows paths to host files.
// NormalizePath makes a path absolute as text alone; Resolve then checks its names and finds the
// host entries without regard to letter case. MachineReadFile and MachineWriteFile build on
// Resolve, testing block lists and file state before the Host helpers touch the disk. Current
// folder, drives, open files and code page are all read from the shared Machine, so the same path
// can resolve differently once they change. Failures come back through an err argument or
// Resolved::err, and the path code leaves lastError to its callers.
Machine& M() {
  static Machine machine;
  return machine;
}

void SetError(DWORD e) { M().lastError = e; }

uintptr_t NewHandle() {
  Machine& m = M();
  m.nextHandle += 4;
  return m.nextHandle;
}

// ---- Text ----

bool IsLead(BYTE b) {
  // In code page 932 the bytes 0x83 0x5C form one character although the second equals a
  // backslash, so text must be walked from its start. In other code pages each byte stands alone.
  if (M().codePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return false;
}

// Only a to z change, and second bytes of double-byte characters are left alone: the 0x61 in 0x83
// 0x61 is no letter. A lead byte at the very end has no partner and counts as a single byte.
std::string Fold(const std::string& s) {
  std::string r = s;
  for (size_t i = 0; i < r.size(); ++i) {
    BYTE b = (BYTE)r[i];
    if (IsLead(b) && i + 1 < r.size()) {
      ++i;
      continue;
    }
    if (b >= 'a' && b <= 'z') r[i] = (char)(b - 'a' + 'A');
  }
  return r;
}

bool EqualFold(const std::string& a, const std::string& b) { return Fold(a) == Fold(b); }

std::string ToHex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string r;
  r.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

static int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd length fails before bytes is touched, but a bad digit leaves the pairs decoded so far:
// 41g0 fails with one byte in place.
bool FromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int h = HexVal(hex[i]), l = HexVal(hex[i + 1]);
    if (h < 0 || l < 0) return false;
    bytes += (char)((h << 4) | l);
  }
  return true;
}

// ---- Paths ----

static bool IsSep(char c) { return c == '\\' || c == '/'; }

// Splits at separators that are not trail bytes of a double-byte character.
static std::vector<std::string> SplitNames(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    BYTE b = (BYTE)s[i];
    if (IsLead(b) && i + 1 < s.size()) {
      cur += s[i];
      cur += s[i + 1];
      ++i;
      continue;
    }
    if (IsSep(s[i])) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  out.push_back(cur);
  return out;
}

static bool EndsWithSep(const std::string& s) {
  if (s.empty() || !IsSep(s.back())) return false;
  // A final 0x5C may be the trail byte of a double-byte character.
  size_t i = 0;
  bool lastIsSingle = true;
  while (i < s.size()) {
    if (IsLead((BYTE)s[i]) && i + 1 < s.size()) {
      lastIsSingle = false;
      i += 2;
    } else {
      lastIsSingle = true;
      i += 1;
    }
  }
  return lastIsSingle;
}

// Expects a full path. \\srv\pub\a splits into the root \\srv\pub and the name a; C:\a\b into C:
// and the names a and b, with the separator after the colon skipped unread.
PathParts SplitFull(const std::string& full) {
  PathParts p;
  std::vector<std::string> names;
  if (full.size() >= 2 && IsSep(full[0]) && IsSep(full[1])) {
    p.unc = true;
    names = SplitNames(full.substr(2));
    std::string server = names.size() > 0 ? names[0] : "";
    std::string share = names.size() > 1 ? names[1] : "";
    p.root = "\\\\" + server + "\\" + share;
    names.erase(names.begin(), names.begin() + std::min<size_t>(2, names.size()));
  } else {
    p.root = full.substr(0, 2);
    names = SplitNames(full.size() > 2 ? full.substr(3) : "");
  }
  for (auto& n : names)
    if (!n.empty()) p.names.push_back(n);
  return p;
}

std::string JoinFull(const PathParts& p) {
  std::string r = p.root;
  // A bare drive root needs its backslash, as in C:\, while a share root stands without one.
  if (p.names.empty()) return p.unc ? r : r + "\\";
  for (auto& n : p.names) r += "\\" + n;
  return r;
}

// Windows drops trailing dots and blanks from each name.
static std::string TrimName(const std::string& n) {
  // These two are spared for Apply, which gives them their meaning. A name such as ... trims to
  // nothing and is then skipped there.
  if (n == "." || n == "..") return n;
  size_t e = n.size();
  while (e > 0 && (n[e - 1] == '.' || n[e - 1] == ' ')) --e;
  return n.substr(0, e);
}

static void Apply(std::vector<std::string>& names, const std::vector<std::string>& add) {
  for (const auto& raw : add) {
    std::string n = TrimName(raw);
    if (n.empty() || n == ".") continue;
    if (n == "..") {
      // At the root there is nothing to remove, so a surplus .. is ignored and the path never
      // climbs above its drive or share.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(n);
  }
}

bool NormalizePath(const char* in, std::string& full, DWORD& err) {
  if (!in) {
    err = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::string s = in;
  if (s.empty()) {
    err = ERROR_INVALID_NAME;
    return false;
  }
  Machine& m = M();
  PathParts cwd = SplitFull(m.cwd);
  PathParts out;
  std::string rest;
  if (s.size() >= 2 && IsSep(s[0]) && IsSep(s[1])) {
    std::vector<std::string> names = SplitNames(s.substr(2));
    if (names.size() < 2 || names[0].empty() || names[1].empty()) {
      err = ERROR_BAD_PATHNAME;
      return false;
    }
    out.unc = true;
    out.root = "\\\\" + names[0] + "\\" + names[1];
    names.erase(names.begin(), names.begin() + 2);
    Apply(out.names, names);
  } else if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    out.root = s.substr(0, 2);
    rest = s.substr(2);
    if (!rest.empty() && IsSep(rest[0])) {
      Apply(out.names, SplitNames(rest));
    } else {
      if (!cwd.unc && EqualFold(cwd.root, out.root)) {
        out.root = cwd.root;
        out.names = cwd.names;
      }
      Apply(out.names, SplitNames(rest));
    }
  } else if (IsSep(s[0])) {
    out.root = cwd.root;
    out.unc = cwd.unc;
    Apply(out.names, SplitNames(s));
  } else {
    out = cwd;
    Apply(out.names, SplitNames(s));
  }
  full = JoinFull(out);
  // A final separator is kept for the caller to see; Resolve drops it again when it rebuilds the
  // path.
  if (!out.names.empty() && EndsWithSep(s)) full += "\\";
  err = 0;
  return true;
}

std::string ParentOf(const std::string& full) {
  PathParts p = SplitFull(full);
  if (p.names.empty()) return "";
  p.names.pop_back();
  return JoinFull(p);
}

std::string BaseName(const std::string& full) {
  PathParts p = SplitFull(full);
  return p.names.empty() ? "" : p.names.back();
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (EndsWithSep(dir)) return dir + name;
  return dir + "\\" + name;
}

static bool ValidName(const std::string& n) {
  for (size_t i = 0; i < n.size(); ++i) {
    BYTE b = (BYTE)n[i];
    if (IsLead(b) && i + 1 < n.size()) {
      ++i;
      continue;
    }
    // Control characters are tested first, which also keeps a zero byte from matching the
    // terminator in strchr.
    if (b < 0x20 || std::strchr("<>:\"|?*", b)) return false;
  }
  return true;
}

// The host entry in hostDir whose name matches name without regard to letter case; the exact
// spelling wins, else the first in sorted order; name itself when there is none.
static std::string MatchEntry(const std::string& hostDir, const std::string& name) {
  std::vector<std::string> list = HostList(hostDir);
  std::string f = Fold(name);
  std::string found;
  for (auto& e : list) {
    if (e == name) return e;
    if (found.empty() && Fold(e) == f) found = e;
  }
  // Falling back to the given name lets Resolve build a host path for a file that is yet to be
  // created.
  return found.empty() ? name : found;
}

// An empty result means failure, with err set. A share must exist as a folder below root/unc,
// whereas a drive is only looked up by its upper-case letter.
static std::string RootHost(const PathParts& p, DWORD& err) {
  Machine& m = M();
  if (p.unc) {
    std::vector<std::string> rn = SplitNames(p.root.substr(2));
    std::string base = m.root + "/unc";
    std::string server = MatchEntry(base, rn[0]);
    std::string share = MatchEntry(base + "/" + server, rn[1]);
    std::string host = base + "/" + server + "/" + share;
    if (!HostIsDir(host)) {
      err = ERROR_BAD_NETPATH;
      return "";
    }
    return host;
  }
  char letter = p.root[0];
  if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
  auto it = m.drives.find(letter);
  if (it == m.drives.end()) {
    err = ERROR_PATH_NOT_FOUND;
    return "";
  }
  return it->second;
}

// A result with ok set does not mean that the file exists, only that the path is valid and its
// drive or share is known. Callers test host themselves.
Resolved Resolve(const char* path) {
  Resolved r;
  std::string full;
  if (!NormalizePath(path, full, r.err)) return r;
  PathParts p = SplitFull(full);
  for (auto& n : p.names)
    if (!ValidName(n) || n.find('/') != std::string::npos) {
      r.err = ERROR_INVALID_NAME;
      return r;
    }
  r.full = JoinFull(p);
  // MAX_PATH counts the terminator, so the longest path accepted has 259 characters.
  if (r.full.size() >= MAX_PATH) {
    r.err = ERROR_FILENAME_EXCED_RANGE;
    return r;
  }
  std::string host = RootHost(p, r.err);
  if (host.empty()) return r;
  for (size_t i = 0; i < p.names.size(); ++i) {
    // Set just before the last name is added. A bare root has no names and leaves it empty, which
    // MachineWriteFile refuses.
    if (i + 1 == p.names.size()) r.parentHost = host;
    host += "/" + MatchEntry(host, p.names[i]);
  }
  r.host = host;
  r.name = p.names.empty() ? "" : p.names.back();
  r.ok = true;
  return r;
}

// ---- Host files ----

bool HostIsDir(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostIsFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostReadOnly(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    // For folders the flag lives in extraAttributes rather than in the host mode, so a read-only
    // folder still accepts new entries on the host.
    auto it = M().extraAttributes.find(host);
    return it != M().extraAttributes.end() && (it->second & FILE_ATTRIBUTE_READONLY);
  }
  return (st.st_mode & S_IWUSR) == 0;
}

void HostSetReadOnly(const std::string& host, bool ro) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    DWORD& a = M().extraAttributes[host];
    a = ro ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    return;
  }
  mode_t mode = st.st_mode & 07777;
  // Setting the flag removes write permission for all, while clearing it gives it back to the
  // owner alone: 0666 becomes 0444, then 0644.
  mode = ro ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
  chmod(host.c_str(), mode);
}

bool HostRead(const std::string& host, std::string& bytes) {
  int fd = open(host.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  // Tests the opened descriptor, so the check and the reads concern the same file; folders and
  // devices are refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  bytes.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, (size_t)n);
  }
  close(fd);
  return true;
}

// Writes even over a read-only file by lending it the owner's write bit and restoring the mode
// afterwards, on failure too. Callers that must respect the flag test it first. The old content is
// truncated on opening, so a failed write does not bring it back.
bool HostWrite(const std::string& host, const std::string& bytes) {
  struct stat st;
  bool ro = stat(host.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
  if (ro) chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR);
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += (size_t)n;
    }
    close(fd);
  }
  if (ro) chmod(host.c_str(), st.st_mode & 07777);
  return ok;
}

bool HostMakeDirs(const std::string& host) {
  if (host.empty()) return false;
  if (HostIsDir(host)) return true;
  size_t slash = host.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !HostMakeDirs(host.substr(0, slash))) return false;
  // The second test accepts a folder that appeared between the first check and mkdir.
  return mkdir(host.c_str(), 0755) == 0 || HostIsDir(host);
}

void HostRemoveTree(const std::string& host) {
  struct stat st;
  // lstat does not follow symbolic links, so a link is removed itself and the tree it points to
  // stays.
  if (lstat(host.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Without these permissions the entries could be neither listed nor removed, and rmdir works
    // only on an empty folder.
    chmod(host.c_str(), 0755);
    for (auto& n : HostList(host)) HostRemoveTree(host + "/" + n);
    rmdir(host.c_str());
  } else {
    unlink(host.c_str());
  }
  // Otherwise a new folder at this path would take over the old one's attributes.
  M().extraAttributes.erase(host);
}

std::vector<std::string> HostList(const std::string& host) {
  std::vector<std::string> out;
  DIR* d = opendir(host.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    out.push_back(e->d_name);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes listings, and the choice in MatchEntry,
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

bool IsOpen(const std::string& host) {
  for (auto& f : M().files)
    if (f.second.host == host) return true;
  return false;
}

bool DeleteBlocked(const std::string& host) {
  for (auto& f : M().files)
    if (f.second.host == host && !(f.second.share & FILE_SHARE_DELETE)) return true;
  return false;
}

// Only full is folded here, so the list's entries must already be in folded form to match.
static bool InList(const std::vector<std::string>& list, const std::string& full) {
  std::string f = Fold(full);
  for (auto& e : list)
    if (e == f) return true;
  return false;
}

bool CreateBlocked(const std::string& full) {
  return InList(M().failCreate, full) || InList(M().failOpen, full);
}
bool OpenBlocked(const std::string& full) { return InList(M().failOpen, full); }
bool WriteBlocked(const std::string& full) { return InList(M().failWrite, full); }

bool MachineWriteFile(const std::string& full, const std::string& bytes, DWORD& err) {
  Resolved r = Resolve(full.c_str());
  if (!r.ok) {
    err = r.err;
    return false;
  }
  if (r.parentHost.empty() || !HostIsDir(r.parentHost)) {
    err = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // The read-only test has to be here, because HostWrite would get past the flag. The order of the
  // checks decides which error is reported when several apply.
  if (HostIsDir(r.host) || CreateBlocked(r.full) || HostReadOnly(r.host)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  // Any open handle blocks the write, whatever sharing it allows.
  if (IsOpen(r.host)) {
    err = ERROR_SHARING_VIOLATION;
    return false;
  }
  if (!HostWrite(r.host, bytes)) {
    err = ERROR_WRITE_PROTECT;
    return false;
  }
  err = 0;
  return true;
}

bool MachineReadFile(const std::string& full, std::string& bytes, DWORD& err) {
  Resolved r = Resolve(full.c_str());
  if (!r.ok) {
    err = r.err;
    return false;
  }
  if (OpenBlocked(r.full)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  if (!HostIsFile(r.host)) {
    err = HostIsDir(r.host) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (!HostRead(r.host, bytes)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  err = 0;
  return true;
}

std::string WinUserFolder() { return WindowsDir() + "\\Profiles\\" + M().user; }

// Paths are put together without checking that the folders exist; an unknown csidl leaves path as
// it was.
bool SpecialFolderPath(int csidl, std::string& path) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: path = WinUserFolder() + "\\Desktop"; return true;
    case CSIDL_PROGRAMS: path = WinUserFolder() + "\\Start Menu\\Programs"; return true;
    case CSIDL_STARTMENU: path = WinUserFolder() + "\\Start Menu"; return true;
    case CSIDL_WINDOWS: path = WindowsDir(); return true;
    case CSIDL_SYSTEM: path = SystemDir(); return true;
    default: return false;
  }
}

}  // namespace hostwin::detail
