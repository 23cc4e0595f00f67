// The installer as the stub reads it: the input is the whole installer file, which the stub
// runs from over hostwin, with a user who accepts the offered folder and lets every box take
// its default answer. Whatever the bytes, the run ends with every handle, heap block, key and
// shell object released and the run's temporary folder gone.
#include <hostwin/control.h>

#include <string>

#include "fuzz_support.h"

namespace {
const char kSetupPath[] = "C:\\Downloads\\setup.exe";
const int kDestTemplate = 102;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = fuzz::Scratch("stub");
  static const bool loaded = hostwin::LoadResourceFile(STUB_RES_PATH);
  FUZZ_CHECK(loaded);
  hostwin::ResetMachine(root);
  hostwin::ResetUi();
  hostwin::SetModulePath(kSetupPath);
  FUZZ_CHECK(hostwin::WriteBytes(kSetupPath, std::string(reinterpret_cast<const char*>(data), size)));
  hostwin::PressEnter(hostwin::kThink, kDestTemplate);
  hostwin::RunWinMain(WinMain);
  fuzz::ShowRun(hostwin::Timeline());
  FUZZ_CHECK(hostwin::OpenFileHandles() == 0);
  FUZZ_CHECK(hostwin::OpenRegKeys() == 0);
  FUZZ_CHECK(hostwin::OutstandingHeapAllocs() == 0);
  FUZZ_CHECK(hostwin::LiveComObjects() == 0);
  FUZZ_CHECK(hostwin::OutstandingShellAllocs() == 0);
  FUZZ_CHECK(hostwin::ComInitDepth() == 0);
  FUZZ_CHECK(hostwin::LoadedLibraries() == 0);
  FUZZ_CHECK(hostwin::ListDir(hostwin::TempDir()).empty());
  return 0;
}
