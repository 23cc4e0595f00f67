// Names that are not plain (a folder part, "." or "..", a reserved device name): the installer
// refuses each as the failure of its entry, whatever a hand-made installer's script says.
#include <stub_support/stub_support.h>

#include <algorithm>

using namespace stubsupport;

namespace {

const char kNotPlain[] = "The name has a folder part or names a device.";
const char kDesktopFailed[] =
    "Installation abort: Fail to create the application icon on the desktop!";

const char* const kNotPlainNames[] = {
    "..\\..\\x", "sub\\x.txt", "sub/x.txt", "C:x.txt", ".", "..", "...", "CON", "con.txt",
    "Con .txt", "NUL", "AUX.log", "PRN", "COM0", "com9.dat", "LPT0", "LPT1.txt", "CONIN$",
    "conout$", "CLOCK$",
};

bool WroteToHklm() {
  for (const hostwin::RegWrite& w : hostwin::RegWrites()) {
    if (w.root == "HKLM") return true;
  }
  return false;
}

// Every file of the machine outside its temporary folder, as full Windows paths.
std::vector<std::string> MachineFiles(const std::string& folder = "C:") {
  std::vector<std::string> out;
  for (const std::string& e : hostwin::ListDir(folder.back() == ':' ? folder + "\\" : folder)) {
    std::string path = folder + "\\" + e;
    if (SameName(path, hostwin::TempDir())) continue;
    if (hostwin::IsDir(path)) {
      std::vector<std::string> inner = MachineFiles(path);
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

class Names : public StubScenario {};

// The entry's usual failure: Abort, Retry or Ignore; after Ignore the next entry takes the next
// member, and nothing is written outside the destination folder.
TEST_F(Names, AnApplicationFileWithoutAPlainNameFails) {
  for (size_t i = 0; i < std::size(kNotPlainNames); ++i) {
    const std::string name = kNotPlainNames[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << name);
    FreshMachine();
    PackageAsGiven("[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\\App\r\n[File]\r\nNum=2\r\n0=" +
                       name + "\r\n1=ok.txt\r\n",
                   {"bad", "ok"});
    std::vector<std::string> before = MachineFiles();
    hostwin::PressEnter(hostwin::kThink, 102);
    hostwin::AnswerBox(IDIGNORE);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Cannot copy file " + name + ". " + kNotPlain,
                                                    "Installation was successful."}));
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x22u);
    EXPECT_EQ(MemberUses(), (std::vector<MemberUse>{{"2", "ok.txt"}}));
    before.push_back("C:\\Tools\\App\\ok.txt");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(MachineFiles(), before);
  }
}

TEST_F(Names, ASharedFileWithoutAPlainNameIsPassedOverSilently) {
  for (const char* name : {"..\\evil.dll", "CON", "clock$.dll"}) {
    SCOPED_TRACE(name);
    FreshMachine();
    PackageAsGiven(std::string("[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\n[Sys]\r\nNum=2\r\n0=") +
                       name + "\r\n1=ok.dll\r\n",
                   {"evil", "ok"});
    std::vector<std::string> before = MachineFiles();
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
    EXPECT_EQ(MemberUses(), (std::vector<MemberUse>{{"2", "ok.dll"}}));
    before.push_back(hostwin::SystemDir() + "\\ok.dll");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(MachineFiles(), before);
  }
}

// Without a plain uninstaller name and a plain application name there is no uninstaller in a
// folder of its choosing, no uninstall entry and no log; the files are installed all the same.
TEST_F(Names, RegistrationNeedsPlainNames) {
  struct Case {
    const char* appName;
    const char* uninstall;
    bool uninstallerInstalled;
  } cases[] = {
      {"Demo", "..\\u.exe", false},  {"Demo", "CON", false},
      {"..\\..\\WINDOWS\\x", "un.exe", true}, {"\\", "un.exe", true},
      {"..", "un.exe", true},        {"CON", "un.exe", true},
      {"a/b", "un.exe", true},       {"LPT1.log", "un.exe", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << c.appName << ", " << c.uninstall);
    FreshMachine();
    PackageAsGiven(std::string("[Gen]\r\nAppName=") + c.appName + "\r\nDefDir=C:\\Tools\\App\r\n" +
                       "Uninstall=" + c.uninstall + "\r\n[RegFile]\r\nNum=1\r\n0=Software\\Demo\r\n" +
                       "[File]\r\nNum=1\r\n0=f0.txt\r\n[ShortCut]\r\n0=F0\r\n",
                   {"un", "f0"});
    std::vector<std::string> before = MachineFiles();
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Installation was successful."});
    EXPECT_FALSE(WroteToHklm());
    EXPECT_TRUE(hostwin::IniWrites().empty()) << "no uninstall log";
    std::vector<std::string> want = before;
    want.push_back("C:\\Tools\\App\\f0.txt");
    want.push_back(hostwin::DesktopDir() + "\\F0.lnk");
    want.push_back(hostwin::ProgramsDir() + "\\F0.lnk");
    if (c.uninstallerInstalled) want.push_back(hostwin::WindowsDir() + "\\un.exe");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(MachineFiles(), want);
  }
}

// The shortcut step's usual failure; a refused name is not logged, and no link is made to a
// file outside the destination folder.
TEST_F(Names, AShortcutWithoutAPlainNameOrTargetFails) {
  struct Case {
    const char* file;
    const char* shortcut;
    bool logged;
  } cases[] = {
      {"a.exe", "..\\..\\evil", false}, {"a.exe", "CON", false}, {"a.exe", "x/y", false},
      {"a.exe", "..", false},           {"..\\a.exe", "Fine", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << c.file << ", " << c.shortcut);
    FreshMachine();
    PackageAsGiven(std::string("[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\nUninstall=un.exe\r\n") +
                       "[File]\r\nNum=2\r\n0=" + c.file + "\r\n1=b.exe\r\n[ShortCut]\r\n0=" +
                       c.shortcut + "\r\n1=Bee\r\n",
                   {"un", "a", "b"});
    hostwin::PressEnter(hostwin::kThink, 102);
    if (c.logged) hostwin::AnswerBox(IDIGNORE);  // for the file that is refused
    EXPECT_EQ(Run(), 2) << "a shortcut not made";
    EXPECT_EQ(BoxTexts().back(), kDesktopFailed);
    std::vector<std::string> targets;
    for (const hostwin::ComCall& call : hostwin::ComCalls()) {
      if (call.call == "SetPath") targets.push_back(call.arg);
    }
    EXPECT_EQ(targets, std::vector<std::string>(2, "C:\\Tools\\b.exe")) << "only Bee's links";
    Ini log = ReadIni("C:\\Tools\\Demo.ini");
    std::map<std::string, std::string> logged = {{"0", "Bee"}, {"num", "1"}};
    if (c.logged) logged = {{"0", c.shortcut}, {"1", "Bee"}, {"num", "2"}};
    EXPECT_EQ(log.Entries("ShortCut"), logged);
  }
}
