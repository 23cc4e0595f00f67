// Libraries that the stub does not import but loads when it needs them.
#pragma once
#include <windows.h>

// Loads the library name from the system folder by its full path, so that no file of that
// name elsewhere on the search path (the downloads folder an installer runs from) stands in
// for it, and looks up the count functions named in procNames (the names one after another,
// each ending in its terminator) into procs, null for one that it lacks. Null when the path does
// not fit, the library cannot be loaded, or one of the first `required` functions is missing
// (the library is released again then).
HMODULE LoadSystemLibrary(const char* name, const char* procNames, FARPROC* procs, int count,
                          int required);

// Marks a table of the names that LoadSystemLibrary looks up. The Windows build keeps such
// tables in a section of their own, placed after the constants in the code section
// (stub/stub.ld), where the import names' section has no room for them.
#ifdef __MINGW32__
#define SYSTEM_PROC_NAMES __attribute__((section(".procnames")))
#else
#define SYSTEM_PROC_NAMES
#endif

// The function looked up as F.
template <typename F>
F ProcAs(FARPROC proc) {
  return (F)(void*)proc;
}
