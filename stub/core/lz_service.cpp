// The LZ expander, loaded from lz32.dll in the system folder by its full path.
#include "core/lz_service.h"

#include <lzexpand.h>

#include "core/system_library.h"

namespace lz {
namespace {

typedef INT(WINAPI* OpenFileFn)(LPSTR, LPOFSTRUCT, WORD);
typedef LONG(WINAPI* CopyFn)(INT, INT);
typedef void(WINAPI* CloseFn)(INT);

// The expander's functions, in the order of kProcNames.
enum Proc { kOpenFile, kCopy, kClose, kProcCount };
SYSTEM_PROC_NAMES const char kProcNames[] = "LZOpenFileA\0LZCopy\0LZClose";

HMODULE g_library = nullptr;
FARPROC g_procs[kProcCount];

bool Load() {
  if (g_library == nullptr) {
    g_library = LoadSystemLibrary("lz32.dll", kProcNames, g_procs, kProcCount, kProcCount);
  }
  return g_library != nullptr;
}

// The version service's reading of an LZCopy error.
DWORD CopyFailure(LONG error) {
  switch (error) {
    case LZERROR_BADOUTHANDLE:
    case LZERROR_WRITE:
      return VIF_OUTOFSPACE;
    case LZERROR_GLOBALLOC:
    case LZERROR_GLOBLOCK:
      return VIF_OUTOFMEMORY;
    default:
      return VIF_CANNOTREADSRC;
  }
}

}  // namespace

DWORD ExpandToNewFile(char* source, const char* dest) {
  if (!Load()) return VIF_CANNOTLOADLZ32;
  OFSTRUCT opened;
  INT from =
      ProcAs<OpenFileFn>(g_procs[kOpenFile])(source, &opened, OF_READ | OF_SHARE_DENY_WRITE);
  if (from < 0) return VIF_CANNOTREADSRC;
  HANDLE to = CreateFileA(dest, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    ProcAs<CloseFn>(g_procs[kClose])(from);
    return VIF_CANNOTCREATE;
  }
  LONG copied = ProcAs<CopyFn>(g_procs[kCopy])(from, (INT)(INT_PTR)to);
  ProcAs<CloseFn>(g_procs[kClose])(from);
  // A file whose last bytes cannot be written out is not complete either.
  bool closed = CloseHandle(to) != FALSE;
  DWORD failure = copied < 0 ? CopyFailure(copied) : closed ? 0 : VIF_OUTOFSPACE;
  // The file is this call's own, made just now: what there is of it goes.
  if (failure != 0) DeleteFileA(dest);
  return failure;
}

void Release() {
  if (g_library != nullptr) FreeLibrary(g_library);
  g_library = nullptr;
}

}  // namespace lz
