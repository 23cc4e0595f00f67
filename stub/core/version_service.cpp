// The version service, loaded from version.dll in the system folder by its full path.
#include "core/version_service.h"

#include "core/system_library.h"

namespace version {
namespace {

// The service's functions, in the order of Service.
const int kProcCount = 5;
SYSTEM_PROC_NAMES const char kProcNames[] =
    "VerFindFileA\0VerInstallFileA\0GetFileVersionInfoSizeA\0GetFileVersionInfoA\0VerQueryValueA";

HMODULE g_library = nullptr;
// The functions as looked up, each read back as the Service member of its place: a function
// pointer of either type is the same address.
union {
  FARPROC procs[kProcCount];
  Service service;
} g_slots;
static_assert(sizeof g_slots.procs == sizeof g_slots.service, "one slot for each function");

}  // namespace

const Service* Load() {
  if (g_library == nullptr) {
    g_library = LoadSystemLibrary("version.dll", kProcNames, g_slots.procs, kProcCount, kProcCount);
    if (g_library == nullptr) return nullptr;
  }
  return &g_slots.service;
}

void Release() {
  if (g_library != nullptr) FreeLibrary(g_library);
  g_library = nullptr;
}

}  // namespace version
