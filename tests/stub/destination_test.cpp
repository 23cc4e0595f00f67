// The destination dialog: what it offers, what it accepts, what it remembers and creates.
#include <stub_support/stub_support.h>

#include <cstring>

#include "ui/dest_dialog.h"

using namespace stubsupport;

namespace {

// Drives whole installer runs through the destination dialog and then inspects the simulated
// machine they leave behind. A test queues typed text and Enter keys before Run, because the run
// consumes that input by itself, and afterwards reads the dialog records, message boxes, registry
// and folders. The stored folder links separate runs: what one run accepts is what a later run on
// the same machine offers. The last test skips the dialog and calls the path-creating function
// directly.
const char kOptionsKey[] = "Software\\Tarnwick\\Demo\\Options";
const char kEmpty[] = "Directory name cannot be empty.";
const char kTooLong[] = "Directory name is too long.";

// Num=0 means the script lists no files, so a run leaves just the folder, the remembered value
// and, with the Uninstall line, the log. That line also names the member "u", which is why its
// presence decides how the package is built.
std::string Script(const std::string& app, bool uninstaller) {
  return "[Gen]\r\nAppName=" + app + "\r\nDefDir=C:\\Tools\r\n" +
         (uninstaller ? "Uninstall=u.exe\r\n" : "") + "[File]\r\nNum=0\r\n";
}

}  // namespace

class Destination : public StubScenario {
 protected:
  // Runs an installation of app whose user types each text in turn, pressing Enter after
  // each; with nothing to type, Enter takes what is offered.
  void RunTyping(const std::string& app, const std::vector<std::string>& typed,
                 bool uninstaller = false) {
    // Without an uninstaller, "u" is a surplus member, which the packager would not add.
    if (uninstaller) {
      Package(Script(app, uninstaller), {"u"});
    } else {
      PackageAsGiven(Script(app, uninstaller), {"u"});
    }
    // The texts are queued in order against field 1001 of dialog 102. A refused text leaves the
    // dialog open, so the next text lands in the same dialog instead of needing a new one.
    for (const std::string& t : typed) {
      hostwin::TypeText(1001, t, hostwin::kThink, 102);
      hostwin::PressEnter(hostwin::kThink, 102);
    }
    if (typed.empty()) hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
  }
  // The folder that the dialog offers to app, taken as it is.
  std::string Offered(const std::string& app) {
    // Looking at the offer costs a complete installation, which accepts the offered folder. The
    // offer is read from the dialog record afterwards, and the machine keeps whatever that run
    // stored.
    RunTyping(app, {});
    std::vector<hostwin::DialogRecord> d = DialogsOf(102);
    if (d.size() != 1) return "<no dialog>";
    for (const hostwin::ControlRecord& c : d[0].controls) {
      if (c.id == 1001) return c.text;
    }
    return "<no field>";
  }
};

// The length limit counts what gets appended. "C:\" plus 256 letters is 259 characters and the
// closing backslash makes 260, which leaves no room for a terminator in 260 bytes. With an
// uninstaller the log name counts too: 253 + 1 + 8 for "Demo.ini" is 262 and is refused, while 243
// + 1 + 8 = 252 fits.
TEST_F(Destination, NamesAcceptedAndRefused) {
  struct Case {
    std::string typed;
    const char* refusal;   // nullptr: accepted
    std::string folder;    // the folder remembered when accepted
    bool uninstaller;
  } cases[] = {
      {"C:\\Tools", nullptr, "C:\\Tools\\", false},
      {"C:\\Tools\\", nullptr, "C:\\Tools\\", false},
      {"C:\\My Tools", nullptr, "C:\\My Tools\\", false},
      {"Apps\\Demo", nullptr, "C:\\Apps\\Demo\\", false},  // relative: below the current folder
      {"", kEmpty, "", false},
      {"   ", kEmpty, "", false},
      {" C:\\Tools", kEmpty, "", false},
      {"C:\\" + std::string(256, 'a'), kTooLong, "", false},
      {"C:\\" + std::string(300, 'a'), kTooLong, "", false},
      {"C:\\" + std::string(250, 'a'), kTooLong, "", true},  // the log's name would not fit
      {"C:\\" + std::string(240, 'a'), nullptr, "C:\\" + std::string(240, 'a') + "\\", true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    std::vector<std::string> typed = {cases[i].typed};
    if (cases[i].refusal != nullptr) typed.push_back("C:\\Later");  // the dialog stayed open
    RunTyping("Demo", typed, cases[i].uninstaller);
    std::string expected = cases[i].refusal ? "C:\\Later\\" : cases[i].folder;
    EXPECT_EQ(hostwin::RegGetString(HKEY_CURRENT_USER, kOptionsKey, "appdir").value_or(""),
              expected);
    EXPECT_TRUE(hostwin::IsDir(expected));
    // The refusal must be the first box and the success message the last, so a refused name delays
    // the installation without ending it.
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_FALSE(boxes.empty());
    if (cases[i].refusal != nullptr) {
      EXPECT_EQ(boxes[0], cases[i].refusal);
      EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
      EXPECT_EQ(hostwin::Boxes()[0].ownerTemplate, 102);
    }
    EXPECT_EQ(boxes.back(), "Installation was successful.");
    EXPECT_EQ(DialogsOf(102).size(), 1u);
  }
}

TEST_F(Destination, RemembersTheFolderPerApplicationAndUser) {
  // The machine is not reset between these runs, since the test depends on the value that earlier
  // runs stored.
  EXPECT_EQ(Offered("Demo"), "C:\\Tools");
  RunTyping("Demo", {"C:\\First"});
  EXPECT_EQ(Offered("Demo"), "C:\\First\\") << "as stored, with its closing backslash";
  EXPECT_EQ(Offered("Other"), "C:\\Tools");
  hostwin::SetUserName("Someone Else");
  EXPECT_EQ(Offered("Demo"), "C:\\Tools");
}

TEST_F(Destination, UntrustworthyRememberedValuesAreIgnored) {
  struct Case {
    DWORD type;
    std::string bytes;
    std::string offered;
  } cases[] = {
      {REG_SZ, std::string("C:\\Kept\\\0", 9), "C:\\Kept\\"},
      {REG_BINARY, std::string("C:\\Binary\\\0", 11), "C:\\Tools"},
      {REG_EXPAND_SZ, std::string("C:\\Expand\\\0", 11), "C:\\Tools"},
      {REG_SZ, std::string(400, 'x'), "C:\\Tools"},  // no terminator within the buffer
      {REG_SZ, std::string(500, 'y') + '\0', "C:\\Tools"},
  };
  // The value is seeded before the run, and an ignored one must lead back to the script's DefDir
  // without any failure.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    hostwin::RegSeedValue(HKEY_CURRENT_USER, kOptionsKey, "appdir", cases[i].type, cases[i].bytes);
    EXPECT_EQ(Offered("Demo"), cases[i].offered);
  }
}

TEST_F(Destination, TheLogIsNamedAfterTheApplicationAndKeepsOtherEntries) {
  ASSERT_TRUE(hostwin::WriteBytes("C:\\Tools\\Demo.ini", "[Other]\r\nKeep=yes\r\n[RegFile]\r\nAppName=Old\r\n"));
  RunTyping("Demo", {"C:\\Tools"}, true);
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  EXPECT_EQ(log.Get("RegFile", "AppName").value_or("<absent>"), "Demo");
  EXPECT_EQ(log.Get("Other", "Keep").value_or("<absent>"), "yes");

  // Resetting removes the log from the first half, so the empty listing below can only come from
  // the second run.
  hostwin::ResetMachine(hostwin::MachineRoot());
  RunTyping("Demo", {"C:\\Tools"}, false);
  EXPECT_EQ(hostwin::ListDir("C:\\Tools"), std::vector<std::string>{}) << "no log without an uninstaller";
}

TEST_F(Destination, CreatesEveryLevelOfThePath) {
  struct Case {
    UINT codePage;
    std::string path;
    std::vector<std::string> attempts;  // CreateDirectoryA arguments, in order
    std::string created;
  } cases[] = {
      {1252, "C:\\a\\b\\c\\", {"C:", "C:\\a", "C:\\a\\b", "C:\\a\\b\\c"}, "C:\\a\\b\\c"},
      {1252, "\\\\srv\\share\\dir\\", {"", "\\", "\\\\srv", "\\\\srv\\share", "\\\\srv\\share\\dir"},
       "\\\\srv\\share\\dir"},
      // 0x95 0x5C is one double-byte character in code page 932: not a separator.
      {932, "C:\\x\x95\\y\\", {"C:", "C:\\x\x95\\y"}, "C:\\x\x95\\y"},
      {1252, "", {}, ""},
  };
  // A directory is attempted at each separator, using the text before it. In "\\srv\share\dir\"
  // the separators at offsets 0, 1, 5, 11 and 15 give "", "\", "\\srv", "\\srv\share" and the full
  // path. Prefixes that cannot be created must not stop the walk.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    hostwin::ResetMachine(hostwin::MachineRoot());
    hostwin::AddShare("srv", "share");
    hostwin::SetCodePage(cases[i].codePage);
    // The function takes a writable buffer, so the test passes a copy and then checks that the
    // text is intact.
    char path[260];
    strcpy(path, cases[i].path.c_str());
    CreatePathDirectories(path);
    EXPECT_EQ(std::string(path), cases[i].path) << "the path is given back unchanged";
    std::vector<std::string> attempts;
    for (const hostwin::FileOp& op : hostwin::FileOpsOf("CreateDirectoryA")) attempts.push_back(op.arg1);
    EXPECT_EQ(attempts, cases[i].attempts);
    if (!cases[i].created.empty()) EXPECT_TRUE(hostwin::IsDir(cases[i].created));
  }
}
