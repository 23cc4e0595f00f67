// The system's version-installation service. The Windows build loads it from the system
// folder by its full path at first use, so no copy of the library elsewhere on the search path
// can stand in for it; every function reports failure when it cannot be loaded.
#pragma once
#include <windows.h>

namespace version {

DWORD FindFile(DWORD flags, LPCSTR fileName, LPCSTR winDir, LPCSTR appDir, LPSTR curDir,
               UINT* curDirLength, LPSTR destDir, UINT* destDirLength);
// Returns VIF_CANNOTLOADLZ32 when the service cannot be loaded.
DWORD InstallFile(DWORD flags, LPCSTR srcName, LPCSTR destName, LPCSTR srcDir, LPCSTR destDir,
                  LPCSTR curDir, LPSTR tmpFile, UINT* tmpFileLength);
DWORD GetInfoSize(LPCSTR fileName);
BOOL GetInfo(LPCSTR fileName, DWORD size, void* block);
BOOL QueryValue(const void* block, LPCSTR subBlock, void** value, UINT* length);

// Releases the library, when it was loaded; the next call loads it again.
void Release();

}  // namespace version
