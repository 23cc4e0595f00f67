// The uninstaller's entry point, in place of a C runtime's.
#include "uninstall.h"

extern "C" void WINAPI UninstallStart() {
  ExitProcess(static_cast<UINT>(UninstallMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL)));
}
