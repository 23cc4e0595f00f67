// The running program's path and the libraries that can be loaded from the system folder:
// version.dll and lz32.dll (each when its file is there) and advapi32.dll (always there, as on
// Windows).
#include <hostwin/ver.h>
#include <lzexpand.h>

#include <cstring>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace {
const uintptr_t kVersionModule = 0x77C00000;
const uintptr_t kAdvapiModule = 0x77DD0000;
const uintptr_t kLzModule = 0x77E00000;
const uintptr_t kMainModule = 0x00400000;

// Through void(*)(), the cast that C++ allows between function pointer types without a warning.
template <typename F>
FARPROC Proc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}
}  // namespace

LPSTR WINAPI GetCommandLineA(void) {
  // One buffer, as Windows keeps; it changes only when the test sets another line.
  static std::string line;
  std::string now = M().commandLine ? *M().commandLine : "\"" + M().modulePath + "\"";
  if (now != line) line = now;
  return &line[0];
}

DWORD WINAPI GetModuleFileNameA(HMODULE h, LPSTR buf, DWORD n) {
  std::string path;
  if (!h || (uintptr_t)h == kMainModule) path = M().modulePath;
  else if ((uintptr_t)h == kVersionModule && M().libraryRefs > 0) path = SystemDir() + "\\version.dll";
  else if ((uintptr_t)h == kAdvapiModule && M().advapiRefs > 0) path = SystemDir() + "\\advapi32.dll";
  else if ((uintptr_t)h == kLzModule && M().lzRefs > 0) path = SystemDir() + "\\lz32.dll";
  else {
    SetError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buf || !n) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As Wine: a path that does not fit with its terminator fills the buffer unterminated.
  if (path.size() + 1 > n) {
    std::memcpy(buf, path.data(), n);
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return n;
  }
  std::memcpy(buf, path.c_str(), path.size() + 1);
  SetError(0);
  return (DWORD)path.size();
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  Machine& m = M();
  m.loadLibraryCalls.push_back(name ? name : "");
  std::string full;
  DWORD err;
  if (!name || !NormalizePath(name, full, err)) {
    SetError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Only a name with a folder is taken as a path; a bare name would go through a search.
  bool hasFolder = std::strchr(name, '\\') || std::strchr(name, '/') || std::strchr(name, ':');
  std::string f = Fold(full);
  for (auto& bad : m.loadLibFaults)
    if (bad == f) {
      SetError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  if (hasFolder && f == Fold(SystemDir() + "\\advapi32.dll")) {
    ++m.advapiRefs;
    SetError(0);
    return (HMODULE)kAdvapiModule;
  }
  Resolved r = Resolve(full.c_str());
  if (hasFolder && f == Fold(SystemDir() + "\\lz32.dll") && r.ok && HostIsFile(r.host)) {
    ++m.lzRefs;
    SetError(0);
    return (HMODULE)kLzModule;
  }
  if (!hasFolder || f != Fold(SystemDir() + "\\version.dll") || !r.ok || !HostIsFile(r.host)) {
    SetError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++m.libraryRefs;
  SetError(0);
  return (HMODULE)kVersionModule;
}

FARPROC WINAPI GetProcAddress(HMODULE h, LPCSTR name) {
  if ((uintptr_t)h == kAdvapiModule && M().advapiRefs > 0 && name && !IS_INTRESOURCE(name)) {
    if (FARPROC proc = AdvapiProc(name)) return proc;
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if ((uintptr_t)h == kLzModule && M().lzRefs > 0 && name && !IS_INTRESOURCE(name)) {
    if (!std::strcmp(name, "LZOpenFileA")) return Proc(&LZOpenFileA);
    if (!std::strcmp(name, "LZCopy")) return Proc(&LZCopy);
    if (!std::strcmp(name, "LZClose")) return Proc(&LZClose);
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if ((uintptr_t)h != kVersionModule || M().libraryRefs <= 0 || !name || IS_INTRESOURCE(name)) {
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  struct Entry {
    const char* name;
    FARPROC proc;
  };
  static const Entry table[] = {
      {"VerFindFileA", Proc(&VerFindFileA)},
      {"VerInstallFileA", Proc(&VerInstallFileA)},
      {"GetFileVersionInfoSizeA", Proc(&GetFileVersionInfoSizeA)},
      {"GetFileVersionInfoA", Proc(&GetFileVersionInfoA)},
      {"VerQueryValueA", Proc(&VerQueryValueA)},
  };
  for (const Entry& e : table)
    if (!std::strcmp(e.name, name)) return e.proc;
  SetError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE h) {
  if ((uintptr_t)h == kAdvapiModule && M().advapiRefs > 0) {
    --M().advapiRefs;
    return TRUE;
  }
  if ((uintptr_t)h == kLzModule && M().lzRefs > 0) {
    --M().lzRefs;
    return TRUE;
  }
  if ((uintptr_t)h != kVersionModule || M().libraryRefs <= 0) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --M().libraryRefs;
  return TRUE;
}
