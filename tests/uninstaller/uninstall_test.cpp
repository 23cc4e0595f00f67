// The uninstaller over hostwin: an installed application of files, shortcuts and registry keys
// beside things that belong to others, then a run on a log, crafted or damaged by each case.
#include <gtest/gtest.h>
#include <hostwin/control.h>
#include <uninstall.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Has no trailing backslash; every use adds its own separator.
const std::string kDir = "C:\\Program Files\\Demo App";
// The log lies inside the folder it describes, so the folder can only go after the log.
const std::string kLog = kDir + "\\Demo App.ini";
// Both paths are quoted because the log's path holds blanks. Tests append options to this string,
// so it has to end right after the closing quote.
const std::string kCommand = "\"C:\\WINDOWS\\RavelUninstall.exe\" \"" + kLog + "\"";
// Given without a hive: the seeding calls pass HKEY_LOCAL_MACHINE, and the lists of expected
// things prefix it with "HKLM:".
const std::string kEntries = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Must stay equal to entry 0 of [RegFile] in kNormalLog, or the seeded keys would no longer be the
// ones that the log names. It lies under HKEY_CURRENT_USER.
const std::string kVendorKey = "Software\\Demo Vendor";

const char kNormalLog[] = R"([RegFile]
AppName=Demo App
0=Software\Demo Vendor
Num=1
[Gen]
ForceRm=*.tmp
[File]
0=Demo.exe
1=Read Me.txt
Num=2
[ShortCut]
0=Demo App
Num=1
)";

// Expects bare newlines: "a\nb" becomes "a\r\nb", but text that already has CR LF would end up
// with two CRs.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Takes the name as a [ShortCut] entry spells it and adds the extension. One entry stands for two
// links, this one and the one in Programs.
std::string Desktop(const std::string& name) { return hostwin::DesktopDir() + "\\" + name + ".lnk"; }
std::string Programs(const std::string& name) { return hostwin::ProgramsDir() + "\\" + name + ".lnk"; }

// "HKCU:path" and "HKLM:path" name registry keys, anything else a file or folder.
bool Present(const std::string& what) {
  // compare clamps its range to the string, so a text shorter than five characters is simply
  // unequal. The prefixes are case-sensitive, and a path such as "C:\..." matches neither.
  if (what.compare(0, 5, "HKCU:") == 0) return hostwin::RegKeyExists(HKEY_CURRENT_USER, what.substr(5));
  if (what.compare(0, 5, "HKLM:") == 0) return hostwin::RegKeyExists(HKEY_LOCAL_MACHINE, what.substr(5));
  return hostwin::Exists(what);
}

// What a complete uninstallation removes.
std::vector<std::string> Everything() {
  // Mirrors what Install lays down for the application; anything added there belongs here too. The
  // vendor key stands for its whole subtree, as a key with subkeys left in it would still exist.
  return {kDir + "\\Demo.exe", kDir + "\\Read Me.txt", kDir + "\\scratch.tmp", kLog, kDir,
          Desktop("Demo App"), Programs("Demo App"), "HKCU:" + kVendorKey,
          "HKLM:" + kEntries + "\\Demo App"};
}

// What belongs to others, and must outlive every run.
std::vector<std::string> Bystanders() {
  // Install writes all of these but version.dll, which no code here creates: that one must come
  // with the machine hostwin sets up. Several are the very targets that crafted log entries try to
  // reach.
  return {"C:\\Program Files\\outside.txt", "C:\\victim.lnk", "C:\\Program Files\\Other\\x.txt",
          "HKCU:Software\\Other Vendor\\Tool", "HKLM:" + kEntries + "\\Other App", "C:\\WINDOWS\\SYSTEM\\version.dll"};
}

// Every test starts from an installed application with kNormalLog. Tests that loop over a table
// call Install again for each case, because the run before has removed or changed things.
class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the roots of different tests apart, so they can run side by side.
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps apart the runs of the same test at once (several build trees).
    root_ = ::testing::TempDir() + "uninstall-" + t->name() + "-" + std::to_string(getpid());
    // Needs root_ set first, since Install builds the machine there.
    Install(kNormalLog);
  }
  void TearDown() override {
    // The overload with an error code doesn't throw, so a root that cannot be deleted does not
    // turn into a test failure.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // An installed application with the log given, beside others' files and keys.
  void Install(const std::string& log) {
    // The reset comes before any writing, so that nothing from an earlier case survives. A failed
    // ASSERT below leaves only this function: a caller in a loop still goes on to run its case.
    hostwin::ResetMachine(root_);
    // Clears the boxes recorded so far; the tests count boxes and read the last one, and both must
    // concern the coming run alone.
    hostwin::ResetUi();
    for (const char* name : {"Demo.exe", "Read Me.txt", "scratch.tmp"})
      ASSERT_TRUE(hostwin::WriteBytes(kDir + "\\" + name, std::string("data of ") + name));
    ASSERT_TRUE(hostwin::WriteBytes(kLog, Crlf(log)));
    ASSERT_TRUE(hostwin::WriteBytes(Desktop("Demo App"), "link"));
    ASSERT_TRUE(hostwin::WriteBytes(Programs("Demo App"), "link"));
    // Two branches below the vendor key, one holding a value and one three levels deep, make the
    // uninstaller delete a tree and not just a leaf. One case blocks Window and expects Recent to
    // go all the same.
    hostwin::RegSeedString(HKEY_CURRENT_USER, kVendorKey + "\\Window", "Pos", "1");
    hostwin::RegSeedKey(HKEY_CURRENT_USER, kVendorKey + "\\Recent\\Files\\Last");
    hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\Demo App", "DisplayName", "Demo");
    // A sibling of the application's own entry, which shows whether a deletion spreads to the rest
    // of the list.
    hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\Other App", "DisplayName", "Other");
    hostwin::RegSeedString(HKEY_CURRENT_USER, "Software\\Other Vendor\\Tool", "x", "1");
    // One file beside the application's folder, one at the drive's root and one in a neighbouring
    // folder: places that "..", absolute and climbing entries would hit.
    for (const char* path : {"C:\\Program Files\\outside.txt", "C:\\victim.lnk", "C:\\Program Files\\Other\\x.txt"})
      ASSERT_TRUE(hostwin::WriteBytes(path, "not ours"));
  }

  // Runs the uninstaller, answering its question with answer and its last box with OK.
  int Run(const std::string& commandLine = kCommand, int answer = IDYES) {
    // Does not reset anything, so a second call continues on the machine as the first left it.
    // Call hostwin::ResetUi between the two.
    hostwin::SetCommandLine(commandLine);
    // Answers are used in order: the first box gets this one, the second gets OK. A run that shows
    // fewer boxes leaves answers over.
    hostwin::AnswerBox(answer);
    hostwin::AnswerBox(IDOK);
    return hostwin::RunWinMain(&UninstallMain);
  }

  // The substitute text lets failure messages print when no box was shown; back() on an empty list
  // would be undefined.
  std::string LastBox() const {
    return hostwin::Boxes().empty() ? "(no box)" : hostwin::Boxes().back().text;
  }

  // EXPECT and not ASSERT, so one run reports every item that is wrong.
  void ExpectGone(const std::vector<std::string>& list) {
    for (const std::string& what : list) EXPECT_FALSE(Present(what)) << what << " is still there";
  }
  void ExpectPresent(const std::vector<std::string>& list) {
    for (const std::string& what : list) EXPECT_TRUE(Present(what)) << what << " has gone";
  }

  std::string root_;
};

// One row of the table in LogCases: the log is installed, setup alters the machine, the
// uninstaller runs, and the remaining fields are checked.
struct LogCase {
  const char* what;
  std::string log;
  // Runs after Install, whose reset would otherwise undo it. Rows that need no change pass
  // nullptr, which makes an empty function that tests as false.
  std::function<void()> setup;
  // 0 when the removal is complete, even if entries were refused; 2 when something stays or the
  // log is not accepted. A declined question gives 1, which has a test of its own.
  int exitCode;
  // Lists what matters to the case; Bystanders is checked for every case besides.
  std::vector<std::string> gone, stay;
  std::vector<std::string> told;  // parts of the last box's text
  bool refused = false;           // the log is refused before the question
};

std::vector<LogCase> LogCases() {
  // The lambdas below capture this by value because they are called after the function has
  // returned; a reference would dangle.
  const std::string files = kDir + "\\";
  auto without = [](std::vector<std::string> list, const std::vector<std::string>& drop) {
    // The index steps back after an erase so that the element that moved into the gap is looked at
    // too. At index 0 it wraps to the largest size_t and the loop's increment brings it back to 0,
    // which is well defined for an unsigned type.
    for (const std::string& d : drop)
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == d) list.erase(list.begin() + static_cast<long>(i--));
    return list;
  };
  const std::vector<std::string> all = Everything();
  return {
      {"a complete log", kNormalLog, nullptr, 0, all, {}, {"Demo App has been removed from your computer."}},
      {"an aborted installation: File without Num, no ShortCut, no Gen",
       "[RegFile]\nAppName=Demo App\n0=Software\\Demo Vendor\nNum=1\n[File]\n0=Demo.exe\n1=Read Me.txt\n",
       [] {
         // This log names neither the shortcuts nor a pattern for scratch.tmp, so they must be
         // absent beforehand. They still count as gone, which is why the row can expect the full
         // list.
         hostwin::RemovePath(kDir + "\\scratch.tmp");
         hostwin::RemovePath(Desktop("Demo App"));
         hostwin::RemovePath(Programs("Demo App"));
       },
       0, all, {}, {"has been removed"}},
      {"File entries that reach outside the folder",
       "[RegFile]\nAppName=Demo App\n0=Software\\Demo Vendor\nNum=1\n[Gen]\nForceRm=*.tmp\n[File]\n"
       "0=..\\outside.txt\n1=Demo.exe\n2=C:\\victim.lnk\n3=C:outside.txt\n4=/Program Files/outside.txt\n"
       "5=..\n6=Read Me.txt\nNum=7\n[ShortCut]\n0=Demo App\nNum=1\n",
       nullptr, 0, all, {},
       {"has been removed", "[File] 0=..\\outside.txt\n", "[File] 2=C:\\victim.lnk\n", "[File] 3=C:outside.txt\n",
        "[File] 4=/Program Files/outside.txt\n", "[File] 5=..\n"}},
      {"a ShortCut entry that climbs to the root",
       "[RegFile]\nAppName=Demo App\n0=Software\\Demo Vendor\nNum=1\n[Gen]\nForceRm=*.tmp\n[File]\n0=Demo.exe\n"
       "1=Read Me.txt\nNum=2\n[ShortCut]\n0=..\\..\\..\\..\\..\\..\\victim\n1=Demo App\nNum=2\n",
       nullptr, 0, all, {}, {"[ShortCut] 0=..\\..\\..\\..\\..\\..\\victim\n"}},
      {"ForceRm=* and a File entry naming the log leave the log to the end",
       "[RegFile]\nAppName=Demo App\n0=Software\\Demo Vendor\nNum=1\n[Gen]\nForceRm=*\n[File]\n0=Demo.exe\n"
       "1=demo app.INI\n2=Read Me.txt\nNum=3\n[ShortCut]\n0=Demo App\nNum=1\n",
       [files] { hostwin::WriteBytes(files + "left.dat", "made by the application"); }, 0, all, {},
       {"has been removed"}},
      {"ForceRm matches long names, not short ones", kNormalLog,
       [files] { hostwin::WriteBytes(files + "report.tmpl", "kept"); }, 0, without(all, {kDir}),
       {files + "report.tmpl"}, {"has been removed"}},
      {"ForceRm with a folder part is refused",
       "[RegFile]\nAppName=Demo App\n0=Software\\Demo Vendor\nNum=1\n[Gen]\nForceRm=..\\*.txt\n[File]\n"
       "0=Demo.exe\n1=Read Me.txt\nNum=2\n[ShortCut]\n0=Demo App\nNum=1\n",
       [files] { hostwin::WriteBytes(files + "outside.txt", "kept"); }, 0,
       without(all, {kDir, files + "scratch.tmp"}), {files + "outside.txt", files + "scratch.tmp"},
       {"[Gen] ForceRm=..\\*.txt\n"}},
      {"RegFile keys that are not one application's",
       "[RegFile]\nAppName=Demo App\n0=Software\n1=Environment\n2=Control Panel\n3=Software\\Microsoft\n"
       "4=software\\CLASSES\n5=Software\\Policies\n6=Software\\Wow6432Node\n7=Software\\\n"
       "8=\\Software\\Other Vendor\n9=Software\\\\Other Vendor\n10=Software\\Demo Vendor\n"
       "11=Software\\Microsoft\\Windows\n12=Software\\Classes\\.txt\nNum=13\n"
       "[Gen]\nForceRm=*.tmp\n[File]\n0=Demo.exe\n1=Read Me.txt\nNum=2\n[ShortCut]\n0=Demo App\nNum=1\n",
       [] {
         // Gives the refused entries something real to destroy, so a wrong deletion shows up in
         // the stay list. Of the 13 entries only number 10 is acceptable; the other twelve must
         // each be named in the last box, and the exit code is still 0.
         for (const char* key : {"Environment\\Path", "Control Panel\\Desktop", "Software\\Microsoft\\Windows",
                                 "Software\\Classes\\.txt", "Software\\Policies\\X", "Software\\Wow6432Node\\X"})
           hostwin::RegSeedKey(HKEY_CURRENT_USER, key);
       },
       0, all,
       {"HKCU:Environment\\Path", "HKCU:Control Panel\\Desktop", "HKCU:Software\\Microsoft\\Windows",
        "HKCU:Software\\Classes\\.txt", "HKCU:Software\\Policies\\X", "HKCU:Software\\Wow6432Node\\X"},
       {"[RegFile] 0=Software\n", "[RegFile] 1=Environment\n", "[RegFile] 2=Control Panel\n",
        "[RegFile] 3=Software\\Microsoft\n", "[RegFile] 4=software\\CLASSES\n", "[RegFile] 5=Software\\Policies\n",
        "[RegFile] 6=Software\\Wow6432Node\n", "[RegFile] 7=Software\\\n", "[RegFile] 8=\\Software\\Other Vendor\n",
        "[RegFile] 9=Software\\\\Other Vendor\n", "[RegFile] 11=Software\\Microsoft\\Windows\n",
        "[RegFile] 12=Software\\Classes\\.txt\n"}},
      {"an AppName that is the whole list of installed programs",
       "[RegFile]\nAppName=\\\n0=Software\\Demo Vendor\nNum=1\n[Gen]\nForceRm=*.tmp\n[File]\n0=Demo.exe\nNum=1\n",
       nullptr, 2, {}, all, {"is not an uninstall log"}, true},
      {"an AppName that climbs to another entry",
       "[RegFile]\nAppName=Demo App\\..\\Other App\n[File]\n0=Demo.exe\nNum=1\n", nullptr, 2, {}, all,
       {"is not an uninstall log"}, true},
      {"a file without an AppName is no log", "[Gen]\nForceRm=*\n[File]\n0=Demo.exe\nNum=1\n", nullptr, 2, {},
       all, {"\"" + kLog + "\" is not an uninstall log."}, true},
      {"a subkey that cannot be deleted", kNormalLog,
       [] { hostwin::FailRegDelete(HKEY_CURRENT_USER, kVendorKey + "\\Window"); }, 2,
       {files + "Demo.exe", Desktop("Demo App"), "HKCU:" + kVendorKey + "\\Recent"},
       {"HKCU:" + kVendorKey + "\\Window", kLog, "HKLM:" + kEntries + "\\Demo App"},
       {"Demo App could not be removed completely. These stay:\n\nHKEY_CURRENT_USER\\Software\\Demo Vendor\n"}},
      {"a subtree deeper than 400 characters", kNormalLog,
       [] {
         // The vendor key's 20 characters plus five times 101 make a path of 525, while each
         // single name keeps to 100, within the registry's limit of 255 for a key name.
         std::string key = kVendorKey;
         for (char c : std::string("abcde")) key += "\\" + std::string(100, c);
         hostwin::RegSeedKey(HKEY_CURRENT_USER, key);
         // A second child beside the deep branch: after coming back from the depth, the deletion
         // must still find what is left at the upper level.
         hostwin::RegSeedKey(HKEY_CURRENT_USER, kVendorKey + "\\" + std::string(100, 'a') + "\\sibling");
       },
       0, all, {}, {"has been removed"}},
      {"a read-only file", kNormalLog, [files] { hostwin::SetReadOnly(files + "Read Me.txt"); }, 2,
       {files + "Demo.exe", Desktop("Demo App"), Programs("Demo App"), "HKCU:" + kVendorKey},
       {files + "Read Me.txt", kLog, "HKLM:" + kEntries + "\\Demo App"},
       {"could not be removed completely. These stay:\n\n" + files + "Read Me.txt\n", "run the uninstallation again"}},
      {"a file in use", kNormalLog,
       [files] {
         // The share mode leaves out FILE_SHARE_DELETE, so deleting the file fails as long as the
         // handle is open. It is therefore not closed here and stays open through the run.
         CreateFileA((files + "Demo.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
       },
       2, {files + "Read Me.txt"}, {files + "Demo.exe", kLog, "HKLM:" + kEntries + "\\Demo App"},
       {"These stay:\n\n" + files + "Demo.exe\n"}},
      {"a read-only log stays with the entry",
       kNormalLog, [] { hostwin::SetReadOnly(kLog); }, 2, {files + "Demo.exe", "HKCU:" + kVendorKey},
       {kLog, "HKLM:" + kEntries + "\\Demo App"}, {"These stay:\n\n" + kLog + "\n"}},
      {"an entry that cannot be deleted keeps the log", kNormalLog,
       [] { hostwin::FailRegDelete(HKEY_LOCAL_MACHINE, kEntries + "\\Demo App"); }, 2,
       {files + "Demo.exe", "HKCU:" + kVendorKey}, {kLog, "HKLM:" + kEntries + "\\Demo App"},
       {"HKEY_LOCAL_MACHINE\\" + kEntries + "\\Demo App\n"}},
      {"an entry that another installation in another folder has taken over stays", kNormalLog,
       [] {
         // The other folder's path begins with the whole of kDir, so comparing only a prefix would
         // take it for this installation. The entry staying is no failure: the exit code is 0.
         hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\Demo App", "InstallLocation",
                                "C:\\Program Files\\Demo App 2");
       },
       0, without(all, {"HKLM:" + kEntries + "\\Demo App"}), {"HKLM:" + kEntries + "\\Demo App"},
       {"has been removed"}},
      {"an entry whose folder is this one in other spelling goes", kNormalLog,
       [] {
         // Differs from kDir in letter case and by a trailing backslash, and must still count as
         // the same folder.
         hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\Demo App", "InstallLocation",
                                "c:\\program files\\DEMO APP\\");
       },
       0, all, {}, {"has been removed"}},
      {"counts far beyond the entries",
       "[RegFile]\nAppName=Demo App\n0=Software\\Demo Vendor\nNum=2000000000\n[Gen]\nForceRm=*.tmp\n[File]\n"
       "0=Demo.exe\n1=Read Me.txt\nNum=2000000000\n[ShortCut]\n0=Demo App\nNum=-1\n",
       nullptr, 0, all, {}, {"has been removed"}},
  };
}

// Checks the exit code, the number of boxes, the last box's text and the state of the machine for
// each row, with a fresh installation every time.
TEST_F(UninstallTest, LogCases) {
  std::vector<LogCase> cases = LogCases();
  for (size_t k = 0; k < cases.size(); ++k) {
    const LogCase& c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << c.what);
    Install(c.log);
    if (c.setup) c.setup();
    EXPECT_EQ(Run(), c.exitCode);
    // A normal run shows the question and the closing message. A refused log shows only the
    // refusal, so the user is not asked about something that will not happen.
    EXPECT_EQ(hostwin::Boxes().size(), c.refused ? 1u : 2u) << LastBox();
    // Parts that end in a newline pin the end of the entry: "[RegFile] 3=Software\Microsoft\n" is
    // not satisfied by the line for Software\Microsoft\Windows.
    for (const std::string& part : c.told) EXPECT_NE(LastBox().find(part), std::string::npos) << part << " in\n" << LastBox();
    ExpectGone(c.gone);
    ExpectPresent(c.stay);
    ExpectPresent(Bystanders());
    // Each key the run opened must be closed again, on the paths that fail as well.
    EXPECT_EQ(hostwin::OpenRegKeys(), 0);
  }
}

// A read-only file stays and is named; once it can go, a second run finishes the job.
TEST_F(UninstallTest, SecondRunFinishesWhatStayed) {
  hostwin::SetReadOnly(kDir + "\\Read Me.txt");
  EXPECT_EQ(Run(), 2);
  EXPECT_NE(LastBox().find(kDir + "\\Read Me.txt\n"), std::string::npos) << LastBox();
  // The log and the entry stay together: the entry lets the user start the uninstaller again, and
  // the log tells that run what to remove.
  ExpectPresent({kDir + "\\Read Me.txt", kLog, "HKLM:" + kEntries + "\\Demo App"});
  hostwin::SetReadOnly(kDir + "\\Read Me.txt", false);
  // Only the boxes are reset. Calling Install here would put back the files that the first run
  // removed, and the test would no longer cover a half-removed application.
  hostwin::ResetUi();
  EXPECT_EQ(Run(), 0);
  // Compared whole, so files and keys already missing from the first run must not be mentioned as
  // problems.
  EXPECT_EQ(LastBox(), "Demo App has been removed from your computer.");
  ExpectGone(Everything());
  ExpectPresent(Bystanders());
}

// Every form of the registered command line finds the log, blanks and all.
TEST_F(UninstallTest, CommandLines) {
  // Unquoted lines cannot be split at the first blank, since both the program's and the log's path
  // may hold some. With "C:\WINDOWS\Demo Remover.exe" and a missing log, the message is expected
  // to contain "Remover.exe " and the log's path: no split led to an existing file.
  struct Case {
    std::string line;
    int exitCode;
    std::string told;
  } cases[] = {
      {kCommand, 0, "has been removed"},
      {"  " + kCommand + "  ", 0, "has been removed"},
      {"\"C:\\WINDOWS\\Demo Remover.exe\" " + kLog + "  ", 0, "has been removed"},
      {"C:\\WINDOWS\\Demo Remover.exe " + kLog, 0, "has been removed"},
      {"Demo Remover.exe \"" + kLog + "\"", 0, "has been removed"},
      {"C:\\WINDOWS\\RAVELU~1.EXE " + kLog, 0, "has been removed"},
      {"\"C:\\WINDOWS\\RavelUninstall.exe\"", 2, "The uninstall log \"\" cannot be found."},
      {"C:\\WINDOWS\\RavelUninstall.exe", 2, "cannot be found"},
      {"\"C:\\WINDOWS\\RavelUninstall.exe\" \"" + kDir + "\\Missing.ini\"", 2,
       "The uninstall log \"" + kDir + "\\Missing.ini\" cannot be found."},
      {"C:\\WINDOWS\\Demo Remover.exe " + kDir + "\\Missing.ini", 2, "Remover.exe " + kDir + "\\Missing.ini"},
      {"\"C:\\WINDOWS\\RavelUninstall.exe\" C:\\WINDOWS", 2, "\"C:\\WINDOWS\" is not an uninstall log."},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].line);
    // The cases that succeed remove everything, so each case needs its own installation.
    Install(kNormalLog);
    EXPECT_EQ(Run(cases[k].line), cases[k].exitCode);
    EXPECT_NE(LastBox().find(cases[k].told), std::string::npos) << LastBox();
    // A log that cannot be found or accepted must leave the installation whole, not partly
    // removed.
    if (cases[k].exitCode == 0) ExpectGone(Everything());
    else ExpectPresent(Everything());
  }
}

// The lines of a run's log, which must end each with CR LF.
std::vector<std::string> LogLines(const std::string& path) { return hostwin::ReadCrlfLines(path); }

// /S removes with no question and no box, as the registered quiet command asks; /LOG= appends
// each removal and the closing message, which names what stays.
TEST_F(UninstallTest, SilentRunsAndTheirLog) {
  // The same file serves every case and /LOG= appends, so the expected lines hold only because
  // Install starts each case on a fresh machine.
  const std::string logFile = "C:\\Logs\\remove.log";
  struct Case {
    // Appended to kCommand after a blank. The quotes may enclose the whole option, as in the third
    // case.
    std::string options;
    std::function<void()> setup;
    int exitCode;
    std::vector<std::string> lines;  // of the run's log; none: no log asked for
  } cases[] = {
      {"/S", nullptr, 0, {}},
      {"/s /LOG=" + logFile, nullptr, 0,
       {"Removed " + kDir + "\\Demo.exe", "Removed " + kDir + "\\Read Me.txt",
        "Removed " + kDir + "\\scratch.tmp", "Removed " + Desktop("Demo App"),
        "Removed " + Programs("Demo App"), "Removed HKEY_CURRENT_USER\\" + kVendorKey,
        "Removed HKEY_LOCAL_MACHINE\\" + kEntries + "\\Demo App", "Removed " + kLog,
        "Removed " + kDir + "\\", "Demo App has been removed from your computer."}},
      {"\"/LOG=" + logFile + "\" /S", [] { hostwin::SetReadOnly(kDir + "\\Read Me.txt"); }, 2,
       {"Removed " + kDir + "\\Demo.exe", "Removed " + kDir + "\\scratch.tmp",
        "Removed " + Desktop("Demo App"), "Removed " + Programs("Demo App"),
        "Removed HKEY_CURRENT_USER\\" + kVendorKey,
        "Demo App could not be removed completely. These stay:", "", kDir + "\\Read Me.txt", "",
        "A file may be read-only or in use. The uninstall log and the entry in the list of installed "
        "programs are kept: run the uninstallation again once these can be removed."}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << c.options);
    Install(kNormalLog);
    // Made after Install, which resets the machine. The folder has to exist: a log file in a
    // missing folder is an error, as OptionsAfterTheLog shows.
    ASSERT_TRUE(hostwin::MakeDirs("C:\\Logs"));
    if (c.setup) c.setup();
    // Bypasses Run, which would script answers for boxes that a silent run must not show.
    hostwin::SetCommandLine(kCommand + " " + c.options);
    EXPECT_EQ(hostwin::RunWinMain(&UninstallMain), c.exitCode);
    EXPECT_TRUE(hostwin::Boxes().empty()) << LastBox();
    if (c.exitCode == 0) ExpectGone(Everything());
    ExpectPresent(Bystanders());
    // Compares all lines in order: files, shortcuts, registry keys, the entry, the log, the
    // folder, then the message. When a file stays, the lines for the entry, the log and the folder
    // are missing. Without /LOG= the list must be empty.
    EXPECT_EQ(LogLines(logFile), c.lines);
    // Catches a log file left open at the end of the run.
    EXPECT_EQ(hostwin::OpenFileHandles(), 0);
  }
}

// The options follow the log's path, quoted or not, in any letter case; one that is not
// understood, or a log file that cannot be opened, is said (in the log alone under /S) and
// nothing is removed.
TEST_F(UninstallTest, OptionsAfterTheLog) {
  // With two unknown options the first is the one reported. /S takes effect wherever it stands, so
  // "/X /S" shows no box although the error comes before it.
  struct Case {
    std::string line;
    int exitCode;
    const char* box;  // the last box's start; nullptr: no box at all
  } cases[] = {
      {"C:\\WINDOWS\\Demo Remover.exe " + kLog + " /S", 0, nullptr},
      {kCommand + "  /S  ", 0, nullptr},
      {"\"C:\\WINDOWS\\RavelUninstall.exe\" " + kLog + " /LOG=\"C:\\My Logs\\r.log\"", 0,
       "Demo App has been removed"},
      {kCommand + " /X", 2, "The option /X is not understood."},
      {kCommand + " /X /Y", 2, "The option /X is not understood."},
      {kCommand + " /X /S", 2, nullptr},
      {kCommand + " /S /X", 2, nullptr},
      {kCommand + " /LOG=\"C:\\No Folder\\r.log\"", 2, "The log file \"C:\\No Folder\\r.log\" cannot"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << c.line);
    Install(kNormalLog);
    // Only this folder is made; "C:\No Folder" is left out so that opening the log there fails.
    ASSERT_TRUE(hostwin::MakeDirs("C:\\My Logs"));
    EXPECT_EQ(Run(c.line), c.exitCode);
    if (c.box == nullptr) {
      EXPECT_TRUE(hostwin::Boxes().empty()) << LastBox();
      hostwin::ResetUi();  // the answers that Run scripted were not needed
    } else {
      // rfind with position 0 can only match at the very start, so this tests that the text begins
      // with c.box.
      EXPECT_EQ(LastBox().rfind(c.box, 0), 0u) << LastBox();
    }
    if (c.exitCode == 0) {
      ExpectGone(Everything());
    } else {
      // Options are checked before the first removal, so an error in them leaves every item in
      // place.
      ExpectPresent(Everything());
    }
    if (c.line.find("/LOG=\"C:\\My Logs\\r.log\"") != std::string::npos) {
      std::vector<std::string> lines = LogLines("C:\\My Logs\\r.log");
      // An ASSERT, because back() on an empty list would be undefined.
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "Demo App has been removed from your computer.");
    }
  }
}

TEST_F(UninstallTest, DecliningRemovesNothing) {
  EXPECT_EQ(Run(kCommand, IDNO), 1) << "cancelled";
  // Stops the test here if the count is wrong, as the next lines index the first box. The closing
  // message must not appear after a No.
  ASSERT_EQ(hostwin::Boxes().size(), 1u);
  EXPECT_EQ(hostwin::Boxes()[0].text, "Do you want to remove Demo App and all of its files?");
  EXPECT_EQ(hostwin::Boxes()[0].caption, "Uninstallation");
  ExpectPresent(Everything());
}

// Code page 932: a name whose second byte is a backslash is one name, in the log's path, in
// the entry's key and in a file's name.
TEST_F(UninstallTest, DoubleByteNames) {
  // The second byte, 0x5C, is the code of a backslash. Searching byte by byte for the last
  // separator of the log's path would cut this character in two and yield a wrong folder.
  const std::string app = "\x95\x5C";  // one character
  const std::string dir = "C:\\Apps\\";
  // Replaces the installation from SetUp, so this machine holds only the names written below.
  hostwin::ResetMachine(root_);
  hostwin::ResetUi();
  hostwin::SetCodePage(932);
  // Entry 1 begins with the double-byte name and then climbs: C:\Apps\<name>\..\..\x.txt is
  // C:\x.txt. It must be refused while entry 0, the same character plus ".txt", is accepted.
  ASSERT_TRUE(hostwin::WriteBytes(dir + app + ".ini",
                                  Crlf("[RegFile]\nAppName=" + app + "\nNum=0\n[File]\n0=" + app + ".txt\n1=" + app +
                                       "\\..\\..\\x.txt\nNum=2\n")));
  ASSERT_TRUE(hostwin::WriteBytes(dir + app + ".txt", "data"));
  ASSERT_TRUE(hostwin::WriteBytes("C:\\x.txt", "not ours"));
  // Read byte by byte, this name would look like a key with a separator at its end, the kind of
  // AppName that is refused elsewhere.
  hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kEntries + "\\" + app, "DisplayName", "Demo");
  hostwin::RegSeedKey(HKEY_LOCAL_MACHINE, kEntries + "\\Other App");
  EXPECT_EQ(Run("\"C:\\WINDOWS\\RavelUninstall.exe\" \"" + dir + app + ".ini\""), 0);
  EXPECT_NE(LastBox().find(app + " has been removed from your computer."), std::string::npos) << LastBox();
  // The refused entry is repeated with its bytes unchanged, and the exit code above is still 0.
  EXPECT_NE(LastBox().find("[File] 1=" + app + "\\..\\..\\x.txt\n"), std::string::npos) << LastBox();
  // The folder goes too, since the log and the one data file were all it held.
  ExpectGone({dir + app + ".txt", dir + app + ".ini", "C:\\Apps", "HKLM:" + kEntries + "\\" + app});
  ExpectPresent({"C:\\x.txt", "HKLM:" + kEntries + "\\Other App"});
}

}  // namespace
