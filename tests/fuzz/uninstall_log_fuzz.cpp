// The uninstaller's reading of its log: the input is the uninstall log of an installed
// application that stands beside others' files and keys, run twice: the user says Yes, and
// silently (/S, with /LOG=), when no box may show. Each run ends with one of the uninstaller's
// exit codes, and whatever the log says, the files outside the application's folder stay, and
// so do the shared keys; of the machine's keys only those below the list of installed programs
// go; and every handle, key and shell object is released.
#include <format/exit_codes.h>
#include <hostwin/control.h>
#include <uninstall.h>

#include <cctype>
#include <string>

#include "fuzz_support.h"

namespace {

const std::string kDir = "C:\\Program Files\\Demo App";
const std::string kLog = kDir + "\\Demo App.ini";
const std::string kCommand = "\"C:\\WINDOWS\\RavelUninstall.exe\" \"" + kLog + "\"";
const std::string kEntries = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Files outside the application's folder; the uninstaller has no business with any of them.
const char* const kOthersFiles[] = {
    "C:\\Program Files\\outside.txt", "C:\\Program Files\\Other\\x.txt", "C:\\victim.lnk",
    "C:\\WINDOWS\\SYSTEM\\version.dll", "C:\\WINDOWS\\win.ini", "C:\\Program Files\\Demo App.lnk",
    "C:\\WINDOWS\\Profiles\\User\\Desktop\\notes.txt"};
// Keys that programs share: each stays, though a log may name keys below it (seeded here too).
const char* const kSharedUserKeys[] = {"Software", "Software\\Microsoft", "Software\\Classes",
                                       "Software\\Policies", "Software\\Wow6432Node"};

// Whether key lies below parent (names compared without regard to letter case).
bool Below(const std::string& key, const std::string& parent) {
  if (key.size() <= parent.size() + 1 || key[parent.size()] != '\\') return false;
  for (size_t k = 0; k < parent.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(key[k])) != std::tolower(static_cast<unsigned char>(parent[k])))
      return false;
  return true;
}

void Install(const std::string& log) {
  for (const char* name : {"Demo.exe", "Read Me.txt", "scratch.tmp"})
    FUZZ_CHECK(hostwin::WriteBytes(kDir + "\\" + name, std::string("data of ") + name));
  FUZZ_CHECK(hostwin::WriteBytes(kLog, log));
  FUZZ_CHECK(hostwin::WriteBytes(hostwin::DesktopDir() + "\\Demo App.lnk", "link"));
  FUZZ_CHECK(hostwin::WriteBytes(hostwin::ProgramsDir() + "\\Demo App.lnk", "link"));
  hostwin::RegSeedString(HKEY_CURRENT_USER, "Software\\Demo Vendor\\Window", "Pos", "1");
  hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\Demo App", "DisplayName", "Demo");
  hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\Other App", "DisplayName", "Other");
  for (const char* key : kSharedUserKeys)
    hostwin::RegSeedString(HKEY_CURRENT_USER, std::string(key) + "\\Tool", "x", "1");
  for (const char* path : kOthersFiles) FUZZ_CHECK(hostwin::WriteBytes(path, "not ours"));
}

void Run(const std::string& log, bool silent) {
  static const std::string root = fuzz::Scratch("uninstall");
  hostwin::ResetMachine(root);
  hostwin::ResetUi();
  Install(log);
  if (silent) {
    hostwin::SetCommandLine(kCommand + " /S /LOG=C:\\Downloads\\uninstall.log");
  } else {
    hostwin::SetCommandLine(kCommand);
    hostwin::AnswerBox(IDYES);
    hostwin::AnswerBox(IDOK);
  }
  int code = hostwin::RunWinMain(&UninstallMain);
  fuzz::ShowRun((silent ? "silent run, exit code " : "exit code ") + std::to_string(code) + "\n" +
                hostwin::Timeline());
  FUZZ_CHECK(code == format::kExitDone || code == format::kExitCancelled || code == format::kExitFailed);
  if (silent) FUZZ_CHECK(hostwin::Boxes().empty());
  for (const char* path : kOthersFiles) FUZZ_CHECK_FOR(hostwin::ReadBytes(path).value_or("") == "not ours", path);
  for (const char* key : kSharedUserKeys) FUZZ_CHECK_FOR(hostwin::RegKeyExists(HKEY_CURRENT_USER, key), key);
  FUZZ_CHECK(hostwin::RegKeyExists(HKEY_LOCAL_MACHINE, kEntries));
  for (const hostwin::RegWrite& w : hostwin::RegWrites()) {
    if (w.root == "HKLM" && w.result == ERROR_SUCCESS)
      FUZZ_CHECK_FOR(Below(w.key, kEntries), w.call + " " + w.key);
  }
  FUZZ_CHECK(hostwin::OpenFileHandles() == 0);
  FUZZ_CHECK(hostwin::OpenRegKeys() == 0);
  FUZZ_CHECK(hostwin::LiveComObjects() == 0);
  FUZZ_CHECK(hostwin::OutstandingShellAllocs() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  Run(log, false);
  Run(log, true);
  return 0;
}
