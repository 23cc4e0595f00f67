// Files and folders of the simulated machine.
#include "kernel/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace hostwin;
using namespace hostwin::detail;

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty string for the
// records.
std::string Str(LPCSTR s) { return s ? std::string(s) : std::string(); }

std::string FullOf(LPCSTR s) {
  std::string full;
  DWORD err;
  if (!NormalizePath(s, full, err)) return "";
  return full;
}

// Records a call of the ordered file-operation list and sets the error.
BOOL Op(const char* call, LPCSTR a1, LPCSTR a2, BOOL flag, bool ok, DWORD err) {
  FileOp op;
  op.call = call;
  op.arg1 = Str(a1);
  op.arg2 = Str(a2);
  op.full1 = a1 ? FullOf(a1) : "";
  op.full2 = a2 ? FullOf(a2) : "";
  op.flag = flag;
  op.ok = ok;
  op.error = ok ? 0 : err;
  M().fileOps.push_back(op);
  // A success clears the error, except that ERROR_ALREADY_EXISTS passes through to the caller
  // while the record still shows 0.
  SetError(ok ? (err == ERROR_ALREADY_EXISTS ? err : 0) : err);
  return ok ? TRUE : FALSE;
}

// Two opens can coexist only if each one's share mode allows the other's access, so both
// directions are tested. If a handle is open for writing with FILE_SHARE_READ, a new reader must
// itself pass FILE_SHARE_WRITE, or the fw test reports a conflict.
bool ShareConflict(const std::string& host, DWORD access, DWORD share) {
  bool r = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool w = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  for (auto& kv : M().files) {
    const OpenFile& f = kv.second;
    // Comparing host paths makes different spellings of one file meet here.
    if (f.host != host) continue;
    bool fr = (f.access & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool fw = (f.access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    if ((r && !(f.share & FILE_SHARE_READ)) || (w && !(f.share & FILE_SHARE_WRITE)) ||
        (fr && !(share & FILE_SHARE_READ)) || (fw && !(share & FILE_SHARE_WRITE)))
      return true;
  }
  return false;
}

// A root has an empty parentHost and counts as having no parent.
bool ParentExists(const Resolved& r) { return !r.parentHost.empty() && HostIsDir(r.parentHost); }

// The pointer leads into the map and holds until CloseHandle erases the entry. Search handles are
// not found here.
OpenFile* FileOf(HANDLE h) {
  auto it = M().files.find((uintptr_t)h);
  return it == M().files.end() ? nullptr : &it->second;
}

FILETIME ToFileTime(time_t t) {
  // 11644473600 is the number of seconds from 1601 to 1970, and a second has ten million steps.
  // Host time 0 becomes 116444736000000000.
  uint64_t v = ((uint64_t)t + 11644473600ULL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)v;
  ft.dwHighDateTime = (DWORD)(v >> 32);
  return ft;
}

// A FILETIME's 100-nanosecond steps since 1601 as a host time.
timespec ToHostTime(const FILETIME& ft) {
  uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  timespec t;
  // The quotient is made signed before the subtraction, so a date before 1970 gives negative
  // seconds instead of wrapping. The remainder counts 100-nanosecond steps: 5 becomes 500
  // nanoseconds.
  t.tv_sec = (time_t)(v / 10000000ULL) - (time_t)11644473600LL;
  t.tv_nsec = (long)(v % 10000000ULL) * 100;
  return t;
}

// The handle's open file when it was opened with one of the access rights in access, else null
// with the error set.
OpenFile* FileWith(HANDLE h, DWORD access) {
  // The null test has to come before the access test, which reads the entry. GENERIC_ALL satisfies
  // any request.
  OpenFile* f = FileOf(h);
  if (!f) SetError(ERROR_INVALID_HANDLE);
  else if (!(f->access & (access | GENERIC_ALL))) SetError(ERROR_ACCESS_DENIED);
  else return f;
  return nullptr;
}

// Merges the stored bits with what the host reports. A file's read-only bit comes from its host
// write permission, a folder's from the stored value. A file with nothing stored reports the
// archive bit.
DWORD AttributesOf(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD a = 0;
  auto it = M().extraAttributes.find(host);
  bool explicitSet = it != M().extraAttributes.end();
  // These two bits are left out here because the code below sets them from their own sources.
  if (explicitSet) a = it->second & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  if (S_ISDIR(st.st_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
    if (explicitSet) a |= it->second & FILE_ATTRIBUTE_READONLY;
    return a & ~(DWORD)FILE_ATTRIBUTE_NORMAL;
  }
  if (!explicitSet) a = FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is valid only on its own. Stored NORMAL on a write-protected file gives
  // READONLY alone, and a file with no bits left gives NORMAL.
  if (a & ~(DWORD)FILE_ATTRIBUTE_NORMAL) a &= ~(DWORD)FILE_ATTRIBUTE_NORMAL;
  if (!a) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

// Counterpart of AttributesOf: a folder's read-only bit goes into the map and leaves the host
// permissions alone, while a file's goes into the host permissions. The entry must already exist,
// since its kind decides which way is taken.
void StoreAttributes(const std::string& host, DWORD attrs) {
  DWORD keep = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NORMAL);
  if (HostIsDir(host)) keep |= attrs & FILE_ATTRIBUTE_READONLY;
  M().extraAttributes[host] = keep;
  if (!HostIsDir(host)) HostSetReadOnly(host, (attrs & FILE_ATTRIBUTE_READONLY) != 0);
}

// Copies the bytes only, by way of memory; the callers carry the attributes over afterwards.
bool CopyHostFile(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!HostRead(from, bytes)) return false;
  return HostWrite(to, bytes);
}

}  // namespace

// The order of the checks decides which error a caller sees when several apply. The file isn't
// touched until open, and each way out adds one record.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD flags, HANDLE) {
  Machine& m = M();
  CreateFileCall rec;
  rec.path = Str(lpFileName);
  rec.access = access;
  rec.share = share;
  rec.disposition = disposition;
  rec.flagsAndAttributes = flags;
  // Records rec as filled in so far, which is why the full path is stored before the first
  // possible failure.
  auto fail = [&](DWORD e) {
    rec.ok = false;
    rec.error = e;
    m.createFileCalls.push_back(rec);
    SetError(e);
    return INVALID_HANDLE_VALUE;
  };
  Resolved r = Resolve(lpFileName);
  rec.fullPath = r.full;
  if (!r.ok) return fail(r.err);
  // The five dispositions are consecutive numbers, so a range test covers them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail(ERROR_INVALID_PARAMETER);
  // This must precede the next line, which would answer ERROR_ACCESS_DENIED for the same folder.
  if (disposition == CREATE_NEW && HostIsDir(r.host)) return fail(ERROR_FILE_EXISTS);
  if (r.name.empty() || HostIsDir(r.host)) return fail(ERROR_ACCESS_DENIED);
  if (!ParentExists(r)) return fail(ERROR_PATH_NOT_FOUND);
  if (OpenBlocked(r.full)) return fail(ERROR_ACCESS_DENIED);
  bool exists = HostIsFile(r.host);
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  // CREATE_ALWAYS and TRUNCATE_EXISTING count even when the file exists, OPEN_ALWAYS only when it
  // doesn't. A create fault therefore doesn't stop a plain read of an existing file.
  bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
                 disposition == TRUNCATE_EXISTING || (disposition == OPEN_ALWAYS && !exists);
  if ((creates || write) && CreateBlocked(r.full)) return fail(ERROR_ACCESS_DENIED);
  switch (disposition) {
    case CREATE_NEW:
      if (exists) return fail(ERROR_FILE_EXISTS);
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!exists) return fail(ERROR_FILE_NOT_FOUND);
      if (disposition == TRUNCATE_EXISTING && !write) return fail(ERROR_INVALID_PARAMETER);
      break;
    default: break;
  }
  // A read-only file can still be opened for reading; writing to it or emptying it is refused.
  if (exists && (write || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
      HostReadOnly(r.host))
    return fail(ERROR_ACCESS_DENIED);
  if (exists && ShareConflict(r.host, access, share)) return fail(ERROR_SHARING_VIOLATION);
  // Emptying a file is a write even when the caller asks for GENERIC_READ alone. If another reader
  // shares only reading, the first check can pass and this one still refuses.
  if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
      ShareConflict(r.host, GENERIC_WRITE, share))
    return fail(ERROR_SHARING_VIOLATION);

  // A new or emptied file is opened for reading and writing whatever the caller asked for, since
  // O_TRUNC needs write access. The caller's own rights are kept in the handle's entry, where
  // ReadFile and WriteFile test them.
  int oflags = write ? O_RDWR : O_RDONLY;
  if (!exists) oflags = O_RDWR | O_CREAT;
  if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING))
    oflags = O_RDWR | O_TRUNC;
  int fd = open(r.host.c_str(), oflags, 0644);
  if (fd < 0) return fail(ERROR_ACCESS_DENIED);
  // The attributes in the low 16 bits count only when the file is new or replaced; other opens
  // keep what is stored. Erasing first stops an earlier file's bits from carrying over.
  if (!exists || disposition == CREATE_ALWAYS) {
    DWORD attrs = flags & 0xFFFF;
    m.extraAttributes.erase(r.host);
    // Done after open, so a file created read-only can still be written through this handle: the
    // host checks permissions only when opening.
    if (attrs & ~(DWORD)FILE_ATTRIBUTE_NORMAL) StoreAttributes(r.host, attrs | FILE_ATTRIBUTE_ARCHIVE);
  }
  OpenFile f;
  f.fd = fd;
  f.host = r.host;
  f.full = r.full;
  f.access = access;
  f.share = share;
  f.deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  uintptr_t h = NewHandle();
  m.files[h] = f;
  rec.ok = true;
  m.createFileCalls.push_back(rec);
  // The call succeeds either way; the error value is how the caller learns that the file was
  // already there.
  bool announceExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetError(announceExisting ? ERROR_ALREADY_EXISTS : 0);
  return (HANDLE)h;
}

// The count is cleared before the checks, so a failure doesn't leave an old number behind. The
// overlapped argument is ignored, and reading goes on from the handle's current position.
BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED) {
  OpenFile* f = FileOf(h);
  if (read) *read = 0;
  if (!f) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!read || (n && !buf)) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(f->access & (GENERIC_READ | GENERIC_ALL))) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  // The host may deliver less than asked, so the loop goes on until n bytes or the end of the
  // file. Asking for 10 bytes with 4 left succeeds with 4, and the next call succeeds with 0.
  while (done < n) {
    ssize_t k = ::read(f->fd, (char*)buf + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      *read = done;
      SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (k == 0) break;
    done += (DWORD)k;
  }
  *read = done;
  SetError(0);
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED) {
  OpenFile* f = FileOf(h);
  if (written) *written = 0;
  if (!f) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!written || (n && !buf)) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(f->access & (GENERIC_WRITE | GENERIC_ALL))) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The fault strikes before any byte is written, and a write of zero bytes passes.
  if (n > 0 && WriteBlocked(f->full)) {
    SetError(ERROR_DISK_FULL);
    return FALSE;
  }
  DWORD done = 0;
  while (done < n) {
    ssize_t k = ::write(f->fd, (const char*)buf + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    // A result of 0 counts as a full disk too, since retrying it could loop without end. The bytes
    // already written are reported.
    if (k <= 0) {
      *written = done;
      SetError(ERROR_DISK_FULL);
      return FALSE;
    }
    done += (DWORD)k;
  }
  *written = done;
  SetError(0);
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE h, LONG dist, PLONG distHigh, DWORD method) {
  OpenFile* f = FileOf(h);
  if (!f) {
    SetError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With distHigh the two halves form one signed 64-bit distance; without it dist is
  // sign-extended. So -10 alone moves back ten bytes, but -10 with a high half of 0 means
  // 4294967286 forward.
  int64_t d = distHigh ? (int64_t)(((uint64_t)(uint32_t)*distHigh << 32) | (uint32_t)dist)
                       : (int64_t)dist;
  int64_t base = 0;
  if (method == FILE_CURRENT) base = lseek(f->fd, 0, SEEK_CUR);
  else if (method == FILE_END) base = lseek(f->fd, 0, SEEK_END);
  else if (method != FILE_BEGIN) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t pos = base + d;
  if (pos < 0) {
    SetError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without distHigh the result must fit in 32 bits, and 0xFFFFFFFF is excluded because it equals
  // INVALID_SET_FILE_POINTER.
  if (!distHigh && pos > 0xFFFFFFFELL) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // A position past the end is allowed; seeking there doesn't enlarge the file.
  lseek(f->fd, (off_t)pos, SEEK_SET);
  if (distHigh) *distHigh = (LONG)(pos >> 32);
  // With distHigh a valid low half can equal INVALID_SET_FILE_POINTER, so the cleared error is
  // what marks success.
  SetError(0);
  return (DWORD)pos;
}

// Knows only the handles that CreateFileA stored; search handles go to FindClose.
BOOL WINAPI CloseHandle(HANDLE h) {
  Machine& m = M();
  auto it = m.files.find((uintptr_t)h);
  if (it == m.files.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  close(it->second.fd);
  // Both values are copied because the erase below ends the iterator's life.
  std::string host = it->second.host;
  bool del = it->second.deleteOnClose;
  m.files.erase(it);
  // With this entry already erased, IsOpen looks at the other handles only, and the file stays
  // while one of them is open.
  if (del && !IsOpen(host)) unlink(host.c_str());
  return TRUE;
}

// The host's modification time is reported for all three, so a file's creation and access times
// equal its last write.
BOOL WINAPI GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  OpenFile* f = FileWith(h, GENERIC_READ);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) return FALSE;
  FILETIME t = ToFileTime(st.st_mtime);
  for (LPFILETIME out : {creation, access, write}) {
    if (out) *out = t;
  }
  SetError(0);
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access,
                        const FILETIME* write) {
  (void)creation;
  OpenFile* f = FileWith(h, GENERIC_WRITE);
  if (!f) return FALSE;
  timespec times[2];  // last access, last write
  // futimens expects the access time first and the modification time second.
  const FILETIME* given[2] = {access, write};
  for (int i = 0; i < 2; ++i) {
    // A null pointer or an all-zero time means "leave unchanged", which UTIME_OMIT tells the host.
    if (given[i] && (given[i]->dwLowDateTime | given[i]->dwHighDateTime) != 0) {
      times[i] = ToHostTime(*given[i]);
    } else {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
    }
  }
  if (futimens(f->fd, times) != 0) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetError(0);
  return TRUE;
}

// Every exit goes through Op, so failed copies are listed too. Checks on the source's path come
// before those on the target.
BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  const char* call = "CopyFileA";
  Resolved s = Resolve(from), d = Resolve(to);
  if (!s.ok) return Op(call, from, to, failIfExists, false, s.err);
  if (!d.ok) return Op(call, from, to, failIfExists, false, d.err);
  if (OpenBlocked(s.full)) return Op(call, from, to, failIfExists, false, ERROR_ACCESS_DENIED);
  // A folder as source gives access denied, a missing file in an existing folder gives file not
  // found, and a missing folder gives path not found.
  if (!HostIsFile(s.host))
    return Op(call, from, to, failIfExists, false,
              HostIsDir(s.host) ? ERROR_ACCESS_DENIED
                                : (ParentExists(s) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND));
  if (!ParentExists(d)) return Op(call, from, to, failIfExists, false, ERROR_PATH_NOT_FOUND);
  bool exists = HostIsFile(d.host);
  if (HostIsDir(d.host)) return Op(call, from, to, failIfExists, false, ERROR_ACCESS_DENIED);
  if (exists && failIfExists) return Op(call, from, to, failIfExists, false, ERROR_FILE_EXISTS);
  if (CreateBlocked(d.full) || (exists && HostReadOnly(d.host)))
    return Op(call, from, to, failIfExists, false, ERROR_ACCESS_DENIED);
  // The target is tested with a share mode of 0, so a handle that has it open for reading or
  // writing blocks the copy. The source tolerates other readers that share reading.
  if (ShareConflict(s.host, GENERIC_READ, FILE_SHARE_READ) ||
      (exists && ShareConflict(d.host, GENERIC_WRITE, 0)))
    return Op(call, from, to, failIfExists, false, ERROR_SHARING_VIOLATION);
  // Copying a file onto itself stops here, before its contents are rewritten.
  if (s.host == d.host) return Op(call, from, to, failIfExists, false, ERROR_SHARING_VIOLATION);
  if (!CopyHostFile(s.host, d.host)) return Op(call, from, to, failIfExists, false, ERROR_ACCESS_DENIED);
  // Attributes are set after the bytes are written, because a read-only source makes the target
  // read-only as well.
  DWORD attrs = AttributesOf(s.host);
  M().extraAttributes.erase(d.host);
  StoreAttributes(d.host, attrs);
  return Op(call, from, to, failIfExists, true, 0);
}

// Works on files and folders and doesn't overwrite: an existing target is an error unless it is
// the source itself under another spelling.
BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) {
  const char* call = "MoveFileA";
  Resolved s = Resolve(from), d = Resolve(to);
  if (!s.ok) return Op(call, from, to, FALSE, false, s.err);
  if (!d.ok) return Op(call, from, to, FALSE, false, d.err);
  bool srcDir = HostIsDir(s.host);
  if (!srcDir && !HostIsFile(s.host))
    return Op(call, from, to, FALSE, false, ParentExists(s) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  if (s.name.empty()) return Op(call, from, to, FALSE, false, ERROR_ACCESS_DENIED);
  if (!ParentExists(d)) return Op(call, from, to, FALSE, false, ERROR_PATH_NOT_FOUND);
  // A change of letter case only is a rename onto the same entry.
  bool sameEntry = s.host == d.host;
  if (!sameEntry && (HostIsFile(d.host) || HostIsDir(d.host)))
    return Op(call, from, to, FALSE, false, ERROR_ALREADY_EXISTS);
  if (CreateBlocked(d.full)) return Op(call, from, to, FALSE, false, ERROR_ACCESS_DENIED);
  if (DeleteBlocked(s.host)) return Op(call, from, to, FALSE, false, ERROR_SHARING_VIOLATION);
  if (srcDir) {
    // The added backslashes make the prefix test stop at whole names. Moving "C:\AB" is refused
    // when the current folder is "C:\AB" or "C:\AB\X", but not when it is "C:\ABC".
    std::string fs = Fold(s.full) + "\\", fc = Fold(M().cwd) + "\\";
    if (fc.compare(0, fs.size(), fs) == 0) return Op(call, from, to, FALSE, false, ERROR_SHARING_VIOLATION);
  }
  // For a change of letter case d.host is the existing entry, so renaming to it would change
  // nothing; the target is built from the name instead.
  std::string target = sameEntry ? d.parentHost + "/" + d.name : d.host;
  if (rename(s.host.c_str(), target.c_str()) != 0) {
    // Drives can lie on different host file systems, where rename fails with EXDEV. A file is then
    // copied and its source removed last, so a failed copy leaves it intact. A folder is not
    // copied.
    if (errno != EXDEV || srcDir) return Op(call, from, to, FALSE, false, srcDir ? ERROR_NOT_SAME_DEVICE : ERROR_ACCESS_DENIED);
    DWORD attrs = AttributesOf(s.host);
    if (!CopyHostFile(s.host, target)) return Op(call, from, to, FALSE, false, ERROR_ACCESS_DENIED);
    StoreAttributes(target, attrs);
    HostRemoveTree(s.host);
  }
  // Stored attributes are keyed by host path and have to follow the file. The value is taken out
  // before the erase, which also works when source and target are the same key.
  auto it = M().extraAttributes.find(s.host);
  if (it != M().extraAttributes.end()) {
    DWORD a = it->second;
    M().extraAttributes.erase(it);
    M().extraAttributes[target] = a;
  }
  return Op(call, from, to, FALSE, true, 0);
}

BOOL WINAPI DeleteFileA(LPCSTR path) {
  const char* call = "DeleteFileA";
  Resolved r = Resolve(path);
  if (!r.ok) return Op(call, path, nullptr, FALSE, false, r.err);
  if (HostIsDir(r.host)) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  if (!HostIsFile(r.host))
    return Op(call, path, nullptr, FALSE, false, ParentExists(r) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  // The host decides on unlink by the folder's permissions, not the file's, so a read-only file
  // has to be refused here.
  if (HostReadOnly(r.host))
    return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  if (DeleteBlocked(r.host)) return Op(call, path, nullptr, FALSE, false, ERROR_SHARING_VIOLATION);
  if (unlink(r.host.c_str()) != 0) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  // Otherwise a later file at the same path would inherit these bits.
  M().extraAttributes.erase(r.host);
  return Op(call, path, nullptr, FALSE, true, 0);
}

// Not entered in the file-operation list, and a success leaves the last error as it was.
DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  Resolved r = Resolve(path);
  if (!r.ok) {
    SetError(r.err);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = AttributesOf(r.host);
  if (a == INVALID_FILE_ATTRIBUTES) SetError(ParentExists(r) || r.name.empty() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  return a;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  const char* call = "CreateDirectoryA";
  Resolved r = Resolve(path);
  if (!r.ok) return Op(call, path, nullptr, FALSE, false, r.err);
  // MAX_PATH is 260, so a folder path may have up to 248 characters, which leaves room for an 8.3
  // name inside it.
  if (r.full.size() > MAX_PATH - 12) return Op(call, path, nullptr, FALSE, false, ERROR_FILENAME_EXCED_RANGE);
  if (r.name.empty() || HostIsDir(r.host) || HostIsFile(r.host))
    return Op(call, path, nullptr, FALSE, false, ERROR_ALREADY_EXISTS);
  if (!ParentExists(r)) return Op(call, path, nullptr, FALSE, false, ERROR_PATH_NOT_FOUND);
  if (CreateBlocked(r.full)) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  if (mkdir(r.host.c_str(), 0755) != 0) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  return Op(call, path, nullptr, FALSE, true, 0);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
  const char* call = "RemoveDirectoryA";
  Resolved r = Resolve(path);
  if (!r.ok) return Op(call, path, nullptr, FALSE, false, r.err);
  if (HostIsFile(r.host)) return Op(call, path, nullptr, FALSE, false, ERROR_DIRECTORY);
  if (!HostIsDir(r.host))
    return Op(call, path, nullptr, FALSE, false, ParentExists(r) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  // A root has no name and can't be removed.
  if (r.name.empty()) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  if (!HostList(r.host).empty()) return Op(call, path, nullptr, FALSE, false, ERROR_DIR_NOT_EMPTY);
  // The process holds its current directory open, as Wine and Windows do.
  if (EqualFold(r.full, M().cwd)) return Op(call, path, nullptr, FALSE, false, ERROR_SHARING_VIOLATION);
  if (HostReadOnly(r.host)) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  if (rmdir(r.host.c_str()) != 0) return Op(call, path, nullptr, FALSE, false, ERROR_ACCESS_DENIED);
  M().extraAttributes.erase(r.host);
  return Op(call, path, nullptr, FALSE, true, 0);
}

// ---- Finding files ----

namespace {
// Compares exactly, so callers fold both sides first. A run of stars counts as one, and the rest
// of the pattern is tried at each remaining position: "A*C" against "ABBC" tries "BBC", then "BC",
// then "C", which matches.
bool Wild(const char* p, const char* s) {
  for (;; ++p, ++s) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      for (; *s; ++s)
        if (Wild(p, s)) return true;
      return Wild(p, s);
    }
    // When the pattern ends the name must end too. The next test makes "?" need a real character.
    if (!*p) return !*s;
    if (!*s) return false;
    if (*p != '?' && *p != *s) return false;
  }
}

bool MatchPattern(const std::string& pattern, const std::string& name) {
  std::string p = Fold(pattern), n = Fold(name);
  // "*.*" means all names, including those without a dot.
  if (p == "*.*") p = "*";
  // "name.*" also matches "name" without an extension, as Windows does.
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && n.find('.') == std::string::npos &&
      Wild(p.substr(0, p.size() - 2).c_str(), n.c_str()))
    return true;
  return Wild(p.c_str(), n.c_str());
}

// A valid 8.3 name: a base of 1 to 8 characters and at most one dot, followed by at most 3,
// with none of the characters that short names exclude.
bool IsShortName(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == 0 || name.find_first_of(" +,;=[]", 0) != std::string::npos) return false;
  if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
  // A name may end in its dot, since an extension of length 0 passes.
  return dot <= 8 && name.size() - dot - 1 <= 3 && name.find('.', dot + 1) == std::string::npos;
}

// The short name of a name that is not a valid 8.3 name, in the shape Wine gives it: up to four
// characters of the base in capitals, '~' up to five, three characters from a hash of the whole
// name, then a dot and up to three characters of the last extension. "" for a valid 8.3 name.
std::string ShortNameOf(const std::string& name) {
  if (name == "." || name == ".." || IsShortName(name)) return "";
  auto dosChar = [](char c) { return std::strchr(" +,;=[].", c) ? '_' : c; };
  size_t ext = name.rfind('.');
  // A leading dot doesn't start an extension, so ".profile" is treated as all base.
  if (ext == 0 || ext == std::string::npos) ext = name.size();
  std::string base = Fold(name.substr(0, std::min<size_t>(ext, 4)));
  for (char& c : base) c = dosChar(c);
  uint32_t hash = 2166136261u;
  // The folded name is hashed, so letter case doesn't change the short name.
  for (char c : Fold(name)) hash = (hash ^ (BYTE)c) * 16777619u;
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  // The base has at most four characters, so at least one "~" follows. With the three digits the
  // part before the dot is exactly eight long: "Long file.html" gives "LONG~", three digits and
  // ".HTM".
  std::string out = base + std::string(5 - base.size(), '~');
  // Takes the low 15 bits of the hash in groups of five, each picking one of the 32 digits.
  for (int shift = 10; shift >= 0; shift -= 5) out += digits[(hash >> shift) & 31];
  if (ext + 1 < name.size()) {
    std::string tail = Fold(name.substr(ext + 1, 3));
    for (char& c : tail) c = dosChar(c);
    out += "." + tail;
  }
  return out;
}

// If stat fails, everything but the names stays zero. Folders report a size of 0.
WIN32_FIND_DATAA Entry(const std::string& host, const std::string& name) {
  WIN32_FIND_DATAA d;
  std::memset(&d, 0, sizeof d);
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    d.dwFileAttributes = AttributesOf(host);
    d.ftCreationTime = d.ftLastAccessTime = d.ftLastWriteTime = ToFileTime(st.st_mtime);
    if (!S_ISDIR(st.st_mode)) {
      d.nFileSizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
      d.nFileSizeLow = (DWORD)st.st_size;
    }
  }
  // A name too long for the field is cut, and the result still ends in a zero.
  std::snprintf(d.cFileName, sizeof d.cFileName, "%s", name.c_str());
  std::snprintf(d.cAlternateFileName, sizeof d.cAlternateFileName, "%s", ShortNameOf(name).c_str());
  return d;
}
}  // namespace

// Collects the matches at once and keeps them under the handle, so files created or deleted during
// the search don't alter the list.
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string full;
  DWORD err;
  if (!NormalizePath(pattern, full, err)) {
    SetError(err);
    return INVALID_HANDLE_VALUE;
  }
  PathParts p = SplitFull(full);
  if (p.names.empty()) {
    SetError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only the last part of the path is a pattern; the parts before it must name an existing folder.
  std::string last = p.names.back();
  p.names.pop_back();
  std::string dirFull = JoinFull(p);
  Resolved dir = Resolve(dirFull.c_str());
  if (!dir.ok || !HostIsDir(dir.host)) {
    SetError(dir.ok ? ERROR_PATH_NOT_FOUND : dir.err);
    return INVALID_HANDLE_VALUE;
  }
  FindState fs;
  // A root has no "." and ".." entries.
  if (!p.names.empty()) {
    if (MatchPattern(last, ".")) fs.entries.push_back(Entry(dir.host, "."));
    if (MatchPattern(last, "..")) fs.entries.push_back(Entry(dir.host + "/..", ".."));
  }
  // A name also matches through its generated short name, so a pattern can find a file whose long
  // name doesn't fit it.
  for (auto& n : HostList(dir.host))
    if (MatchPattern(last, n) || (!ShortNameOf(n).empty() && MatchPattern(last, ShortNameOf(n))))
      fs.entries.push_back(Entry(dir.host + "/" + n, n));
  if (fs.entries.empty()) {
    SetError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = fs.entries[0];
  // The first entry has just been handed out, so FindNextFileA starts at the second.
  fs.next = 1;
  uintptr_t h = NewHandle();
  M().finds[h] = fs;
  SetError(0);
  return (HANDLE)h;
}

BOOL WINAPI FindNextFileA(HANDLE h, LPWIN32_FIND_DATAA data) {
  auto it = M().finds.find((uintptr_t)h);
  if (it == M().finds.end() || !data) {
    SetError(it == M().finds.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FindState& fs = it->second;
  // Reaching the end is reported as an error but doesn't close the handle; FindClose is still
  // needed.
  if (fs.next >= fs.entries.size()) {
    SetError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = fs.entries[fs.next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE h) {
  if (!M().finds.erase((uintptr_t)h)) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ---- Folders ----

namespace {
// On success returns the length without the closing zero; otherwise leaves the buffer alone and
// returns the size needed with it. "C:\WINDOWS" has 10 characters: a size of 11 returns 10, a size
// of 10 returns 11. A result below the size passed thus means success.
DWORD CopyOut(const std::string& s, LPSTR buf, DWORD size) {
  if (!buf || size < s.size() + 1) return (DWORD)s.size() + 1;
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return (DWORD)s.size();
}
}  // namespace

DWORD WINAPI GetTempPathA(DWORD n, LPSTR buf) {
  std::string t = M().tempDir;
  // The result ends in a backslash, so callers can append a file name directly. A root already has
  // one.
  if (t.empty() || t.back() != '\\') t += "\\";
  return CopyOut(t, buf, n);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buf, UINT n) { return CopyOut(WindowsDir(), buf, n); }
UINT WINAPI GetSystemDirectoryA(LPSTR buf, UINT n) { return CopyOut(SystemDir(), buf, n); }

// Recorded with the file operations. The current folder changes only after the target has proved
// to be an existing folder.
BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
  const char* call = "SetCurrentDirectoryA";
  Resolved r = Resolve(path);
  if (!r.ok) return Op(call, path, nullptr, FALSE, false, r.err);
  if (HostIsFile(r.host)) return Op(call, path, nullptr, FALSE, false, ERROR_DIRECTORY);
  if (!HostIsDir(r.host)) return Op(call, path, nullptr, FALSE, false, ERROR_FILE_NOT_FOUND);
  // The stored spelling is the one given; the host lookup finds the entries again.
  M().cwd = r.full;
  return Op(call, path, nullptr, FALSE, true, 0);
}

// Works on the text of the path and doesn't ask whether the file exists.
DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD n, LPSTR buf, LPSTR* filePart) {
  std::string full;
  DWORD err;
  if (filePart) *filePart = nullptr;
  if (!NormalizePath(name, full, err)) {
    SetError(err);
    return 0;
  }
  DWORD r = CopyOut(full, buf, n);
  // Equal lengths mean the path was copied. If the buffer was too small, filePart stays null, as
  // it does for a path ending in a backslash.
  if (r == full.size() && filePart && full.back() != '\\') {
    // The file name is the tail of the path: for "C:\TEMP\a.txt", 13 minus 5 puts the pointer at
    // buf + 8.
    std::string base = BaseName(full);
    *filePart = base.empty() ? nullptr : buf + (full.size() - base.size());
  }
  return r;
}
