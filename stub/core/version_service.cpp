// The version service, loaded from version.dll in the system folder by its full path.
#include "core/version_service.h"

#include "core/system_library.h"

namespace version {
namespace {

typedef DWORD(WINAPI* FindFileFn)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPSTR, PUINT, LPSTR, PUINT);
typedef DWORD(WINAPI* InstallFileFn)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPSTR,
                                     PUINT);
typedef DWORD(WINAPI* GetInfoSizeFn)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* GetInfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* QueryValueFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);

// The service's functions, in the order of kProcNames.
enum Proc { kFindFile, kInstallFile, kGetInfoSize, kGetInfo, kQueryValue, kProcCount };
const char kProcNames[] =
    "VerFindFileA\0VerInstallFileA\0GetFileVersionInfoSizeA\0GetFileVersionInfoA\0VerQueryValueA";

HMODULE g_library = nullptr;
FARPROC g_procs[kProcCount];

bool Load() {
  if (g_library == nullptr) {
    g_library = LoadSystemLibrary("version.dll", kProcNames, g_procs, kProcCount, kProcCount);
  }
  return g_library != nullptr;
}

}  // namespace

DWORD FindFile(DWORD flags, LPCSTR fileName, LPCSTR winDir, LPCSTR appDir, LPSTR curDir,
               UINT* curDirLength, LPSTR destDir, UINT* destDirLength) {
  if (!Load()) {
    curDir[0] = 0;
    destDir[0] = 0;
    return 0;
  }
  return ProcAs<FindFileFn>(g_procs[kFindFile])(flags, fileName, winDir, appDir, curDir,
                                                curDirLength, destDir, destDirLength);
}

DWORD InstallFile(DWORD flags, LPCSTR srcName, LPCSTR destName, LPCSTR srcDir, LPCSTR destDir,
                  LPCSTR curDir, LPSTR tmpFile, UINT* tmpFileLength) {
  if (!Load()) return VIF_CANNOTLOADLZ32;
  return ProcAs<InstallFileFn>(g_procs[kInstallFile])(flags, srcName, destName, srcDir, destDir,
                                                      curDir, tmpFile, tmpFileLength);
}

DWORD GetInfoSize(LPCSTR fileName) {
  if (!Load()) return 0;
  DWORD handle = 0;
  return ProcAs<GetInfoSizeFn>(g_procs[kGetInfoSize])(fileName, &handle);
}

BOOL GetInfo(LPCSTR fileName, DWORD size, void* block) {
  if (!Load()) return FALSE;
  return ProcAs<GetInfoFn>(g_procs[kGetInfo])(fileName, 0, size, block);
}

BOOL QueryValue(const void* block, LPCSTR subBlock, void** value, UINT* length) {
  if (!Load()) return FALSE;
  return ProcAs<QueryValueFn>(g_procs[kQueryValue])(block, subBlock, value, length);
}

void Release() {
  if (g_library != nullptr) FreeLibrary(g_library);
  g_library = nullptr;
}

}  // namespace version
