// Shortcuts on the desktop and in the Programs folder, and their entries in the log.
#include "harness.h"

using namespace stubtest;

namespace {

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

class Shortcuts : public StubTest {
 protected:
  void RunWith(const std::vector<std::string>& contents) {
    Package(contents);
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
  }
};

TEST_F(Shortcuts, MarkedFilesGetTwoLinksAndDenseLogEntries) {
  std::string files = "Num=12\r\n";
  std::vector<std::string> contents = {""};
  contents.push_back("un");
  for (int i = 0; i < 12; ++i) {
    files += std::to_string(i) + "=file" + std::to_string(i) + ".exe\r\n";
    contents.push_back("f" + std::to_string(i));
  }
  contents[0] = Script(true, files, "11=Eleven\r\n12=Beyond\r\nx=Word\r\n07=Leading\r\n7=My App\r\n");
  RunWith(contents);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
  for (const std::string& folder : {hostwin::DesktopDir(), hostwin::ProgramsDir()}) {
    EXPECT_EQ(hostwin::ListDir(folder), (std::vector<std::string>{"Eleven.lnk", "My App.lnk"}));
    EXPECT_EQ(hostwin::FullPath(Link(folder, "My App")), "C:\\Tools\\file7.exe");
    EXPECT_EQ(hostwin::FullPath(Link(folder, "Eleven")), "C:\\Tools\\file11.exe");
  }
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  EXPECT_EQ(log["shortcut"], (std::map<std::string, std::string>{
                                 {"0", "My App"}, {"1", "Eleven"}, {"num", "2"}}));
}

TEST_F(Shortcuts, NothingMarkedOrNoLog) {
  RunWith({Script(true, "Num=1\r\n0=a.exe\r\n", ""), "un", "a"});
  EXPECT_EQ(ReadIni("C:\\Tools\\Demo.ini").count("shortcut"), 0u);
  EXPECT_TRUE(hostwin::ListDir(hostwin::DesktopDir()).empty());

  hostwin::ResetMachine(hostwin::MachineRoot());
  RunWith({Script(false, "Num=1\r\n0=a.exe\r\n", "0=App\r\n"), "a"});
  EXPECT_EQ(hostwin::FullPath(Link(hostwin::ProgramsDir(), "App")), "C:\\Tools\\a.exe");
  EXPECT_TRUE(hostwin::IniWrites().empty());
}

TEST_F(Shortcuts, AnEntryWithoutNameTargetsTheFolder) {
  Package({Script(false, "Num=2\r\n0=a.exe\r\n", "1=Folder\r\n"), "a", "b"});
  hostwin::PressEnter(hostwin::kThink, 102);
  hostwin::AnswerBox(IDIGNORE);  // an entry without a name cannot be installed
  EXPECT_EQ(Run(), 0);
  std::string target = Link(hostwin::DesktopDir(), "Folder");
  EXPECT_TRUE(target == "C:\\Tools\\" || target == "C:\\Tools") << target;
}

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
    hostwin::ResetMachine(hostwin::MachineRoot());
    hostwin::ResetUi();
    ASSERT_TRUE(hostwin::LoadResourceFile(STUB_RES_PATH));
    for (const std::string& f : cases[i].failing) hostwin::FailFileCreate(f);
    RunWith({Script(true, "Num=2\r\n0=a.exe\r\n1=b.exe\r\n", "0=First\r\n1=Second\r\n"), "un",
             "a", "b"});
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{cases[i].box});
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    if (i == 0) {
      EXPECT_EQ(Link(hostwin::ProgramsDir(), "First"), "<none>")
          << "no Programs link after a failed desktop link";
      EXPECT_EQ(hostwin::FullPath(Link(hostwin::DesktopDir(), "Second")), "C:\\Tools\\b.exe");
      EXPECT_EQ(hostwin::FullPath(Link(hostwin::ProgramsDir(), "Second")), "C:\\Tools\\b.exe");
    }
    Ini log = ReadIni("C:\\Tools\\Demo.ini");
    EXPECT_EQ(log["shortcut"]["num"], "2") << "every marked file is logged";
    EXPECT_TRUE(TempEntries().empty());
  }
}
