// The installer as the stub reads it: the input is the whole installer file, which the stub
// runs from over hostwin twice: with a user who accepts the offered folder and lets every box
// take its default answer, and silently (/S, with /LOG=). Whatever the bytes, each run ends with
// one of the installer's exit codes, with every handle, heap block, key and shell object
// released and the run's temporary folder gone, and it wrote only where an installation
// writes: files directly in its temporary folder, the destination folder, the Windows and
// system folders, the desktop and Programs folders (and the log file that it was given); keys
// only the application's uninstall entry and its remembered folder. A silent run shows
// nothing at all.
#include <format/exit_codes.h>
#include <format/registry.h>
#include <hostwin/control.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

const char kSetupPath[] = "C:\\Downloads\\setup.exe";
const char kSilentLine[] = "\"C:\\Downloads\\setup.exe\" /S /LOG=C:\\Downloads\\setup.log";
const char kLogPath[] = "c:\\downloads\\setup.log";
const int kDestTemplate = 102;

std::string Fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

// The folder that holds a full path; a drive's root keeps its backslash.
std::string Parent(const std::string& full) {
  size_t slash = full.rfind('\\');
  if (slash == std::string::npos) return "";
  return full.substr(0, slash == 2 && full[1] == ':' ? 3 : slash);
}

bool StartsWith(const std::string& s, const std::string& head) {
  return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// The folders that a run may write files into, and the destination, whose missing parents it
// may create.
struct Bounds {
  std::vector<std::string> folders;
  std::string dest;

  bool FileInside(const std::string& path) const {
    if (Fold(hostwin::FullPath(path)) == kLogPath) return true;
    std::string parent = Fold(Parent(hostwin::FullPath(path)));
    return std::find(folders.begin(), folders.end(), parent) != folders.end();
  }
  bool FolderAllowed(const std::string& path) const {
    std::string full = Fold(hostwin::FullPath(path));
    return std::find(folders.begin(), folders.end(), full) != folders.end() ||
           (!dest.empty() && StartsWith(dest, full + "\\"));
  }
};

Bounds RunBounds() {
  Bounds b;
  for (const std::string& f : {hostwin::TempDir(), hostwin::WindowsDir(), hostwin::SystemDir(),
                               hostwin::DesktopDir(), hostwin::ProgramsDir()})
    b.folders.push_back(Fold(f));
  for (const hostwin::FileOp& op : hostwin::FileOpsOf("CreateDirectoryA"))
    if (op.ok && Fold(Parent(op.full1)) == Fold(hostwin::TempDir())) b.folders.push_back(Fold(op.full1));
  // The destination as the stub resolved it when the folder was accepted (the current
  // directory moves afterwards): the folder it remembers.
  for (const hostwin::RegWrite& w : hostwin::RegWrites()) {
    if (w.call == "RegSetValueExA" && w.result == ERROR_SUCCESS && w.name == format::kRememberedFolderValue)
      b.dest = Fold(w.data.substr(0, w.data.find('\0')));
  }
  if (!b.dest.empty()) b.folders.push_back(b.dest);
  return b;
}

void CheckWhereItWrote() {
  Bounds b = RunBounds();
  for (const hostwin::CreateFileCall& c : hostwin::CreateFileCalls())
    if (c.ok && (c.access & GENERIC_WRITE)) FUZZ_CHECK_FOR(b.FileInside(c.fullPath), c.fullPath);
  for (const hostwin::FileOp& op : hostwin::FileOps()) {
    if (!op.ok) continue;
    if (op.call == "CreateDirectoryA" || op.call == "RemoveDirectoryA") {
      FUZZ_CHECK_FOR(b.FolderAllowed(op.full1), op.call + " " + op.full1);
    } else if (op.call == "DeleteFileA") {
      FUZZ_CHECK_FOR(b.FileInside(op.full1), op.call + " " + op.full1);
    } else if (op.call == "CopyFileA" || op.call == "MoveFileA") {
      FUZZ_CHECK_FOR(b.FileInside(op.full2), op.call + " " + op.full2);
      if (op.call == "MoveFileA") FUZZ_CHECK_FOR(b.FileInside(op.full1), op.call + " " + op.full1);
    }
  }
  for (const hostwin::VerCall& v : hostwin::VerCalls()) {
    if (!v.install) continue;
    const std::string target = v.destDir + "\\" + v.destFileName;
    FUZZ_CHECK_FOR(v.destFileName.find('\\') == std::string::npos, target);
    FUZZ_CHECK_FOR(b.FileInside(target), target);
  }
  for (const hostwin::IniWrite& w : hostwin::IniWrites())
    if (w.ok) FUZZ_CHECK_FOR(b.FileInside(w.file), w.file);
  for (const hostwin::ComCall& c : hostwin::ComCalls())
    if (c.call == "Save" && c.result == S_OK) FUZZ_CHECK_FOR(b.FileInside(c.arg), c.arg);
  const std::string entries = Fold(format::kUninstallRoot) + "\\";
  for (const hostwin::RegWrite& w : hostwin::RegWrites()) {
    if (w.result != ERROR_SUCCESS) continue;
    std::string key = Fold(w.key);
    if (w.root == "HKLM") {
      FUZZ_CHECK_FOR(StartsWith(key, entries) && key.find('\\', entries.size()) == std::string::npos,
                     w.key);
    } else {
      FUZZ_CHECK_FOR(StartsWith(key, "software\\tarnwick\\") && key.size() > 8 &&
                         key.compare(key.size() - 8, 8, "\\options") == 0,
                     w.key);
    }
  }
}

void Run(const std::string& installer, bool silent) {
  static const std::string root = fuzz::Scratch("stub");
  static const bool loaded = hostwin::LoadResourceFile(STUB_RES_PATH);
  FUZZ_CHECK(loaded);
  hostwin::ResetMachine(root);
  hostwin::ResetUi();
  hostwin::SetModulePath(kSetupPath);
  FUZZ_CHECK(hostwin::WriteBytes(kSetupPath, installer));
  if (silent) {
    hostwin::SetCommandLine(kSilentLine);
  } else {
    hostwin::PressEnter(hostwin::kThink, kDestTemplate);
  }
  int code = hostwin::RunWinMain(WinMain);
  fuzz::ShowRun((silent ? "silent run, exit code " : "exit code ") + std::to_string(code) + "\n" +
                hostwin::Timeline());
  FUZZ_CHECK(code == format::kExitDone || code == format::kExitCancelled || code == format::kExitFailed);
  FUZZ_CHECK(hostwin::OpenFileHandles() == 0);
  FUZZ_CHECK(hostwin::OpenRegKeys() == 0);
  FUZZ_CHECK(hostwin::OutstandingHeapAllocs() == 0);
  FUZZ_CHECK(hostwin::LiveComObjects() == 0);
  FUZZ_CHECK(hostwin::OutstandingShellAllocs() == 0);
  FUZZ_CHECK(hostwin::ComInitDepth() == 0);
  FUZZ_CHECK(hostwin::LoadedLibraries() == 0);
  FUZZ_CHECK(hostwin::ListDir(hostwin::TempDir()).empty());
  if (silent) {
    FUZZ_CHECK(hostwin::Boxes().empty());
    FUZZ_CHECK(hostwin::Dialogs().empty());
    FUZZ_CHECK(hostwin::CreatedWindows().empty());
    FUZZ_CHECK(hostwin::TimerCalls().empty());
  }
  CheckWhereItWrote();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string installer(reinterpret_cast<const char*>(data), size);
  Run(installer, false);
  Run(installer, true);
  return 0;
}
