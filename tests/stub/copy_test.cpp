// The copy dialog's phases: which member each entry takes, failures of application and shared
// files, the uninstall entry and the log.
#include <stub_support/stub_support.h>

#include <functional>

using namespace stubsupport;

namespace {

const std::string kDemoEntry = std::string(kUninstallKey) + "\\Demo";

// `gen` continues the section "Gen", so it may hold only key lines, each closed with CRLF; `rest`
// follows it directly and has to start with a section header.
std::string Script(const std::string& gen, const std::string& rest) {
  return "[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\n" + gen + rest;
}

const char kTwoSysThreeFiles[] =
    "[Sys]\r\nNum=2\r\n0=s0.dll\r\n1=s1.dll\r\n"
    "[File]\r\nNum=3\r\n0=f0.txt\r\n1=f1.txt\r\n2=f2.txt\r\n";

}  // namespace

class Copying : public StubScenario {};

// A member use pairs the member's number with the name it is installed under. Numbers start at 1
// because member 0 is the script. With an uninstaller, that one takes member 1 and everything
// after it moves up by one, so s0.dll goes from 1 to 2 and f0.txt from 3 to 4.
TEST_F(Copying, EntriesTakeTheirMembersInOrder) {
  typedef std::vector<MemberUse> Taken;
  struct Case {
    std::string gen, rest;
    std::vector<std::string> members;
    Taken taken;
    // The dialog takes four ticks beyond its shared and application entries: 2 + 3 entries give 9,
    // a single file gives 5. The uninstaller adds none, as the pairs of cases with and without it
    // show.
    size_t ticks;
  } cases[] = {
      {"", kTwoSysThreeFiles, {"s0", "s1", "f0", "f1", "f2"},
       {{"1", "s0.dll"}, {"2", "s1.dll"}, {"3", "f0.txt"}, {"4", "f1.txt"}, {"5", "f2.txt"}}, 9},
      {"Uninstall=un.exe\r\n", kTwoSysThreeFiles, {"un", "s0", "s1", "f0", "f1", "f2"},
       {{"1", "un.exe"}, {"2", "s0.dll"}, {"3", "s1.dll"}, {"4", "f0.txt"}, {"5", "f1.txt"},
        {"6", "f2.txt"}}, 9},
      // "Sys" without "Num" has no entries, whatever keys it holds.
      {"", "[Sys]\r\n0=s0.dll\r\n[File]\r\nNum=1\r\n0=f0.txt\r\n", {"f0"}, {{"1", "f0.txt"}}, 5},
      {"Uninstall=un.exe\r\n", "[Sys]\r\n0=s0.dll\r\n[File]\r\nNum=1\r\n0=f0.txt\r\n",
       {"un", "f0"}, {{"1", "un.exe"}, {"2", "f0.txt"}}, 5},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    Package(Script(cases[i].gen, cases[i].rest), cases[i].members);
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(MemberUses(), cases[i].taken);
    EXPECT_EQ(TickTimes(kCopyTimer).size(), cases[i].ticks);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
  }
}

// The fault on f1.txt stays for the whole run, so all three attempts fail and the three answers
// are used up in order. Ignore then lets the copying go on to f2.txt, and the run still counts as
// a success with exit code 0.
TEST_F(Copying, RetryTwiceThenIgnore) {
  Package(Script("Uninstall=un.exe\r\n", kTwoSysThreeFiles), {"un", "s0", "s1", "f0", "f1", "f2"});
  hostwin::AddInstallFault("f1.txt", VIF_CANNOTREADSRC);
  hostwin::PressEnter(hostwin::kThink, 102);
  hostwin::AnswerBox(IDRETRY);
  hostwin::AnswerBox(IDRETRY);
  hostwin::AnswerBox(IDIGNORE);
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(boxes[i], "Cannot copy file f1.txt. Fail to read source.");
    // 0x22 is MB_ABORTRETRYIGNORE with MB_ICONQUESTION.
    EXPECT_EQ(hostwin::Boxes()[i].type, 0x22u);
    EXPECT_EQ(hostwin::Boxes()[i].ownerTemplate, 101);
  }
  EXPECT_EQ(boxes[3], "Installation was successful.");
  // A retry takes member 5 again instead of moving on. If it took the next one, f2.txt would be
  // left with the wrong bytes or with none.
  std::vector<MemberUse> expected = {
      {"1", "un.exe"}, {"2", "s0.dll"}, {"3", "s1.dll"}, {"4", "f0.txt"},
      {"5", "f1.txt"}, {"5", "f1.txt"}, {"5", "f1.txt"}, {"6", "f2.txt"}};
  EXPECT_EQ(MemberUses(), expected);
  // Each attempt writes the same key with the same value, so the finished log looks alike after
  // one write or three. The recorded history of writes is counted instead.
  int written = 0;
  for (const hostwin::IniWrite& w : hostwin::IniWrites()) {
    written += w.section == std::string("File") && w.key == std::string("1");
  }
  EXPECT_EQ(written, 3) << "recorded before every attempt";
  // The log keeps f1.txt although it was ignored, and "Num" is the number of entries in the
  // script, not of files that arrived.
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  EXPECT_EQ(log.Get("File", "1").value_or("<absent>"), "f1.txt");
  EXPECT_EQ(log.Get("File", "Num").value_or("<absent>"), "3");
  EXPECT_EQ(hostwin::ReadBytes("C:\\Tools\\f2.txt").value_or(""), "f2");
}

// Abort ends the copy dialog at f1.txt. The main window then shows its own message, and no later
// step runs: f2.txt is not copied, no shortcut is made or logged, and the exit code is 2. What was
// done before the failure stays, such as the registry entry and the first log lines.
TEST_F(Copying, AbortStopsEverything) {
  Package(Script("Uninstall=un.exe\r\n", kTwoSysThreeFiles + std::string("[ShortCut]\r\n0=Link\r\n")),
          {"un", "s0", "s1", "f0", "f1", "f2"});
  hostwin::AddInstallFault("f1.txt", VIF_OUTOFSPACE);
  hostwin::PressEnter(hostwin::kThink, 102);
  hostwin::AnswerBox(IDABORT);
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Cannot copy file f1.txt. Not enough disk space.",
                                                  "Fail to copy some files!"}));
  EXPECT_EQ(hostwin::Boxes()[1].type, 0x10u);
  EXPECT_FALSE(hostwin::Exists("C:\\Tools\\f2.txt"));
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  // Entry 1 is in the log although f1.txt was not installed, because an entry is recorded before
  // its copy is tried. "Num" comes after the last entry, so its absence marks a copying that did
  // not finish.
  EXPECT_EQ(log.Entries("File").size(), 2u) << "entries 0 and 1, no Num";
  EXPECT_FALSE(log.HasSection("ShortCut"));
  EXPECT_FALSE(hostwin::IsFile(hostwin::DesktopDir() + "\\Link.lnk"));
  EXPECT_TRUE(hostwin::RegKeyExists(HKEY_LOCAL_MACHINE, kDemoEntry)) << "registered in phase 0";
  EXPECT_TRUE(TempEntries().empty());
}

// Members are known by number, so a user's file, or an entry of the script, may bear the same name
// as a member. These cases check that installing one neither overwrites such a file nor leaves a
// numbered file behind, and that an old file that cannot be replaced keeps its bytes.
TEST_F(Copying, NoFileThatTheScriptDoesNotNameIsLost) {
  typedef std::map<std::string, std::string> Folder;  // name -> bytes
  // Files of a folder and their bytes, the uninstall log left out.
  auto contents = [](const std::string& folder) {
    Folder got;
    for (const std::string& name : hostwin::ListDir(folder)) {
      // An entry whose bytes cannot be read, such as a folder, still goes into the map, so a stray
      // one makes the comparison fail.
      if (name != "Demo.ini") got[name] = hostwin::ReadBytes(folder + "\\" + name).value_or("<dir>");
    }
    return got;
  };
  const std::string twoFiles = "[File]\r\nNum=2\r\n0=f0.txt\r\n1=f1.txt\r\n";
  const std::string failed = "Cannot copy file f0.txt. Fail to replace the old file.";
  // In the first case f0.txt is member 2, right after the uninstaller, which is why "2" and "2.0"
  // are the names already taken. In the second, the entry called "2" receives member 1 and is in
  // place when member 2 is installed as b.txt; passing through a file "2" in the folder would
  // destroy it. The last two cases use a read-only f0.txt to make the replacement fail, once
  // ignored and once aborted.
  struct Case {
    const char* what;
    std::string gen, rest;
    std::vector<std::string> members;
    Folder before;  // in C:\Tools; names starting with '!' are made read-only
    int answer;     // to the failure box, when there is one
    std::vector<std::string> boxes;
    Folder after;
  } cases[] = {
      {"numbered files already there", "Uninstall=un.exe\r\n", "[File]\r\nNum=1\r\n0=f0.txt\r\n",
       {"un", "f0"}, {{"2", "mine"}, {"2.0", "mine too"}}, 0, {Text(18)},
       {{"2", "mine"}, {"2.0", "mine too"}, {"f0.txt", "f0"}}},
      {"entries named like members", "", "[File]\r\nNum=3\r\n0=2\r\n1=b.txt\r\n2=1\r\n",
       {"first", "second", "third"}, {}, 0, {Text(18)},
       {{"1", "third"}, {"2", "first"}, {"b.txt", "second"}}},
      {"ignored after the old copy stayed", "", twoFiles, {"f0", "f1"}, {{"!f0.txt", "old"}},
       IDIGNORE, {failed, Text(18)}, {{"f0.txt", "old"}, {"f1.txt", "f1"}}},
      {"aborted after the old copy stayed", "", twoFiles, {"f0", "f1"}, {{"!f0.txt", "old"}},
       IDABORT, {failed, "Fail to copy some files!"}, {{"f0.txt", "old"}}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    for (const auto& file : cases[i].before) {
      // The '!' is a mark for the test and is cut off before the path is made, so "!f0.txt"
      // becomes a read-only C:\Tools\f0.txt.
      bool readOnly = file.first[0] == '!';
      std::string path = "C:\\Tools\\" + file.first.substr(readOnly ? 1 : 0);
      ASSERT_TRUE(hostwin::WriteBytes(path, file.second));
      if (readOnly) hostwin::SetReadOnly(path);
    }
    // The uninstaller's numbered name is taken in the Windows folder too.
    ASSERT_TRUE(hostwin::WriteBytes(hostwin::WindowsDir() + "\\1", "the user's"));
    PackageAsGiven(Script(cases[i].gen, cases[i].rest), cases[i].members);
    hostwin::PressEnter(hostwin::kThink, 102);
    if (cases[i].answer != 0) hostwin::AnswerBox(cases[i].answer);
    // A failure that the user ignores still ends as a completed installation; only Abort gives 2.
    EXPECT_EQ(Run(), cases[i].answer == IDABORT ? 2 : 0);
    EXPECT_EQ(BoxTexts(), cases[i].boxes);
    EXPECT_EQ(contents("C:\\Tools"), cases[i].after);
    EXPECT_TRUE(FileHolds(hostwin::WindowsDir() + "\\1", "the user's"));
    // The folder must not gain a "1.0" either, the same pair of names that the first case puts
    // into C:\Tools for member 2.
    EXPECT_FALSE(hostwin::Exists(hostwin::WindowsDir() + "\\1.0"));
    // A case has an uninstaller exactly when its `gen` is not empty.
    if (!cases[i].gen.empty()) EXPECT_TRUE(FileHolds(hostwin::WindowsDir() + "\\un.exe", "un"));
  }
}

TEST_F(Copying, AnEntryWithoutAMemberIsADamagedPackage) {
  // A count beyond the payload ("Num=-1" reads as 4,294,967,295) ends the copying at the first
  // entry that has no member left: nothing is installed or recorded for it.
  struct Case {
    const char* what;
    std::string gen, rest;
    std::vector<std::string> members;
    std::map<std::string, std::string> logged;  // the log's section "File"
  } cases[] = {
      {"file count of -1", "", "[File]\r\nNum=-1\r\n0=f0.txt\r\n", {"un", "f0"}, {{"0", "f0.txt"}}},
      {"shared count of -1", "", "[Sys]\r\nNum=-1\r\n0=s0.dll\r\n", {"un", "s0"}, {}},
      {"one file more than members", "", "[File]\r\nNum=3\r\n0=f0.txt\r\n1=f1.txt\r\n2=f2.txt\r\n",
       {"un", "f0", "f1"}, {{"0", "f0.txt"}, {"1", "f1.txt"}}},
      {"no member for the uninstaller", "", "[File]\r\nNum=1\r\n0=f0.txt\r\n", {}, {}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    PackageAsGiven(Script("Uninstall=un.exe\r\n" + cases[i].gen, cases[i].rest), cases[i].members);
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 2) << "a damaged package";
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{Text(32), "Fail to copy some files!"}));
    ASSERT_EQ(hostwin::Boxes().size(), 2u);
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    EXPECT_EQ(hostwin::Boxes()[0].ownerTemplate, kCopyTemplate);
    // The extraction dialog uses the same template and comes first, so index 1 is the copy dialog.
    ASSERT_EQ(DialogsOf(kCopyTemplate).size(), 2u);
    EXPECT_EQ(DialogsOf(kCopyTemplate)[1].result, 2);
    EXPECT_EQ(ReadIni("C:\\Tools\\Demo.ini").Entries("File"), cases[i].logged);
    // The uninstaller is installed before the entries are reached, so it is there in all cases but
    // the last, which has no member even for it.
    EXPECT_EQ(hostwin::IsFile(hostwin::WindowsDir() + "\\un.exe"), !cases[i].members.empty());
    EXPECT_TRUE(TempEntries().empty());
  }
}

// A shared file that fails brings up no box and does not stop the application files, in contrast
// to a failing entry of "File". The script names no uninstaller, and without one neither the
// entries nor their count are logged.
TEST_F(Copying, FailingSharedFileIsPassedOverSilently) {
  Package(Script("", kTwoSysThreeFiles), {"s0", "s1", "f0", "f1", "f2"});
  hostwin::AddInstallFault("s0.dll", VIF_ACCESSVIOLATION);
  hostwin::PressEnter(hostwin::kThink, 102);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
  EXPECT_EQ(hostwin::ReadBytes("C:\\Tools\\f0.txt").value_or(""), "f0");
  EXPECT_TRUE(hostwin::IniWrites().empty()) << "no uninstaller, no log";
  EXPECT_FALSE(hostwin::Exists("C:\\Tools\\Demo.ini"));
}

// "Num" is written even when there is nothing to copy, so a log with the count 0 can be told from
// one that an abort left without a count.
TEST_F(Copying, EmptyFileSectionStillClosesTheLog) {
  Package(Script("Uninstall=un.exe\r\n", "[File]\r\nNum=0\r\n"), {"un"});
  hostwin::PressEnter(hostwin::kThink, 102);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadIni("C:\\Tools\\Demo.ini").Get("File", "Num").value_or("<absent>"), "0");
}

// The first case gives every optional key, the second none. "Num=3" with key 1 absent is logged as
// an empty entry 1, so that entry 2 keeps its number. Without "Num" the count is 0 and the entry
// "Unread" is left out of the log.
TEST_F(Copying, UninstallEntryAndLog) {
  struct Case {
    std::string gen, regFile;
    // Without "Disp" the stored name is the empty string, a single terminator byte; the
    // application's name does not stand in for it. The length is passed along because a plain
    // literal would end at its first zero byte.
    std::string display;  // as stored, terminator included
    std::map<std::string, std::string> regLog;
    bool forceRm;
  } cases[] = {
      {"Disp=Demo Application\r\nForceRm=*.tmp\r\n",
       "[RegFile]\r\nNum=3\r\n0=Software\\Demo\r\n2=Software\\Demo\\More\r\n",
       std::string("Demo Application\0", 17),
       {{"appname", "Demo"}, {"0", "Software\\Demo"}, {"1", ""}, {"2", "Software\\Demo\\More"},
        {"num", "3"}},
       true},
      {"", "[RegFile]\r\n0=Unread\r\n", std::string("\0", 1), {{"appname", "Demo"}, {"num", "0"}},
       false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    // A value that was in the key before has to survive, so the entry must be opened and added to,
    // not deleted and made anew.
    hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kDemoEntry, "Other", "stays");
    Package(Script("Uninstall=Demo Uninstall.exe\r\n" + cases[i].gen, cases[i].regFile +
                   "[File]\r\nNum=1\r\n0=f0.txt\r\n"),
            {"un", "f0"});
    // The folder is typed before Enter, which accepts it. Its blank makes the quotes around the
    // log's path in the command matter.
    hostwin::TypeText(1001, "C:\\My Apps\\Demo", hostwin::kThink, 102);
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    std::optional<hostwin::RegValue> display =
        hostwin::RegGet(HKEY_LOCAL_MACHINE, kDemoEntry, "DisplayName");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->type, (DWORD)REG_SZ);
    EXPECT_EQ(display->bytes, cases[i].display);
    std::optional<hostwin::RegValue> command =
        hostwin::RegGet(HKEY_LOCAL_MACHINE, kDemoEntry, "UninstallString");
    ASSERT_TRUE(command);
    std::string quoted = "\"" + hostwin::WindowsDir() + "\\Demo Uninstall.exe\" \"C:\\My Apps\\Demo\\Demo.ini\"";
    // The stored length counts the terminator, so it is part of the comparison.
    EXPECT_EQ(command->bytes, quoted + '\0');
    EXPECT_EQ(hostwin::RegGetString(HKEY_LOCAL_MACHINE, kDemoEntry, "Other").value_or(""), "stays");
    Ini log = ReadIni("C:\\My Apps\\Demo\\Demo.ini");
    EXPECT_EQ(log.Entries("RegFile"), cases[i].regLog);
    // The log gets a section "Gen" only when the script has "ForceRm".
    EXPECT_EQ(log.HasSection("Gen"), cases[i].forceRm);
    if (cases[i].forceRm) EXPECT_EQ(log.Get("Gen", "ForceRm").value_or("<absent>"), "*.tmp");
  }
}

// What the list of installed programs and deployment tools read: the quiet command, where the
// application is, its size in KiB (of the application files that were installed, rounded up),
// no modify and no repair, and what the script's optional keys give.
TEST_F(Copying, TheEntryDescribesTheInstallation) {
  // The DWORD 1 as it is stored, lowest byte first. The explicit length keeps the three zero
  // bytes.
  const std::string dword1("\1\0\0\0", 4);
  // The sizes are chosen to show the rounding and what is counted. Both files make 1500 + 700 =
  // 2200 bytes, a little over 2 KiB, stored as 3. When f1.txt is ignored, 1500 bytes remain,
  // stored as 2. The icon's path is the accepted folder followed by the name in the script's own
  // letter case, F0.EXE, although the file is listed as f0.exe.
  struct Case {
    std::string gen;
    std::function<void()> fault;
    std::map<std::string, std::string> values;  // every value but the first three, as stored
  } cases[] = {
      {"", [] {},
       {{"InstallLocation", std::string("C:\\My Apps\\Demo\\\0", 17)},
        {"EstimatedSize", std::string("\3\0\0\0", 4)},  // 1500 + 700 bytes
        {"NoModify", dword1},
        {"NoRepair", dword1},
        {"Other", std::string("stays\0", 6)}}},
      {"Version=2.1 beta\r\nPublisher=Tarn & Wick\r\nIcon=F0.EXE\r\n",
       [] { hostwin::AddInstallFault("f1.txt", VIF_CANNOTREADSRC); },  // and Ignore
       {{"InstallLocation", std::string("C:\\My Apps\\Demo\\\0", 17)},
        {"EstimatedSize", std::string("\2\0\0\0", 4)},  // f0.exe's 1500 bytes only
        {"NoModify", dword1},
        {"NoRepair", dword1},
        {"DisplayVersion", std::string("2.1 beta\0", 9)},
        {"Publisher", std::string("Tarn & Wick\0", 12)},
        {"DisplayIcon", std::string("C:\\My Apps\\Demo\\F0.EXE\0", 23)},
        {"Other", std::string("stays\0", 6)}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    hostwin::RegSeedString(HKEY_LOCAL_MACHINE, kDemoEntry, "Other", "stays");
    // The fault is a callable so that it is set during its own case, after FreshMachine, and not
    // while the table is built.
    cases[i].fault();
    Package(Script("Uninstall=Demo Uninstall.exe\r\n" + cases[i].gen,
                   "[File]\r\nNum=2\r\n0=f0.exe\r\n1=f1.txt\r\n"),
            {"un", std::string(1500, 'a'), std::string(700, 'b')});
    hostwin::TypeText(1001, "C:\\My Apps\\Demo", hostwin::kThink, 102);
    hostwin::PressEnter(hostwin::kThink, 102);
    // Only the second case has a failing file and so a failure box to answer.
    if (i == 1) hostwin::AnswerBox(IDIGNORE);
    EXPECT_EQ(Run(), 0);
    const std::string command =
        "\"" + hostwin::WindowsDir() + "\\Demo Uninstall.exe\" \"C:\\My Apps\\Demo\\Demo.ini\"";
    EXPECT_EQ(hostwin::RegGetString(HKEY_LOCAL_MACHINE, kDemoEntry, "QuietUninstallString"),
              command + " /S");
    std::map<std::string, std::string> values;
    // All names in the key are walked, not just the expected ones. A "DisplayVersion", "Publisher"
    // or "DisplayIcon" written without its key in the script would thus show up in the first case.
    for (const std::string& name : hostwin::RegValueNames(HKEY_LOCAL_MACHINE, kDemoEntry)) {
      if (name == "DisplayName" || name == "UninstallString" || name == "QuietUninstallString") {
        continue;
      }
      std::optional<hostwin::RegValue> v = hostwin::RegGet(HKEY_LOCAL_MACHINE, kDemoEntry, name);
      ASSERT_TRUE(v);
      bool number = name == "EstimatedSize" || name == "NoModify" || name == "NoRepair";
      EXPECT_EQ(v->type, number ? (DWORD)REG_DWORD : (DWORD)REG_SZ) << name;
      values[name] = v->bytes;
    }
    EXPECT_EQ(values, cases[i].values);
  }
}

// The quiet command is registered before the application files are copied, but the size depends on
// which of them arrive. It is written after them, so an abort leaves the entry without it.
TEST_F(Copying, AnAbortedCopyingLeavesNoSize) {
  Package(Script("Uninstall=un.exe\r\n", kTwoSysThreeFiles), {"un", "s0", "s1", "f0", "f1", "f2"});
  hostwin::AddInstallFault("f1.txt", VIF_OUTOFSPACE);
  hostwin::PressEnter(hostwin::kThink, 102);
  hostwin::AnswerBox(IDABORT);
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(hostwin::RegGetString(HKEY_LOCAL_MACHINE, kDemoEntry, "QuietUninstallString"));
  EXPECT_FALSE(hostwin::RegGet(HKEY_LOCAL_MACHINE, kDemoEntry, "EstimatedSize"));
}

// Two ways to end up without an uninstall entry: the key cannot be created, or there is no name to
// call it by. Neither stops the run or brings up a message; the uninstaller and the file are
// installed and the exit code is 0.
TEST_F(Copying, RegistrationThatCannotBeMade) {
  struct Case {
    const char* what;
    std::string appName;
    bool refuseKey;
  } cases[] = {{"key refused", "Demo", true}, {"no application name", "", false}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    if (cases[i].refuseKey) hostwin::FailRegCreate(HKEY_LOCAL_MACHINE, kDemoEntry);
    const std::string script = "[Gen]\r\nAppName=" + cases[i].appName +
                               "\r\nDefDir=C:\\Tools\r\nUninstall=un.exe\r\nForceRm=*.x\r\n"
                               "[RegFile]\r\nNum=1\r\n0=Software\\Demo\r\n[File]\r\nNum=1\r\n0=f0.txt\r\n";
    // The packager refuses an uninstaller without an application's name.
    if (cases[i].appName.empty()) {
      PackageAsGiven(script, {"un", "f0"});
    } else {
      Package(script, {"un", "f0"});
    }
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
    EXPECT_EQ(hostwin::ReadBytes(hostwin::WindowsDir() + "\\un.exe").value_or(""), "un")
        << "the uninstaller is installed all the same";
    EXPECT_EQ(hostwin::ReadBytes("C:\\Tools\\f0.txt").value_or(""), "f0");
    // In neither case may a value be set under HKEY_LOCAL_MACHINE. Without a name nothing at all
    // may be written there, since a path ending in an empty name would lead to the key shared by
    // all installed programs. Writes under other roots are let pass.
    for (const hostwin::RegWrite& w : hostwin::RegWrites()) {
      EXPECT_FALSE(w.root == "HKLM" && w.call == "RegSetValueExA") << w.key;
      if (cases[i].appName.empty()) EXPECT_NE(w.root, "HKLM") << w.key;
    }
    if (cases[i].appName.empty()) {
      EXPECT_FALSE(hostwin::Exists("C:\\Tools\\.ini")) << "no log without a name for it";
      continue;
    }
    Ini log = ReadIni("C:\\Tools\\" + cases[i].appName + ".ini");
    // The application's name is logged before the registration is tried, so it is there. The
    // script's list of registry keys, its count and "ForceRm" are left out once the key is
    // refused, while the section "File" is still kept in full.
    EXPECT_EQ(log.Entries("RegFile"),
              (std::map<std::string, std::string>{{"appname", cases[i].appName}}));
    EXPECT_FALSE(log.HasSection("Gen"));
    EXPECT_EQ(log.Get("File", "Num").value_or("<absent>"), "1");
  }
}
