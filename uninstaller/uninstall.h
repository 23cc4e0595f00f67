// The uninstaller's whole run, WinMain-shaped so that tests run it over hostwin. It takes the
// uninstall log from GetCommandLineA and returns the exit code: 0 when everything went (or the
// user declined), 1 when the log is missing or is none, 2 when something stayed.
#pragma once
#include <windows.h>

int WINAPI UninstallMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
