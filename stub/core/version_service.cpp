// The version service, loaded from version.dll in the system folder by its full path.
#include "core/version_service.h"

#include "core/system_library.h"

namespace version {
namespace {

// The service's functions, in the order of Service.
const int kProcCount = 5;
const char kProcNames[] =
    "VerFindFileA\0VerInstallFileA\0GetFileVersionInfoSizeA\0GetFileVersionInfoA\0VerQueryValueA";

HMODULE g_library = nullptr;
Service g_service;

}  // namespace

const Service* Load() {
  if (g_library == nullptr) {
    FARPROC procs[kProcCount];
    g_library = LoadSystemLibrary("version.dll", kProcNames, procs, kProcCount, kProcCount);
    if (g_library == nullptr) return nullptr;
    g_service.findFile = ProcAs<decltype(g_service.findFile)>(procs[0]);
    g_service.installFile = ProcAs<decltype(g_service.installFile)>(procs[1]);
    g_service.getInfoSize = ProcAs<decltype(g_service.getInfoSize)>(procs[2]);
    g_service.getInfo = ProcAs<decltype(g_service.getInfo)>(procs[3]);
    g_service.queryValue = ProcAs<decltype(g_service.queryValue)>(procs[4]);
  }
  return &g_service;
}

void Release() {
  if (g_library != nullptr) FreeLibrary(g_library);
  g_library = nullptr;
}

}  // namespace version
