#include "core/system_library.h"

#include "core/text.h"

HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  path[n] = 0;
  if (!text::EndsWithBackslash(path) && !text::Append(path, sizeof path, "\\")) return nullptr;
  if (!text::Append(path, sizeof path, name)) return nullptr;
  return LoadLibraryA(path);
}
