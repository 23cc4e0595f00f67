// The version service: VerFindFileA, VerInstallFileA and the fixed version information.
#include <hostwin/ver.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace hostwin::detail {

// Scans for the signature in steps of four bytes instead of reading the file's structure, so a
// signature at any other offset is missed and the first hit wins. The loop bound makes sure a
// whole structure fits behind the match. On false, info is left as it was.
bool FindFixedInfo(const std::string& bytes, VS_FIXEDFILEINFO& info) {
  for (size_t i = 0; i + sizeof info <= bytes.size(); i += 4) {
    uint32_t sig;
    std::memcpy(&sig, bytes.data() + i, 4);
    if (sig == VS_FFI_SIGNATURE) {
      std::memcpy(&info, bytes.data() + i, sizeof info);
      return true;
    }
  }
  return false;
}

}  // namespace hostwin::detail

namespace {

// The header takes 6 bytes and the 15-letter key with its terminator 32 as wide characters; 38
// rounded up to a multiple of four is 40. MakeBlock and VerQueryValueA must agree on this layout.
const size_t kFixedOffset = 40;
const size_t kBlockSize = kFixedOffset + sizeof(VS_FIXEDFILEINFO);

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string Str(LPCSTR s) { return s ? std::string(s) : std::string(); }

std::string MakeBlock(const VS_FIXEDFILEINFO& info) {
  std::string b(kBlockSize, '\0');
  // The header words are the whole length, the length of the fixed information, and zero;
  // VerQueryValueA checks the first two.
  uint16_t head[3] = {(uint16_t)kBlockSize, (uint16_t)sizeof info, 0};
  std::memcpy(&b[0], head, sizeof head);
  const char* key = "VS_VERSION_INFO";
  // Only the low byte of each wide character is written; the zero fill supplies the high bytes,
  // the terminator and the padding.
  for (size_t i = 0; key[i]; ++i) b[6 + 2 * i] = key[i];
  std::memcpy(&b[kFixedOffset], &info, sizeof info);
  return b;
}

// Gathers the bits of all faults that match one of the names, or "*". The comparison is exact and
// callers pass folded names, so a fault's name must be folded as well. A positive times is counted
// down per hit and the fault removed at zero; zero or less keeps it for good.
DWORD TakeFault(std::vector<VerFault>& faults, const std::vector<std::string>& names) {
  DWORD bits = 0;
  for (size_t i = 0; i < faults.size();) {
    VerFault& f = faults[i];
    bool hit = f.name == "*";
    // Empty names are skipped, so an argument that was not given cannot trigger a fault.
    for (auto& n : names) hit = hit || (!n.empty() && f.name == n);
    if (hit) {
      bits |= f.bits;
      if (f.times > 0 && --f.times == 0) {
        faults.erase(faults.begin() + (long)i);
        // After the erase the next fault sits at index i, so i must not advance.
        continue;
      }
    }
    ++i;
  }
  return bits;
}

// An empty folder is refused before JoinPath, so a missing argument is not searched as a path of
// its own. On success r holds the resolved file.
bool FileAt(const std::string& dir, const std::string& name, Resolved& r) {
  if (dir.empty()) return false;
  r = Resolve(JoinPath(dir, name).c_str());
  return r.ok && HostIsFile(r.host);
}

// Brings folder names to one form for comparison by dropping trailing backslashes. Three
// characters are kept so that a drive root stays a root. A name that cannot be normalized comes
// back unchanged.
std::string FullOf(const std::string& s) {
  std::string full;
  DWORD err;
  if (!NormalizePath(s.c_str(), full, err)) return s;
  while (full.size() > 3 && full.back() == '\\') full.pop_back();
  return full;
}

// Copies s into buf, cut to fit its len characters (terminator included); len gets the size
// needed. False when it does not fit.
bool PutOut(const std::string& s, LPSTR buf, PUINT len) {
  // For a six-character folder and *len = 4, three characters and a terminator are copied, *len
  // becomes 7 and the result is false. A null buf counts as not fitting, but len itself must not
  // be null.
  bool fits = buf && s.size() + 1 <= *len;
  if (buf && *len > 0) lstrcpynA(buf, s.c_str(), (int)std::min<size_t>(*len, s.size() + 1));
  *len = (UINT)s.size() + 1;
  return fits;
}

bool VersionOf(const std::string& host, VS_FIXEDFILEINFO& info) {
  std::string bytes;
  return HostRead(host, bytes) && FindFixedInfo(bytes, info);
}

// With MS in the upper half, one integer comparison orders versions: MS 0x00040000 with LS 0 is
// above MS 0x0003000A with any LS.
uint64_t Version64(const VS_FIXEDFILEINFO& i) { return ((uint64_t)i.dwFileVersionMS << 32) | i.dwFileVersionLS; }

// A new name of the form VIFxxxx.TMP in the folder.
std::string TempName(const std::string& hostDir) {
  // The counter lives in the machine and is raised before use, so from 0 the first name is
  // VIF0001.TMP and later calls go on from there. Names already in the folder are skipped ignoring
  // case; after 65536 tries all are taken and the result is empty.
  Machine& m = M();
  for (int i = 0; i < 0x10000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "VIF%04X.TMP", (++m.tempCounter) & 0xFFFF);
    bool taken = false;
    for (auto& e : HostList(hostDir)) taken = taken || EqualFold(e, name);
    if (!taken) return name;
  }
  return "";
}

}  // namespace

// Looks for the file in the candidate folders, reports where it is and where it should go, and
// records the call in verCalls, even when it is refused for missing pointers.
DWORD WINAPI VerFindFileA(DWORD uFlags, LPCSTR szFileName, LPCSTR szWinDir, LPCSTR szAppDir, LPSTR szCurDir,
                          PUINT puCurDirLen, LPSTR szDestDir, PUINT puDestDirLen) {
  Machine& m = M();
  VerCall rec;
  rec.flags = uFlags;
  rec.fileName = Str(szFileName);
  rec.winDir = Str(szWinDir);
  rec.appDir = Str(szAppDir);
  // The incoming lengths are saved now because PutOut overwrites them with the sizes needed.
  rec.curDirLenIn = puCurDirLen ? *puCurDirLen : 0;
  rec.destDirLenIn = puDestDirLen ? *puDestDirLen : 0;
  if (!szFileName || !puCurDirLen || !puDestDirLen) {
    rec.result = VFF_BUFFTOOSMALL;
    m.verCalls.push_back(rec);
    return rec.result;
  }
  // Kept for VerInstallFileA, whose faults may also be matched by the name last searched for.
  m.lastFindName = Fold(szFileName);
  bool shared = (uFlags & VFFF_ISSHAREDFILE) != 0;
  std::string sys = SystemDir();
  std::string dest = shared ? sys : Str(szAppDir);
  std::vector<std::string> search;
  // A shared file is sought in the system folder first, then in the Windows folder; the first hit
  // becomes cur.
  if (shared) search = {sys, szWinDir ? Str(szWinDir) : WindowsDir()};
  else search = {Str(szAppDir)};
  std::string cur;
  Resolved found;
  for (auto& d : search)
    if (FileAt(d, szFileName, found)) {
      cur = d;
      break;
    }
  DWORD result = 0;
  // As in Wine's service, no current copy also counts as one outside the destination.
  if (cur.empty() || !EqualFold(FullOf(cur), FullOf(dest))) result |= VFF_CURNEDEST;
  // Wine's service finds a copy that another handle holds open as any other: only an injected
  // fault reports VFF_FILEINUSE.
  rec.injected = TakeFault(m.findFaults, {m.lastFindName});
  result |= rec.injected;
  // Both results are stored before they are tested, so both lengths are filled in even when the
  // first folder does not fit.
  bool curFits = PutOut(cur, szCurDir, puCurDirLen);
  bool destFits = PutOut(dest, szDestDir, puDestDirLen);
  if (!curFits || !destFits) result |= VFF_BUFFTOOSMALL;
  // With a length of zero PutOut wrote nothing, so the buffer may hold no terminator and must not
  // be read.
  rec.curDirOut = szCurDir && rec.curDirLenIn ? std::string(szCurDir) : "";
  rec.destDirOut = szDestDir && rec.destDirLenIn ? std::string(szDestDir) : "";
  rec.curDirLenOut = *puCurDirLen;
  rec.destDirLenOut = *puDestDirLen;
  rec.result = result;
  m.verCalls.push_back(rec);
  SetError(0);
  return result;
}

// Reads and expands the source, checks the destination, writes a temporary copy beside it and then
// puts the new content in place. When it has to stop after that point, the temporary copy stays
// and its name is returned, provided the caller's buffer can take it.
DWORD WINAPI VerInstallFileA(DWORD uFlags, LPCSTR szSrcFileName, LPCSTR szDestFileName, LPCSTR szSrcDir,
                             LPCSTR szDestDir, LPCSTR szCurDir, LPSTR szTmpFile, PUINT puTmpFileLen) {
  Machine& m = M();
  VerCall rec;
  rec.install = true;
  rec.flags = uFlags;
  rec.srcFileName = Str(szSrcFileName);
  rec.destFileName = Str(szDestFileName);
  rec.srcDir = Str(szSrcDir);
  rec.destDir = Str(szDestDir);
  rec.curDir = Str(szCurDir);
  rec.tmpFileLenIn = puTmpFileLen ? *puTmpFileLen : 0;
  // Every return goes through here, so each call is recorded once, with the injected bits added to
  // its result.
  auto finish = [&](DWORD bits) {
    rec.result = bits | rec.injected;
    rec.tmpFileLenOut = puTmpFileLen ? *puTmpFileLen : 0;
    m.verCalls.push_back(rec);
    SetError(0);
    return rec.result;
  };
  // Taken before the arguments are checked, so a call that fails early also uses up one of a
  // fault's times.
  rec.injected = TakeFault(m.installFaults, {Fold(rec.srcFileName), Fold(rec.destFileName), m.lastFindName});
  if (!szSrcFileName || !szSrcDir || !*szSrcFileName) return finish(VIF_CANNOTREADSRC);
  if (!szDestFileName || !szDestDir || !*szDestFileName) return finish(VIF_CANNOTCREATE);

  std::string raw, content;
  DWORD err;
  if (!MachineReadFile(JoinPath(szSrcDir, szSrcFileName), raw, err)) return finish(VIF_CANNOTREADSRC);
  // ExpandSzdd returns false for a source that is not compressed, which is then installed as it
  // is.
  if (!ExpandSzdd(raw, content)) content = raw;

  Resolved dest = Resolve(JoinPath(szDestDir, szDestFileName).c_str());
  if (!dest.ok || dest.parentHost.empty() || !HostIsDir(dest.parentHost) || HostIsDir(dest.host) ||
      CreateBlocked(dest.full))
    return finish(VIF_CANNOTCREATE);
  bool exists = HostIsFile(dest.host);
  // A copy that cannot be replaced stops the call before any temporary copy is made.
  if (exists && HostReadOnly(dest.host)) return finish(VIF_WRITEPROT);
  // As in Wine's service: a copy held open without FILE_SHARE_DELETE cannot be deleted; one
  // held with it is deleted, and the new copy cannot take its name. No temporary copy stays.
  if (exists && DeleteBlocked(dest.host)) return finish(VIF_SHARINGVIOLATION | VIF_CANNOTDELETE);
  if (exists && IsOpen(dest.host)) {
    unlink(dest.host.c_str());
    return finish(VIF_CANNOTRENAME);
  }
  std::string tmp = TempName(dest.parentHost);
  // The copy goes in the destination's own folder, so installing it later is a plain rename.
  std::string tmpFull = JoinPath(ParentOf(dest.full), tmp);
  if (tmp.empty() || !MachineWriteFile(tmpFull, content, err))
    return finish(err == ERROR_DISK_FULL ? VIF_OUTOFSPACE : VIF_CANNOTCREATE);
  Resolved tmpRes = Resolve(tmpFull.c_str());

  DWORD bits = 0;
  if (exists) {
    VS_FIXEDFILEINFO have, give;
    // The version check needs version information on both sides; if either has none, or both
    // versions are equal, the install goes on. The source's version is read from the expanded
    // content.
    if (!(uFlags & VIFF_FORCEINSTALL) && VersionOf(dest.host, have) && FindFixedInfo(content, give) &&
        Version64(give) < Version64(have))
      bits |= VIF_MISMATCH | VIF_SRCOLD;
  }
  // Of the injected bits only VIF_TEMPFILE stops the install at this point; others appear in the
  // result while the files are still handled as usual.
  bool stop = bits != 0 || (rec.injected & VIF_TEMPFILE);
  // An existing file gets its content overwritten under its own name, and the temporary copy is
  // removed afterwards; only a new file is made by renaming that copy.
  if (!stop && exists && !HostWrite(dest.host, content)) {
    bits |= VIF_CANNOTDELETE;
    stop = true;
  }
  if (!stop) {
    if (!exists && rename(tmpRes.host.c_str(), dest.host.c_str()) != 0) {
      bits |= VIF_CANNOTRENAME;
      stop = true;
    } else {
      if (exists) HostRemoveTree(tmpRes.host);
      std::string cur = Str(szCurDir);
      // Without the folder comparison, a current folder equal to the destination would get the
      // file just installed deleted.
      if (!cur.empty() && !(uFlags & VIFF_DONTDELETEOLD) && !EqualFold(FullOf(cur), FullOf(szDestDir))) {
        Resolved old = Resolve(JoinPath(cur, szDestFileName).c_str());
        if (old.ok && HostIsFile(old.host)) {
          // Failing to delete the old copy adds a bit to the result but does not undo the install.
          if (HostReadOnly(old.host) || IsOpen(old.host) || unlink(old.host.c_str()) != 0)
            bits |= VIF_CANNOTDELETECUR;
        }
      }
      return finish(bits);
    }
  }
  // A temporary copy whose name cannot be returned is removed again.
  if (!puTmpFileLen || !szTmpFile || tmp.size() + 1 > *puTmpFileLen) {
    HostRemoveTree(tmpRes.host);
    // Tells the caller the size to provide: VIF0001.TMP has 11 characters, so 12.
    if (puTmpFileLen) *puTmpFileLen = (UINT)tmp.size() + 1;
    return finish(bits | VIF_BUFFTOOSMALL);
  }
  PutOut(tmp, szTmpFile, puTmpFileLen);
  rec.tmpFileOut = tmp;
  return finish(bits | VIF_TEMPFILE);
}

namespace {
// The fixed version information of a file named as the version-info calls receive it.
bool VersionInfoFor(LPCSTR name, VS_FIXEDFILEINFO& info) {
  if (!name || !*name) return false;
  Machine& m = M();
  std::string n = name;
  bool bare = n.find_first_of("\\/:") == std::string::npos;
  std::string full;
  DWORD err;
  if (!NormalizePath(name, full, err)) return false;
  // Answered from the settings when named without a folder or in the system folder; a copy
  // elsewhere is read like any other file.
  if (EqualFold(BaseName(full), "ComCtl32.dll") &&
      (bare || EqualFold(ParentOf(full), SystemDir()))) {
    if (!m.comctlPresent) return false;
    std::memset(&info, 0, sizeof info);
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = info.dwProductVersionMS = m.comctlMS;
    info.dwFileVersionLS = info.dwProductVersionLS = m.comctlLS;
    info.dwFileOS = VOS__WINDOWS32;
    info.dwFileType = VFT_DLL;
    return true;
  }
  std::vector<std::string> candidates;
  if (bare) {
    // A bare name is tried in the program's folder, the current one, the system folder and the
    // Windows folder, in that order.
    candidates = {JoinPath(ParentOf(FullOf(m.modulePath)), n), JoinPath(m.cwd, n), JoinPath(SystemDir(), n),
                  JoinPath(WindowsDir(), n)};
  } else {
    candidates = {full};
  }
  for (auto& c : candidates) {
    Resolved r = Resolve(c.c_str());
    // The first file that exists and can be opened decides, even if it has no version information;
    // later folders are then not tried.
    if (r.ok && HostIsFile(r.host) && !OpenBlocked(r.full)) return VersionOf(r.host, info);
  }
  return false;
}
}  // namespace

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle) {
  if (handle) *handle = 0;
  VS_FIXEDFILEINFO info;
  if (!VersionInfoFor(name, info)) {
    SetError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  SetError(0);
  // The same size for every file, as MakeBlock stores nothing but the fixed information.
  return (DWORD)kBlockSize;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR name, DWORD, DWORD len, LPVOID data) {
  VS_FIXEDFILEINFO info;
  if (!data || !VersionInfoFor(name, info)) {
    SetError(data ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Checked after the lookup, so a file without version information reports that even when the
  // buffer is also too short.
  if (len < kBlockSize) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::string b = MakeBlock(info);
  std::memcpy(data, b.data(), b.size());
  SetError(0);
  return TRUE;
}

// Returns a pointer into the caller's block, not a copy, so the block must outlive its use. No
// block length is passed; the header and key are checked first, and the block must hold at least
// kBlockSize bytes.
BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub, LPVOID* out, PUINT len) {
  if (!block || !sub || !out || !len) return FALSE;
  const char* b = (const char*)block;
  uint16_t head[2];
  std::memcpy(head, b, sizeof head);
  if (head[0] < kBlockSize || head[1] != sizeof(VS_FIXEDFILEINFO)) return FALSE;
  const char* key = "VS_VERSION_INFO";
  for (size_t i = 0; key[i]; ++i)
    if (b[6 + 2 * i] != key[i] || b[7 + 2 * i] != 0) return FALSE;
  uint32_t sig;
  std::memcpy(&sig, b + kFixedOffset, 4);
  if (sig != VS_FFI_SIGNATURE) return FALSE;
  std::string s = sub;
  // Only the root is answered, as there are no string tables in these blocks.
  if (s != "\\" && !s.empty()) return FALSE;
  *out = (LPVOID)(b + kFixedOffset);
  *len = (UINT)sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
