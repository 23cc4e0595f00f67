// The system's version-installation service. The Windows build loads it from the system
// folder by its full path at first use, so no copy of the library elsewhere on the search path
// can stand in for it.
#pragma once
#include <windows.h>

namespace version {

// The service's functions, each as the Win32 function of its name takes its arguments.
struct Service {
  DWORD(WINAPI* findFile)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPSTR, PUINT, LPSTR, PUINT);
  DWORD(WINAPI* installFile)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPSTR, PUINT);
  DWORD(WINAPI* getInfoSize)(LPCSTR, LPDWORD);
  BOOL(WINAPI* getInfo)(LPCSTR, DWORD, DWORD, LPVOID);
  BOOL(WINAPI* queryValue)(LPCVOID, LPCSTR, LPVOID*, PUINT);
};

// The service, loaded at the first call; null when it cannot be loaded.
const Service* Load();

// Releases the library, when it was loaded; the next call loads it again.
void Release();

}  // namespace version
