// ravdemo.dll: the demo's shared library, installed into the system folder.
#include <windows.h>

extern "C" __declspec(dllexport) const char* WINAPI RavdemoGreeting() {
  return "Hello from the shared library ravdemo.dll 1.0";
}

extern "C" BOOL WINAPI RavdemoEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
