// Libraries that the stub does not import but loads when it needs them.
#pragma once
#include <windows.h>

// Loads the library name from the system folder by its full path, so that no file of that
// name elsewhere on the search path (the downloads folder an installer runs from) stands in
// for it. Null when the path does not fit or the library cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);
