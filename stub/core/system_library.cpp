#include "core/system_library.h"

#include "core/text.h"

HMODULE LoadSystemLibrary(const char* name, const char* procNames, FARPROC* procs, int count,
                          int required) {
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  path[n] = 0;
  if (!text::AppendBackslash(path, sizeof path)) return nullptr;
  if (!text::Append(path, sizeof path, name)) return nullptr;
  HMODULE library = LoadLibraryA(path);
  if (library == nullptr) return nullptr;
  bool found = true;
  for (int i = 0; i < count; ++i) {
    procs[i] = GetProcAddress(library, procNames);
    if (i < required && procs[i] == nullptr) found = false;
    procNames += text::Length(procNames) + 1;
  }
  if (found) return library;
  FreeLibrary(library);
  return nullptr;
}
