// Runs from a script or a deployment tool: /S with no window, dialog, box or timer, the
// destination that /D= gives, the log that /LOG= appends to, the options that are refused, and
// the exit code of each way a run ends.
#include <stub_support/stub_support.h>

#include <shlobj.h>

#include <functional>
#include <sstream>

using namespace stubsupport;

namespace {

// One shared file and three application files, one with a space in its name; the shortcut marks
// file 0, f0.exe. Tests that check for leftovers rely on these names, so a change here has to be
// carried into NothingInstalled.
const char kScript[] =
    "[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\nUninstall=un.exe\r\nDisp=Demo App\r\n"
    "[Sys]\r\nNum=1\r\n0=s0.dll\r\n"
    "[File]\r\nNum=3\r\n0=f0.exe\r\n1=f1 two.txt\r\n2=f2.txt\r\n"
    "[ShortCut]\r\n0=Demo\r\n";
// The order is that of the script: uninstaller, shared file, then application files. Counted from
// 1, f1 is therefore member 4, a number that one of the cases below depends on.
const std::vector<std::string> kMembers = {"un", "s0", "f0", "f1", "f2"};
const char kLog[] = "C:\\Logs\\setup.log";
// Just the beginning of the usage text; boxes are compared with it as a prefix.
const char kUsageStart[] = "Options:\n/S\t";

// The lines of the run's log, line ends checked to be CRLF.
std::vector<std::string> LogLines() { return hostwin::ReadCrlfLines(kLog); }

// Puts one entry on each line, both for failure messages and for comparing two runs as a single
// string.
std::string Joined(const std::vector<std::string>& lines) {
  std::ostringstream out;
  for (const std::string& l : lines) out << l << "\n";
  return out.str();
}

}  // namespace

class Unattended : public StubScenario {
 protected:
  // The base class sets up first, then Fresh replaces its machine with one that has the log
  // folder. Tests that loop over cases call Fresh again for each.
  void SetUp() override {
    StubScenario::SetUp();
    Fresh();
  }
  // A fresh machine with a folder for the logs.
  void Fresh() {
    FreshMachine();
    // A failed ASSERT_TRUE leaves just this function; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(hostwin::MakeDirs("C:\\Logs"));
  }
  // Nothing of the run shows: no window or dialog was made, no box shown, no timer set, and no
  // virtual time passed.
  static ::testing::AssertionResult NothingShown() {
    if (!hostwin::CreatedWindows().empty()) {
      return ::testing::AssertionFailure() << "a window was created: " << hostwin::Timeline();
    }
    if (!hostwin::Boxes().empty()) {
      return ::testing::AssertionFailure() << "a box was shown: " << hostwin::Boxes()[0].text;
    }
    if (!hostwin::TimerCalls().empty()) return ::testing::AssertionFailure() << "a timer was set";
    // This relies on the clock standing at zero when the run starts, so the check is meant for the
    // first run after Fresh.
    if (hostwin::Now() != 0) return ::testing::AssertionFailure() << "time passed: " << hostwin::Now();
    return ::testing::AssertionSuccess();
  }
  // Nothing of the application is on the machine, and the temporary folder is empty.
  static ::testing::AssertionResult NothingInstalled() {
    // Covers the script's own folder and the one that the first test gives with /D=. The mere
    // existence of C:\Tools counts as a failure, so a case that makes this folder beforehand
    // cannot use the check.
    const char* paths[] = {"C:\\Tools", "C:\\Program Files\\My Demo", "C:\\WINDOWS\\un.exe",
                           "C:\\WINDOWS\\SYSTEM\\s0.dll"};
    for (const char* p : paths) {
      if (hostwin::Exists(p)) return ::testing::AssertionFailure() << p << " exists";
    }
    if (hostwin::RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Demo")) {
      return ::testing::AssertionFailure() << "an uninstall entry exists";
    }
    if (hostwin::RegKeyExists(HKEY_CURRENT_USER, "Software\\Tarnwick\\Demo")) {
      return ::testing::AssertionFailure() << "a folder was remembered";
    }
    return TempFolderEmpty();
  }
};

// The folder given with /D= differs from DefDir, so each path below also shows that the option
// reached that step: the files, the link targets, the remembered folder and the uninstall log.
TEST_F(Unattended, SilentInstallDoesEverythingAndShowsNothing) {
  Package(kScript, kMembers);
  // The log already holds a line, which must still come first afterwards: the run appends and does
  // not start the file anew.
  ASSERT_TRUE(hostwin::WriteBytes(kLog, "an earlier run\r\n"));
  SetOptions("/S /LOG=C:\\Logs\\setup.log /D=C:\\Program Files\\My Demo");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(NothingShown());
  const std::string folder = "C:\\Program Files\\My Demo\\";
  EXPECT_TRUE(FileHolds(hostwin::WindowsDir() + "\\un.exe", "un"));
  EXPECT_TRUE(FileHolds(hostwin::SystemDir() + "\\s0.dll", "s0"));
  EXPECT_TRUE(FileHolds(folder + "f0.exe", "f0"));
  EXPECT_TRUE(FileHolds(folder + "f1 two.txt", "f1"));
  EXPECT_TRUE(FileHolds(folder + "f2.txt", "f2"));
  EXPECT_TRUE(LinkTo(hostwin::DesktopDir() + "\\Demo.lnk", folder + "f0.exe"));
  EXPECT_TRUE(LinkTo(hostwin::ProgramsDir() + "\\Demo.lnk", folder + "f0.exe"));
  // The folder is remembered with its closing backslash, though the option was given without one.
  EXPECT_EQ(hostwin::RegGetString(HKEY_CURRENT_USER, "Software\\Tarnwick\\Demo\\Options", "appdir"),
            folder);
  EXPECT_EQ(hostwin::RegGetString(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Demo",
                                  "DisplayName"),
            "Demo App");
  Ini log = ReadIni(folder + "Demo.ini");
  EXPECT_EQ(log.Get("File", "Num"), "3");
  EXPECT_EQ(log.Get("ShortCut", "0"), "Demo");
  EXPECT_TRUE(TempFolderEmpty());
  // The uninstaller is installed too but gets no "Installed" line; the shared file and the
  // application files do.
  const std::vector<std::string> expected = {
      "an earlier run",
      "Extracting files for installation...",
      "Destination: " + folder,
      "Updating system registry...",
      "Installed s0.dll",
      "Installed f0.exe",
      "Installed f1 two.txt",
      "Installed f2.txt",
      "Creating shortcuts...",
      "Installation was successful.",
  };
  EXPECT_EQ(LogLines(), expected) << Joined(LogLines());
}

// The option wins over the remembered folder, and that wins over DefDir. In the quoted case the
// backslash before the closing quote belongs to the folder and does not escape the quote, so the
// result is the same as without quotes and no second backslash is added. The last case also shows
// that the letters of an option may be lower case.
TEST_F(Unattended, DestinationFromTheOptionThenTheRememberedFolderThenDefDir) {
  struct Case {
    const char* options;
    const char* remembered;  // nullptr: none
    const char* folder;      // where the files go
  } cases[] = {
      {"/S /D=C:\\Given Folder", "C:\\Remembered\\", "C:\\Given Folder\\"},
      {"/S \"/D=C:\\Given Folder\\\"", "C:\\Remembered\\", "C:\\Given Folder\\"},
      {"/S", "C:\\Remembered\\", "C:\\Remembered\\"},
      {"/S", nullptr, "C:\\Tools\\"},
      {"/s /d=Relative", nullptr, "C:\\Relative\\"},  // made full against the current folder
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].options);
    Fresh();
    if (cases[i].remembered != nullptr) {
      // This is the value in which an earlier installation would have left its folder, closing
      // backslash included.
      hostwin::RegSeedString(HKEY_CURRENT_USER, "Software\\Tarnwick\\Demo\\Options", "appdir",
                             cases[i].remembered);
    }
    Package(kScript, kMembers);
    SetOptions(cases[i].options);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(NothingShown());
    // f2.txt is the last application file, so its presence shows that the copying reached the end
    // in the expected folder.
    EXPECT_TRUE(FileHolds(std::string(cases[i].folder) + "f2.txt", "f2"));
    EXPECT_TRUE(hostwin::IsFile(std::string(cases[i].folder) + "Demo.ini"));
  }
}

// The fourth folder has 3 + 250 = 253 characters, 254 with its backslash, which still fits in the
// 260 of MAX_PATH; adding Demo.ini makes 262, which does not. The last case gives no folder in any
// way: no option, nothing remembered and no DefDir.
TEST_F(Unattended, FoldersThatTheDialogRefusesFailTheRun) {
  struct Case {
    std::string options;
    std::string script;
    const char* message;
  } cases[] = {
      {"/D=", kScript, "Directory name cannot be empty."},
      {"/D= C:\\Tools", kScript, "Directory name cannot be empty."},
      {"/D=C:\\" + std::string(300, 'x'), kScript, "Directory name is too long."},
      // Room for the folder's backslash but not for the log's name after it.
      {"/D=C:\\" + std::string(250, 'x'), kScript, "Directory name is too long."},
      {"", "[Gen]\r\nAppName=Demo\r\n[File]\r\nNum=0\r\n", "Directory name cannot be empty."},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].options.substr(0, 20));
    Fresh();
    // The last script names no files while kMembers has five, so the package is built from the
    // script as it stands.
    PackageAsGiven(cases[i].script, kMembers);
    SetOptions("/S /LOG=C:\\Logs\\setup.log " + cases[i].options);
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(NothingShown());
    EXPECT_TRUE(NothingInstalled());
    // There is no "Destination:" line, because the folder is refused before it is taken.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Extracting files for installation...",
                                                     cases[i].message}));
  }
}

// The shared file's fault leaves a line in the log and the run goes on. The application file's
// fault ends it with 2, since no user is there to choose Retry or Ignore: f0.exe, installed before
// it, stays, while f2.txt and the shortcuts are not reached.
TEST_F(Unattended, AFailingApplicationFileAbortsAFailingSharedFileIsPassedOver) {
  // The faults are the version service's: without the LZ expander it installs every file.
  hostwin::FailLoadLibrary(hostwin::SystemDir() + "\\lz32.dll");
  hostwin::AddInstallFault("s0.dll", VIF_ACCESSVIOLATION);
  hostwin::AddInstallFault("f1 two.txt", VIF_OUTOFSPACE);
  Package(kScript, kMembers);
  SetOptions("/S /LOG=C:\\Logs\\setup.log");
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(NothingShown());
  EXPECT_TRUE(FileHolds("C:\\Tools\\f0.exe", "f0"));
  EXPECT_FALSE(hostwin::Exists("C:\\Tools\\f2.txt")) << "nothing after the failed file";
  EXPECT_FALSE(hostwin::Exists(hostwin::DesktopDir() + "\\Demo.lnk"));
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  // The entry of the failed file is in the log although the file was not installed, so an entry
  // does not prove that its file exists. Num is missing because the copying did not get to its
  // end.
  EXPECT_EQ(log.Get("File", "1"), "f1 two.txt");
  EXPECT_FALSE(log.Get("File", "Num")) << "the copying did not finish";
  EXPECT_TRUE(TempFolderEmpty());
  const std::vector<std::string> expected = {
      "Extracting files for installation...",
      "Destination: C:\\Tools\\",
      "Updating system registry...",
      "Passed over the shared file s0.dll. Access violation. Please quit other programs that "
      "might be using this file.",
      "Installed f0.exe",
      "Cannot copy file f1 two.txt. Not enough disk space.",
      "Fail to copy some files!",
  };
  EXPECT_EQ(LogLines(), expected) << Joined(LogLines());
}

// Under /S an application file whose name is new is expanded by the system's LZ expander rather
// than installed by the version service, which is left the files that replace others. Either
// way a run leaves the same files, uninstall log, run log and exit code.
TEST_F(Unattended, TheLzExpanderInstallsApplicationFilesAsTheServiceDoes) {
  struct Case {
    const char* what;
    // Called after Fresh and before the package is made, so that it shapes the machine that the
    // run will find.
    std::function<void()> setUp;
    int exitCode;
    size_t serviceInstalls;  // application files that the service installs beside the expander
  } cases[] = {
      {"new folder", [] {}, 0, 0},
      {"an old file replaced",
       [] { ASSERT_TRUE(hostwin::MakeDirs("C:\\Tools") && hostwin::WriteBytes("C:\\Tools\\f2.txt", "old")); },
       0, 1},
      {"a read-only old file",
       [] {
         ASSERT_TRUE(hostwin::MakeDirs("C:\\Tools") && hostwin::WriteBytes("C:\\Tools\\f1 two.txt", "old"));
         hostwin::SetReadOnly("C:\\Tools\\f1 two.txt");
       },
       2, 1},
      {"a file that cannot be made", [] { hostwin::FailFileCreate("C:\\Tools\\f1 two.txt"); },
       2, 1},
      // Member 4 is f1 two.txt: the name that the service installs it under first is taken.
      {"a file of the member's number",
       [] { ASSERT_TRUE(hostwin::MakeDirs("C:\\Tools") && hostwin::WriteBytes("C:\\Tools\\4", "mine")); },
       0, 0},
  };
  const std::string lz32 = hostwin::SystemDir() + "\\lz32.dll";
  // Each case runs twice on equal machines. The first pass makes lz32.dll fail to load, which
  // leaves all files to the version service and gives the reference; the second may use the
  // expander and has to match it.
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string results[2];
    for (int expander = 0; expander < 2; ++expander) {
      SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what
                                        << (expander ? ", expander" : ", service"));
      Fresh();
      cases[i].setUp();
      if (!expander) hostwin::FailLoadLibrary(lz32);
      Package(kScript, kMembers);
      SetOptions("/S /LOG=C:\\Logs\\setup.log");
      EXPECT_EQ(Run(), cases[i].exitCode);
      EXPECT_TRUE(NothingShown());
      EXPECT_TRUE(TempFolderEmpty());
      // Gathers what a run leaves behind: name, read-only mark and contents of each entry in the
      // folder, then the run's log. The uninstall log lies in the same folder, so it is compared
      // as well.
      std::ostringstream result;
      for (const std::string& name : hostwin::ListDir("C:\\Tools")) {
        result << name << (hostwin::IsReadOnly("C:\\Tools\\" + name) ? " (read-only)" : "")
               << ": " << hostwin::ReadBytes("C:\\Tools\\" + name).value_or("<none>") << "\n";
      }
      result << Joined(LogLines());
      results[expander] = result.str();
      // Installs into other folders, such as that of the shared file, are not counted. A new
      // folder gives 0, as the expander does all three files; an old f2.txt gives 1. A file that
      // cannot be made also gives 1, so there the service is tried as well.
      if (expander) {
        size_t appInstalls = 0;
        for (const hostwin::VerCall& call : hostwin::VerCalls()) {
          if (call.install && call.destDir == "C:\\Tools\\") ++appInstalls;
        }
        EXPECT_EQ(appInstalls, cases[i].serviceInstalls);
      }
    }
    EXPECT_EQ(results[1], results[0]) << "case " << i << ": " << cases[i].what;
  }
}

// Here the file can be created and the fault comes with the writing, so a piece of it exists for a
// moment and has to be removed again.
TEST_F(Unattended, AFileThatCannotBeWrittenWholeIsNotLeftInPart) {
  hostwin::FailFileWrite("C:\\Tools\\f1 two.txt");  // made, then the disk is full
  Package(kScript, kMembers);
  SetOptions("/S /LOG=C:\\Logs\\setup.log");
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(NothingShown());
  // The exact listing shows two things: no part of f1 two.txt remains, and f2.txt was not tried
  // after the failure.
  EXPECT_EQ(hostwin::ListDir("C:\\Tools"), (std::vector<std::string>{"Demo.ini", "f0.exe"}));
  // The entry stays in the uninstall log even though the file was taken away again.
  EXPECT_EQ(ReadIni("C:\\Tools\\Demo.ini").Get("File", "1"), "f1 two.txt");
  std::vector<std::string> lines = LogLines();
  // Guards the index below: with fewer than two lines the unsigned subtraction would wrap around.
  ASSERT_GE(lines.size(), 2u);
  // The reason is second to last, because the closing line about the failed copying follows it.
  EXPECT_EQ(lines[lines.size() - 2], "Cannot copy file f1 two.txt. Not enough disk space.");
  EXPECT_TRUE(TempFolderEmpty());
}

// Under /S the application files' entries are appended to the uninstall log a line at a time,
// not written through the INI calls: whatever log an earlier installation left, the log ends up
// byte for byte as an interactive run leaves it, and when the copying stops at a file, every
// file in the folder is named in it.
TEST_F(Unattended, TheUninstallLogIsTheOneThatAnInteractiveRunWrites) {
  const std::string folder = "C:\\Tools\\";
  // Four old entries against the script's three files: 0 to 2 meet new ones, while 3=old3 has no
  // counterpart.
  const std::string earlierFiles =
      "[RegFile]\r\nAppName=Demo\r\n[File]\r\n0=old0\r\n1=old1\r\n2=old2\r\n3=old3\r\nNum=4\r\n";
  struct Case {
    const char* what;
    std::string earlierLog;  // empty: none
    bool stops;              // the second application file cannot be made
  } cases[] = {
      {"a new log", "", false},
      {"a new log, the copying stopped", "", true},
      {"a log of more files", earlierFiles, false},
      {"a log of more files, the copying stopped", earlierFiles, true},
      {"a log without a File section, its last line without an end",
       "[RegFile]\r\nAppName=Demo\r\n[Other]\r\nkey=value", false},
      {"a log with an empty File section", "[RegFile]\r\nAppName=Demo\r\n[ file ]\r\n[Other]\r\n",
       false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string logs[2];
    // The interactive run comes first and its log is the reference for the silent one.
    for (int silent = 0; silent < 2; ++silent) {
      SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what
                                        << (silent ? ", /S" : ", interactive"));
      Fresh();
      if (!cases[i].earlierLog.empty()) {
        ASSERT_TRUE(hostwin::MakeDirs(folder) &&
                    hostwin::WriteBytes(folder + "Demo.ini", cases[i].earlierLog));
      }
      // The fault is on the second of three files, so f0.exe is already in place when the copying
      // stops.
      if (cases[i].stops) hostwin::FailFileCreate(folder + "f1 two.txt");
      Package(kScript, kMembers);
      if (silent) {
        SetOptions("/S");
      } else {
        // The interactive run needs its answers queued: the offered folder is accepted and, if a
        // file fails, Abort is chosen. That is how the silent run ends by itself, so both return
        // 2.
        AcceptOffered();
        if (cases[i].stops) hostwin::AnswerBox(IDABORT);
      }
      EXPECT_EQ(Run(), cases[i].stops ? 2 : 0);
      logs[silent] = hostwin::ReadBytes(folder + "Demo.ini").value_or("<none>");
      // Each file in the folder, apart from the log itself, must be the value of some File entry.
      // The reverse is not asked for: a log may name f1 two.txt, which could not be made, and
      // still pass.
      std::map<std::string, std::string> named = ParseIni(logs[silent]).Entries("File");
      for (const std::string& name : hostwin::ListDir(folder)) {
        bool found = name == "Demo.ini";
        for (const auto& entry : named) found = found || entry.second == name;
        EXPECT_TRUE(found) << name << " is not in the log:\n" << logs[silent];
      }
    }
    EXPECT_EQ(logs[1], logs[0]) << "case " << i << ": " << cases[i].what;
  }
}

// The cases build their own installers, since the first needs one that is no valid package: 2048
// zero bytes. Both failures must reach the log as its last line, the sole place where a silent run
// tells its reason.
TEST_F(Unattended, SilentFailuresEndWithTwoAndShowNothing) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    const char* lastLine;
  } cases[] = {
      {"damaged package", [] { PlaceInstaller(std::string(2048, '\0')); },
       "The installation package is damaged or incomplete."},
      {"shortcut not made",
       [] {
         PackageAsGiven(kScript, kMembers);
         hostwin::FailLinkSave(CSIDL_PROGRAMS);
       },
       "Installation abort: Fail to create a menu item for the application in Windows Start "
       "menu!"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    Fresh();
    cases[i].setUp();
    SetOptions("/S /LOG=C:\\Logs\\setup.log");
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(NothingShown());
    EXPECT_TRUE(TempFolderEmpty());
    std::vector<std::string> lines = LogLines();
    // back() on an empty vector is undefined, so a run without a log has to end the test here.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), cases[i].lastLine);
  }
}

// The options are all read before the run acts on them: in the second case /LOG= comes after the
// unknown /X and still receives the message. Under /S the box is left out but the exit code stays
// the same. /S2 does not count as /S, so the first case shows its box, which names the first
// unknown option. Asking for help ends with 0.
TEST_F(Unattended, OptionsThatStopTheRunBeforeAnythingIsDone) {
  struct Case {
    std::string options;
    int code;
    const char* boxStart;  // nullptr: no box
    UINT type;
    const char* logStart;  // nullptr: no log written
  } cases[] = {
      {"/X /S2", 2, "Unknown option: /X\n\nOptions:\n/S\t", 0x10, nullptr},
      {"/S /X /LOG=C:\\Logs\\setup.log", 2, nullptr, 0, "Unknown option: /X"},
      {"/?", 0, kUsageStart, 0x40, nullptr},
      {"/? /LOG=C:\\Logs\\setup.log", 0, kUsageStart, 0x40, "Options:"},
      {"/s /? /LOG=C:\\Logs\\setup.log", 0, nullptr, 0, "Options:"},
      {"/LOG=C:\\Logs\\cannot.log", 2, "Fail to open the log file C:\\Logs\\cannot.log.", 0x10,
       nullptr},
      {"/S /LOG=C:\\Logs\\cannot.log", 2, nullptr, 0, nullptr},
      {"/LOG=C:\\" + std::string(300, 'l'), 2, "Fail to open the log file C:\\lll", 0x10,
       nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << c.options.substr(0, 40));
    Fresh();
    // Set for each case, though just the ones that name cannot.log meet it.
    hostwin::FailFileCreate("C:\\Logs\\cannot.log");
    Package(kScript, kMembers);
    SetOptions(c.options);
    EXPECT_EQ(Run(), c.code);
    EXPECT_TRUE(hostwin::Dialogs().empty()) << "not even the extraction runs";
    EXPECT_TRUE(NothingInstalled());
    if (c.boxStart == nullptr) {
      EXPECT_TRUE(hostwin::Boxes().empty());
    } else {
      ASSERT_EQ(hostwin::Boxes().size(), 1u);
      // rfind with position 0 can match at the start alone, so this tests for a prefix without
      // searching the rest.
      EXPECT_EQ(hostwin::Boxes()[0].text.rfind(c.boxStart, 0), 0u) << hostwin::Boxes()[0].text;
      // 0x10 is the error icon and 0x40 the information icon, each with a lone OK button.
      EXPECT_EQ(hostwin::Boxes()[0].type, c.type);
      EXPECT_EQ(hostwin::Boxes()[0].caption, "Installation Wizard");
    }
    std::vector<std::string> lines = LogLines();
    if (c.logStart == nullptr) {
      EXPECT_TRUE(lines.empty()) << Joined(lines);
    } else {
      ASSERT_FALSE(lines.empty());
      // A message of several lines becomes several log lines, so the first is compared whole:
      // "Options:" without the rest of the usage text.
      EXPECT_EQ(lines[0], c.logStart);
    }
  }
}

// The fault is the version service's and lz32.dll is left working, so this run also shows that
// without /S the service installs a new application file. After Ignore the next file is installed,
// unlike in a silent run, which ends at the first failure.
TEST_F(Unattended, InteractiveRunsLogTheirMessagesAndTakeTheFolderOption) {
  hostwin::AddInstallFault("f1 two.txt", VIF_OUTOFSPACE, 1);
  Package(kScript, kMembers);
  SetOptions("/LOG=C:\\Logs\\setup.log /D=C:\\Given");
  AcceptOffered();
  hostwin::AnswerBox(IDIGNORE);
  EXPECT_EQ(Run(), 0) << "an ignored file ends in success, as the message says";
  // The field shows the folder as it was given; the closing backslash appears once it is accepted,
  // as in the log's "Destination:" line.
  EXPECT_EQ(ControlText(DialogsOf(102).at(0), 1001), "C:\\Given") << "offered in the field";
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Cannot copy file f1 two.txt. Not enough disk "
                                                  "space.",
                                                  "Installation was successful."}));
  // The texts of both boxes are in the log too, in their place among the steps. The ignored file
  // has its error line and no "Installed" line.
  const std::vector<std::string> expected = {
      "Extracting files for installation...",
      "Destination: C:\\Given\\",
      "Updating system registry...",
      "Installed s0.dll",
      "Installed f0.exe",
      "Cannot copy file f1 two.txt. Not enough disk space.",
      "Installed f2.txt",
      "Creating shortcuts...",
      "Installation was successful.",
  };
  EXPECT_EQ(LogLines(), expected) << Joined(LogLines());

  // A new machine, so that the log holds the lines of the cancelled run alone.
  Fresh();
  Package(kScript, kMembers);
  SetOptions("/LOG=C:\\Logs\\setup.log");
  CancelAndConfirm();
  // Cancelling has its own exit code, 1, apart from the 2 of a failure.
  EXPECT_EQ(Run(), 1);
  // The question to the user is logged as well as the outcome. No "Destination:" line appears, as
  // the folder was not accepted.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Extracting files for installation...",
                                                   "Are you sure you want to abort the "
                                                   "installation?",
                                                   "Installation cancelled by the user."}));
}
