// The LZ expander, loaded from lz32.dll in the system folder by its full path.
#include "core/lz_service.h"

#include <lzexpand.h>

#include "core/system_library.h"

namespace lz {
namespace {

typedef INT(WINAPI* OpenFileFn)(LPSTR, LPOFSTRUCT, WORD);
typedef LONG(WINAPI* CopyFn)(INT, INT);
typedef void(WINAPI* CloseFn)(INT);

struct Expander {
  HMODULE library;
  OpenFileFn openFile;
  CopyFn copy;
  CloseFn close;
};

Expander g_expander = {nullptr, nullptr, nullptr, nullptr};

bool Load() {
  if (g_expander.library != nullptr) return true;
  HMODULE library = LoadSystemLibrary("lz32.dll");
  if (library == nullptr) return false;
  Expander loaded = {
      library,
      (OpenFileFn)(void*)GetProcAddress(library, "LZOpenFileA"),
      (CopyFn)(void*)GetProcAddress(library, "LZCopy"),
      (CloseFn)(void*)GetProcAddress(library, "LZClose"),
  };
  if (!loaded.openFile || !loaded.copy || !loaded.close) {
    FreeLibrary(library);
    return false;
  }
  g_expander = loaded;
  return true;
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
  INT from = g_expander.openFile(source, &opened, OF_READ | OF_SHARE_DENY_WRITE);
  if (from < 0) return VIF_CANNOTREADSRC;
  HANDLE to = CreateFileA(dest, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    g_expander.close(from);
    return VIF_CANNOTCREATE;
  }
  LONG copied = g_expander.copy(from, (INT)(INT_PTR)to);
  g_expander.close(from);
  // A file whose last bytes cannot be written out is not complete either.
  bool closed = CloseHandle(to) != FALSE;
  DWORD failure = copied < 0 ? CopyFailure(copied) : closed ? 0 : VIF_OUTOFSPACE;
  // The file is this call's own, made just now: what there is of it goes.
  if (failure != 0) DeleteFileA(dest);
  return failure;
}

void Release() {
  if (g_expander.library != nullptr) FreeLibrary(g_expander.library);
  Expander none = {nullptr, nullptr, nullptr, nullptr};
  g_expander = none;
}

}  // namespace lz
