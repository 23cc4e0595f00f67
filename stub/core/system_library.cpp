/*
 * Loads a library by full path and fills procs in step with a packed name list; the caller frees
 * the returned handle.
 */
#include "core/system_library.h"

#include "core/text.h"

HMODULE LoadSystemLibrary(const char* name, const char* procNames, FARPROC* procs, int count,
                          int required) {
  // A path that LoadLibraryA takes: MAX_PATH characters with the terminator.
  char path[kPathSize];
  UINT n = GetSystemDirectoryA(path, kPathSize);
  // A buffer that is too small makes GetSystemDirectoryA return the size needed.
  if (n == 0 || n >= (UINT)kPathSize) return nullptr;
  path[n] = 0;
  if (!text::AppendBackslash(path) || !text::AppendPath(path, name)) return nullptr;
  HMODULE library = LoadLibraryA(path);
  if (library == nullptr) return nullptr;
  bool found = true;
  for (int i = 0; i < count; ++i) {
    procs[i] = GetProcAddress(library, procNames);
    if (i < required && procs[i] == nullptr) found = false;
    // Steps over the terminator too: "LZCopy" advances 7 bytes.
    procNames += text::Length(procNames) + 1;
  }
  if (found) return library;
  FreeLibrary(library);
  return nullptr;
}
