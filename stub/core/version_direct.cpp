// The version service as the platform layer of the host build offers it: plain calls.
#include "core/version_service.h"

namespace version {

// On entry the two lengths give the sizes of curDir and destDir; the call overwrites them, so set
// them again before each use.
DWORD FindFile(DWORD flags, LPCSTR fileName, LPCSTR winDir, LPCSTR appDir, LPSTR curDir,
               UINT* curDirLength, LPSTR destDir, UINT* destDirLength) {
  return VerFindFileA(flags, fileName, winDir, appDir, curDir, curDirLength, destDir,
                      destDirLength);
}

DWORD InstallFile(DWORD flags, LPCSTR srcName, LPCSTR destName, LPCSTR srcDir, LPCSTR destDir,
                  LPCSTR curDir, LPSTR tmpFile, UINT* tmpFileLength) {
  return VerInstallFileA(flags, srcName, destName, srcDir, destDir, curDir, tmpFile,
                         tmpFileLength);
}

DWORD GetInfoSize(LPCSTR fileName) { return GetFileVersionInfoSizeA(fileName, nullptr); }

BOOL GetInfo(LPCSTR fileName, DWORD size, void* block) {
  // The 0 fills a handle parameter that the system ignores; size is the capacity of block, as
  // GetInfoSize gives it.
  return GetFileVersionInfoA(fileName, 0, size, block);
}

// On success *value points into block itself, so it must not be freed and is valid only as long as
// block is.
BOOL QueryValue(const void* block, LPCSTR subBlock, void** value, UINT* length) {
  return VerQueryValueA(block, subBlock, value, length);
}

// Nothing is loaded at run time here, so there is no library to free.
void Release() {}

}  // namespace version
