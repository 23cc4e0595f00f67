// The uninstaller's whole run, WinMain-shaped so that tests run it over hostwin. It takes the
// uninstall log and the options from GetCommandLineA and returns the exit code of
// format/exit_codes.h: 0 when everything went, 1 when the user declined, 2 when something
// stayed, or when the log, the log file or an option cannot be taken.
#pragma once
#include <windows.h>

int WINAPI UninstallMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
