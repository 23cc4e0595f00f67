// Installing one payload member through the version service, and the translation of the
// service's results into the installer's messages.
#pragma once
#include <windows.h>

#include "core/context.h"

// How InstallFile places a member file.
enum InstallKind {
  TempCopy = 0,     // expanded within the temporary folder under the given name
  AppFile = 1,      // into the destination folder, replacing any file of that name
  SharedFile = 2,   // into the folder that the version service chooses for shared files
  WindowsFile = 3,  // into the Windows folder, replacing any file of that name
};

// Installs member file memberIndex of the context's run as fileName according to kind. Returns
// 0 on success or the string-table id of the reason; a fileName that is not a plain name
// (text::IsPlainName) is refused, except for TempCopy. AppFile and WindowsFile are installed
// under a name that nothing in the folder has (the member number when it is free) and then
// renamed, except that under /S an application file whose name is new in the folder is made
// under that name at once; no file but fileName's old copy is replaced, and no copy under that
// name stays after a failure. Leaves the current directory at the destination folder when it
// deleted a temporary copy or renamed.
int InstallFile(InstallContext* context, int memberIndex, const char* fileName, InstallKind kind);

// *found = what the file system lists for path; false when it lists nothing.
bool FindFile(const char* path, WIN32_FIND_DATAA* found);

// dir (a path buffer) = the Windows folder; false, with dir empty, when it cannot be had whole.
bool GetWindowsFolder(char* dir);

// String-table id of the first failure that the result of VerInstallFileA reports, in the
// order in which they are tested; 0 when the file counts as installed.
int InstallFailureText(DWORD installResult);
