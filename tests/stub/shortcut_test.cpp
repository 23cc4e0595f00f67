// Shortcuts on the desktop and in the Programs folder, and their entries in the log.
#include <stub_support/stub_support.h>

using namespace stubsupport;

namespace {

// The caller's files text must carry its own Num line and end in CRLF, because "[ShortCut]" is
// glued straight onto it. With uninstaller false the script has no Uninstall key, so the member
// list must then leave out the leading "un".
std::string Script(bool uninstaller, const std::string& files, const std::string& shortcuts) {
  return std::string("[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\n") +
         (uninstaller ? "Uninstall=un.exe\r\n" : "") + "[File]\r\n" + files +
         "[ShortCut]\r\n" + shortcuts;
}

std::string Link(const std::string& folder, const std::string& name) {
  std::optional<hostwin::LinkInfo> link = hostwin::ReadLink(folder + "\\" + name + ".lnk");
  return link ? link->target : "<none>";
}

}  // namespace

class Shortcuts : public StubScenario {
 protected:
  // Returns the run's exit code.
  int RunWith(const std::string& script, const std::vector<std::string>& members) {
    // The key press is queued before Run, since the run meets its dialog inside that call. The
    // machine is not reset here: a test that runs twice has to do that itself.
    Package(script, members);
    hostwin::PressEnter(hostwin::kThink, 102);
    return Run();
  }
};

// Num=12 allows the file numbers 0 to 11. Of the five shortcut keys, 12 is past the end, x is no
// number and 07 is not how 7 is written, which leaves 11 and 7. The log numbers these anew from 0
// in file order, not script order: file 7 becomes entry 0 and file 11 entry 1.
TEST_F(Shortcuts, MarkedFilesGetTwoLinksAndDenseLogEntries) {
  std::string files = "Num=12\r\n";
  std::vector<std::string> members = {"un"};
  for (int i = 0; i < 12; ++i) {
    files += std::to_string(i) + "=file" + std::to_string(i) + ".exe\r\n";
    members.push_back("f" + std::to_string(i));
  }
  EXPECT_EQ(RunWith(Script(true, files, "11=Eleven\r\n12=Beyond\r\nx=Word\r\n07=Leading\r\n7=My App\r\n"),
                    members),
            0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
  for (const std::string& folder : {hostwin::DesktopDir(), hostwin::ProgramsDir()}) {
    // The whole listing is compared, which also shows that Beyond, Word and Leading made no link.
    EXPECT_EQ(hostwin::ListDir(folder), (std::vector<std::string>{"Eleven.lnk", "My App.lnk"}));
    EXPECT_EQ(hostwin::FullPath(Link(folder, "My App")), "C:\\Tools\\file7.exe");
    EXPECT_EQ(hostwin::FullPath(Link(folder, "Eleven")), "C:\\Tools\\file11.exe");
  }
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  EXPECT_EQ(log.Entries("ShortCut"), (std::map<std::string, std::string>{
                                 {"0", "My App"}, {"1", "Eleven"}, {"num", "2"}}));
}

// With no file marked, the log has no ShortCut section at all, not even one with a count of zero.
// With no uninstaller the link is still made, but no INI file is written.
TEST_F(Shortcuts, NothingMarkedOrNoLog) {
  EXPECT_EQ(RunWith(Script(true, "Num=1\r\n0=a.exe\r\n", ""), {"un", "a"}), 0);
  EXPECT_FALSE(ReadIni("C:\\Tools\\Demo.ini").HasSection("ShortCut"));
  EXPECT_TRUE(hostwin::ListDir(hostwin::DesktopDir()).empty());

  // The last check is about the second run alone, so the machine starts over first.
  hostwin::ResetMachine(hostwin::MachineRoot());
  EXPECT_EQ(RunWith(Script(false, "Num=1\r\n0=a.exe\r\n", "0=App\r\n"), {"a"}), 0);
  EXPECT_EQ(hostwin::FullPath(Link(hostwin::ProgramsDir(), "App")), "C:\\Tools\\a.exe");
  EXPECT_TRUE(hostwin::IniWrites().empty());
}

// The target is the destination folder, closing backslash included, followed by the file's
// name; with no name it is the folder with its backslash, as the link is asked for and as it
// is stored.
TEST_F(Shortcuts, AnEntryWithoutNameTargetsTheFolder) {
  // [File] 1 has no name, which the packager refuses.
  PackageAsGiven(Script(false, "Num=2\r\n0=a.exe\r\n", "1=Folder\r\n"), {"a", "b"});
  hostwin::PressEnter(hostwin::kThink, 102);
  hostwin::AnswerBox(IDIGNORE);  // an entry without a name cannot be installed
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> paths;
  for (const hostwin::ComCall& c : hostwin::ComCalls()) {
    if (c.call == "SetPath") paths.push_back(c.arg);
  }
  EXPECT_EQ(paths, std::vector<std::string>(2, "C:\\Tools\\")) << "desktop and Programs links";
  // Compared as stored, without FullPath, because the closing backslash is what is being checked.
  EXPECT_EQ(Link(hostwin::DesktopDir(), "Folder"), "C:\\Tools\\");
  EXPECT_EQ(Link(hostwin::ProgramsDir(), "Folder"), "C:\\Tools\\");
}

// A failed shortcut does not stop the ones after it; one box at the end reports the failure that
// came last. In the second case First fails in Programs, then Second on the desktop, so the
// desktop message is shown.
TEST_F(Shortcuts, FailuresAbortWithTheLastOne) {
  const char desktopFailed[] =
      "Installation abort: Fail to create the application icon on the desktop!";
  const char programsFailed[] =
      "Installation abort: Fail to create a menu item for the application in Windows Start menu!";
  struct Case {
    std::vector<std::string> failing;  // link files that cannot be written
    const char* box;
  } cases[] = {
      {{hostwin::DesktopDir() + "\\First.lnk"}, desktopFailed},
      {{hostwin::ProgramsDir() + "\\First.lnk", hostwin::DesktopDir() + "\\Second.lnk"},
       desktopFailed},
      {{hostwin::DesktopDir() + "\\First.lnk", hostwin::ProgramsDir() + "\\Second.lnk"},
       programsFailed},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    for (const std::string& f : cases[i].failing) hostwin::FailFileCreate(f);
    EXPECT_EQ(RunWith(Script(true, "Num=2\r\n0=a.exe\r\n1=b.exe\r\n", "0=First\r\n1=Second\r\n"),
                      {"un", "a", "b"}),
              2)
        << "a shortcut not made fails the run";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{cases[i].box});
    // 0x10 is the error icon with a lone OK button.
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    if (i == 0) {
      EXPECT_EQ(Link(hostwin::ProgramsDir(), "First"), "<none>")
          << "no Programs link after a failed desktop link";
      EXPECT_EQ(hostwin::FullPath(Link(hostwin::DesktopDir(), "Second")), "C:\\Tools\\b.exe");
      EXPECT_EQ(hostwin::FullPath(Link(hostwin::ProgramsDir(), "Second")), "C:\\Tools\\b.exe");
    }
    Ini log = ReadIni("C:\\Tools\\Demo.ini");
    EXPECT_EQ(log.Get("ShortCut", "Num").value_or("<absent>"), "2")
        << "every marked file is logged";
    EXPECT_TRUE(TempEntries().empty());
  }
}
