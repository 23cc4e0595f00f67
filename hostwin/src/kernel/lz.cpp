// The LZ expander: a file opened for reading is expanded whole at once, as the version service
// expands its sources, and LZCopy writes what is left of it to an open file.
#include <lzexpand.h>

#include <cstring>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace {
// As Wine: sixteen handles from 0x400 up.
const INT kFirstLzHandle = 0x400;
const INT kLzHandles = 16;
}  // namespace

INT WINAPI LZOpenFileA(LPSTR name, LPOFSTRUCT opened, WORD mode) {
  Machine& m = M();
  if (opened) std::memset(opened, 0, sizeof *opened);
  std::string full, raw;
  DWORD err = 0;
  if ((mode & 3) != OF_READ || !name || !NormalizePath(name, full, err) ||
      !MachineReadFile(full, raw, err)) {
    if (opened) opened->nErrCode = (WORD)(err ? err : ERROR_FILE_NOT_FOUND);
    return LZERROR_BADINHANDLE;
  }
  INT handle = kFirstLzHandle;
  while (handle < kFirstLzHandle + kLzHandles && m.lzFiles.count(handle)) ++handle;
  if (handle == kFirstLzHandle + kLzHandles) return LZERROR_GLOBALLOC;
  LzFile& file = m.lzFiles[handle];
  // As the version service: what does not start with a whole header is taken as it stands.
  if (!ExpandSzdd(raw, file.bytes)) file.bytes = raw;
  if (opened) {
    opened->cBytes = (BYTE)sizeof *opened;
    size_t n = full.size() < OFS_MAXPATHNAME - 1 ? full.size() : OFS_MAXPATHNAME - 1;
    std::memcpy(opened->szPathName, full.data(), n);
  }
  SetError(0);
  return handle;
}

LONG WINAPI LZCopy(INT source, INT dest) {
  auto it = M().lzFiles.find(source);
  if (it == M().lzFiles.end()) return LZERROR_BADINHANDLE;
  LzFile& file = it->second;
  DWORD size = (DWORD)(file.bytes.size() - file.next);
  DWORD written = 0;
  if (!WriteFile((HANDLE)(uintptr_t)dest, file.bytes.data() + file.next, size, &written, nullptr) ||
      written != size)
    return LZERROR_WRITE;
  file.next = file.bytes.size();
  return (LONG)size;
}

void WINAPI LZClose(INT handle) {
  if (M().lzFiles.erase(handle) == 0) CloseHandle((HANDLE)(uintptr_t)handle);
}
