// Fixture for tests that run the whole installer stub over hostwin.
//
// Each test gets a fresh machine in a host folder of its own, the stub's compiled resources and
// an installer at the module path, built from a setup script and the contents of the members
// that follow it. Run() calls the stub's WinMain with whatever the test has scripted; the
// readers below look at what the run left: files, the uninstall log, the registry, the records
// of dialogs, boxes, ticks and painting.
#pragma once
#include <format/registry.h>
#include <gtest/gtest.h>
#include <hostwin/control.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stubsupport {

// Where the installer lies (the module path of every run).
extern const char kSetupPath[];
// The main window's class, the destination and copy dialogs' templates and their timers.
extern const char kMainClass[];
constexpr int kDestTemplate = 102;
constexpr int kCopyTemplate = 101;
constexpr int kFolderField = 1001;
constexpr UINT_PTR kMainTimer = 1;
constexpr UINT_PTR kCopyTimer = 11;
// The step protocol of the main window.
constexpr UINT kStepMessage = WM_APP;
constexpr WPARAM kStepAbort = 1;
constexpr WPARAM kStepDone = 2;
// The uninstall entries' parent key under HKEY_LOCAL_MACHINE.
constexpr const char* kUninstallKey = format::kUninstallRoot;

// Script text written with "\n" line ends, returned with "\r\n".
std::string Crlf(const std::string& text);
// One member as packed: SZDD-compressed.
std::string PackMember(const std::string& contents);
// Little-endian 32-bit field as the trailer has it, for hand-made trailers.
std::string Le32(uint32_t value);
// The executable image that installers are built on: any bytes do, the stub reads only its
// trailer.
std::string StubImage();
// An installer put together by the packager's writer from members exactly as they are stored
// (compressed or not, valid or not), then the trailer; with the integrity record and the
// padding where the layout puts them: as pack writes them, with the padding after the image as
// older installers have it, or neither.
enum class Layout { Packed, PaddedAfterImage, Plain };
std::string AssembleInstaller(const std::vector<std::string>& storedMembers,
                              const std::string& image = StubImage(), Layout layout = Layout::Packed);

// An INI file as it stands: sections in file order, keys in lower case.
struct Ini {
  struct Section {
    std::string name;                          // as written
    std::map<std::string, std::string> keys;   // lower-case key -> value
  };
  std::vector<Section> sections;
  bool exists = false;

  const Section* Find(const std::string& section) const;
  bool HasSection(const std::string& section) const { return Find(section) != nullptr; }
  // The value, or nothing when the section or key is absent.
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  // Keys of a section (lower case, sorted); empty when absent.
  std::vector<std::string> Keys(const std::string& section) const;
  // Keys (lower case) and values of a section; empty when absent.
  std::map<std::string, std::string> Entries(const std::string& section) const;
};
Ini ParseIni(const std::string& text);
Ini ReadIni(const std::string& winPath);

// A string-table entry of the stub's resources, as LoadStringA gives it.
std::string Text(UINT id);
// Two Windows names or paths, compared without regard to letter case.
bool SameName(const std::string& a, const std::string& b);

// A payload member taken by an installation: its number and the file name that the preceding
// VerFindFileA looked for.
struct MemberUse {
  std::string member, fileName;
  bool operator==(const MemberUse& o) const {
    return member == o.member && fileName == o.fileName;
  }
};
std::ostream& operator<<(std::ostream& out, const MemberUse& use);

class StubScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  // A fresh machine in the test's host folder with the stub's resources and a clear UI; done
  // by SetUp, and again by tests that make several independent runs.
  void FreshMachine();
  // The same machine for a second run: files and registry kept, everything else fresh.
  void ReopenMachine();
  // Machine and settings kept; the UI cleared and the stub's resources loaded again.
  static void FreshUi();

  // ---- Installers at the module path ----
  // The installer that the packager makes from this script (line ends as given; see Crlf) and
  // these files: members 1..n in the order the script names them (uninstaller, [Sys], [File]),
  // written under those names for the packager to find. A script that the packager refuses, or
  // members that are not what the script names, fail the test: such payloads are made with
  // PackageAsGiven.
  void Package(const std::string& script, const std::vector<std::string>& members = {});
  // The script and the members, each compressed, put together as given whatever the script
  // names: surplus or missing members, scripts that the packager refuses.
  static void PackageAsGiven(const std::string& script,
                             const std::vector<std::string>& members = {});
  // These bytes as the installer.
  static void PlaceInstaller(const std::string& bytes);
  // The options that the next runs find after the installer's quoted path on their command line
  // (until the machine is made anew).
  static void SetOptions(const std::string& options);
  // Runs WinMain once. Unless told otherwise, a stopped run or any hostwin UI error fails the
  // test (the kinds in allowed excepted).
  int Run(std::vector<hostwin::UiErrorKind> allowed = {});

  // ---- The scripted user ----
  // Types the folder into the destination dialog and presses Enter.
  static void AcceptFolder(const std::string& folder);
  // Presses Enter on the destination dialog as it opened.
  static void AcceptOffered();
  // Escape on the destination dialog, confirmed with Yes.
  static void CancelAndConfirm();

  // ---- What the run did ----
  // The private temporary folder of the last run (the last one made in the temporary folder),
  // with its closing backslash; "" if none. Also usable while the run goes on (hostwin::Do).
  static std::string RunTempDir();
  // Queues the eight bytes that the next temporary folder's name is drawn from and returns the
  // folder that they give, without a closing backslash: the temporary folder's rpsetup
  // followed by the bytes in hexadecimal.
  static std::string QueueTempFolder(const std::string& randomBytes = kTempFolderBytes);
  static const std::string kTempFolderBytes;  // 01 23 45 67 89 ab cd ef
  // The main window of the last run (alive or not).
  static HWND MainHandle();
  static const hostwin::WindowRecord* MainRecord();
  // Times of the WM_TIMER messages taken for this timer id (main window's or copy dialog's).
  static std::vector<DWORD> TickTimes(UINT_PTR timerId);
  static std::vector<hostwin::DialogRecord> DialogsOf(int templateId);
  // Texts of the boxes shown, in order.
  static std::vector<std::string> BoxTexts();
  // Text of a control in a dialog record when it closed; "" when absent.
  static std::string ControlText(const hostwin::DialogRecord& dialog, int controlId);
  // Messages of the step protocol posted to the main window, in order.
  static std::vector<hostwin::PostRecord> StepPosts();
  // Writes into one INI file, in order (the file matched as a full path, any letter case).
  static std::vector<hostwin::IniWrite> IniWritesTo(const std::string& winPath);
  // Each VerInstallFileA of a payload member after the script, in order.
  static std::vector<MemberUse> MemberUses();
  // Every VerInstallFileA call, in order.
  static std::vector<hostwin::VerCall> Installs();
  // Entries of the user's temporary folder, sorted.
  static std::vector<std::string> TempEntries();
  // The file-system calls of one kind whose resolved path lies outside the temporary folder.
  static std::vector<hostwin::FileOp> OpsOutsideTemp(const std::string& call);

  // ---- Checks that report at the caller ----
  // The file holds exactly these bytes.
  static ::testing::AssertionResult FileHolds(const std::string& winPath,
                                              const std::string& bytes);
  // Nothing of the run is left in the user's temporary folder.
  static ::testing::AssertionResult TempFolderEmpty();
  // A .lnk file that points at target.
  static ::testing::AssertionResult LinkTo(const std::string& linkPath, const std::string& target);

 protected:
  std::string hostRoot_;
  // Host folder where Package lays out the script and files for the packager.
  std::string packRoot_;
};

}  // namespace stubsupport
