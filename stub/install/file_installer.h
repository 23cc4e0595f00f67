// Translation of the version service's results into the installer's messages.
#pragma once
#include <windows.h>

// String-table id of the first failure that the result of VerInstallFileA reports, in the
// order in which they are tested; 0 when the file counts as installed.
int InstallFailureText(DWORD installResult);
