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

struct Service {
  HMODULE library;
  FindFileFn findFile;
  InstallFileFn installFile;
  GetInfoSizeFn getInfoSize;
  GetInfoFn getInfo;
  QueryValueFn queryValue;
};

Service g_service = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

bool Load() {
  if (g_service.library != nullptr) return true;
  HMODULE library = LoadSystemLibrary("version.dll");
  if (library == nullptr) return false;
  Service loaded = {
      library,
      (FindFileFn)(void*)GetProcAddress(library, "VerFindFileA"),
      (InstallFileFn)(void*)GetProcAddress(library, "VerInstallFileA"),
      (GetInfoSizeFn)(void*)GetProcAddress(library, "GetFileVersionInfoSizeA"),
      (GetInfoFn)(void*)GetProcAddress(library, "GetFileVersionInfoA"),
      (QueryValueFn)(void*)GetProcAddress(library, "VerQueryValueA"),
  };
  if (!loaded.findFile || !loaded.installFile || !loaded.getInfoSize || !loaded.getInfo ||
      !loaded.queryValue) {
    FreeLibrary(library);
    return false;
  }
  g_service = loaded;
  return true;
}

}  // namespace

DWORD FindFile(DWORD flags, LPCSTR fileName, LPCSTR winDir, LPCSTR appDir, LPSTR curDir,
               UINT* curDirLength, LPSTR destDir, UINT* destDirLength) {
  if (!Load()) {
    curDir[0] = 0;
    destDir[0] = 0;
    return 0;
  }
  return g_service.findFile(flags, fileName, winDir, appDir, curDir, curDirLength, destDir,
                            destDirLength);
}

DWORD InstallFile(DWORD flags, LPCSTR srcName, LPCSTR destName, LPCSTR srcDir, LPCSTR destDir,
                  LPCSTR curDir, LPSTR tmpFile, UINT* tmpFileLength) {
  if (!Load()) return VIF_CANNOTLOADLZ32;
  return g_service.installFile(flags, srcName, destName, srcDir, destDir, curDir, tmpFile,
                               tmpFileLength);
}

DWORD GetInfoSize(LPCSTR fileName) {
  if (!Load()) return 0;
  DWORD handle = 0;
  return g_service.getInfoSize(fileName, &handle);
}

BOOL GetInfo(LPCSTR fileName, DWORD size, void* block) {
  if (!Load()) return FALSE;
  return g_service.getInfo(fileName, 0, size, block);
}

BOOL QueryValue(const void* block, LPCSTR subBlock, void** value, UINT* length) {
  if (!Load()) return FALSE;
  return g_service.queryValue(block, subBlock, value, length);
}

void Release() {
  if (g_service.library != nullptr) FreeLibrary(g_service.library);
  Service none = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  g_service = none;
}

}  // namespace version
