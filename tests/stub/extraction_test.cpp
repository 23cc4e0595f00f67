// Extraction of the payload into the run's own temporary folder, and every way it can fail.
#include <stub_support/stub_support.h>

#include <algorithm>
#include <functional>

using namespace stubsupport;

namespace {

const char kMinimalScript[] = "[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\n";
const char kDamaged[] = "The installation package is damaged or incomplete.";

// Ends a run that has reached the destination dialog, after fn has looked around.
void ThenCancelAtDestination(std::function<void()> fn = [] {}) {
  hostwin::TypeText(1001, "C:\\Tools", hostwin::kThink, 102);
  hostwin::Do(fn);
  hostwin::PressEscape(hostwin::kThink, 102);
  hostwin::AnswerBox(IDYES);
}

}  // namespace

class Extraction : public StubScenario {};

TEST_F(Extraction, CopiesEveryMemberByteForByteIntoItsOwnFolder) {
  // Members after the script are stored as they are: extraction copies them, it does not
  // expand them.
  std::vector<std::string> packed = {PackMember(kMinimalScript)};
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 131073, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (size_t i = 0; i < 16; ++i) {
    std::string m(sizes[i], '\0');
    for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>((k * 7 + i) & 0xFF);
    packed.push_back(m);
  }
  PlaceInstaller(AssembleInstaller(packed));
  std::vector<std::string> seen;
  std::string folder;
  ThenCancelAtDestination([&] {
    std::vector<std::string> own = TempEntries();
    ASSERT_EQ(own.size(), 1u);
    folder = hostwin::TempDir() + "\\" + own[0];
    seen = hostwin::ListDir(folder);
    for (size_t i = 1; i < packed.size(); ++i) {
      std::optional<std::string> got = hostwin::ReadBytes(folder + "\\" + std::to_string(i));
      EXPECT_TRUE(got && *got == packed[i]) << "member " << i;
    }
    std::optional<std::string> script = hostwin::ReadBytes(folder + "\\0");
    EXPECT_TRUE(script && *script == kMinimalScript) << "the expanded script stands as 0";
  });
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> expected;
  for (int i = 0; i <= 16; ++i) expected.push_back(std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected) << "names are plain decimals, and no 00 is left";
  ASSERT_EQ(DialogsOf(101).size(), 1u);
  EXPECT_EQ(DialogsOf(101)[0].result, 1);
  EXPECT_EQ(DialogsOf(101)[0].caption, "Installation Wizard");
  EXPECT_EQ(DialogsOf(101)[0].controls.at(0).text, "Extracting files for installation...");
  EXPECT_TRUE(TempEntries().empty()) << "the run's folder is removed with its files";
}

TEST_F(Extraction, DamagedPackagesSaySo) {
  const std::string image(64, 'M');
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"stub without payload", std::string(2048, '\0')},
      {"shorter than a trailer", "MZ\1\2\3"},
      {"negative count", image + Le32(64) + Le32(0xFFFFFFFFu)},
      {"trailer larger than the file", image + Le32(64) + Le32(1000)},
      {"start past the trailer", image + "abcd" + Le32(4) + Le32(69) + Le32(1)},
      {"sizes past the trailer", image + "abcd" + Le32(5) + Le32(64) + Le32(1)},
      {"sizes that wrap around", image + "abcdefgh" + Le32(4) + Le32(0xFFFFFFFEu) + Le32(64) + Le32(2)},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    PlaceInstaller(cases[i].file);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(hostwin::Boxes().size(), 1u);
    EXPECT_EQ(hostwin::Boxes()[0].text, kDamaged);
    EXPECT_EQ(hostwin::Boxes()[0].caption, "Installation Wizard");
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    EXPECT_EQ(hostwin::Boxes()[0].ownerTemplate, 101);
    ASSERT_EQ(DialogsOf(101).size(), 1u);
    EXPECT_EQ(DialogsOf(101)[0].result, 2);
    EXPECT_TRUE(hostwin::RegisteredClasses().empty());
    EXPECT_TRUE(TempEntries().empty());
  }
}

TEST_F(Extraction, FailuresAreReportedAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* box;  // nullptr: no box at all
    int result;
  } cases[] = {
      {"no timer", [] { hostwin::FailSetTimer(12); }, "Fail to set the system timer!", 2},
      {"executable unreadable", [] { hostwin::FailFileOpen(kSetupPath); },
       "Fail to open itself for extraction.", 2},
      {"member file in the way", [] { hostwin::FailFileCreate("C:\\TEMP\\rpsetup0\\3"); },
       "Fail to copy internal file C:\\TEMP\\rpsetup0\\3.", 2},
      {"no dialog", [] { hostwin::FailDialog(101); }, nullptr, -1},
      // The platform cuts a path that does not fit and leaves it unterminated; the cut name
      // must not be taken for the installer's own, whatever lies there.
      {"own path too long",
       [] {
         std::string own = "C:\\Downloads\\" + std::string(260, 'd') + ".exe";
         ASSERT_TRUE(hostwin::WriteBytes(own.substr(0, 259), *hostwin::ReadBytes(kSetupPath)));
         hostwin::SetModulePath(own);
       },
       "Fail to open itself for extraction.", 2},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    // Five members that the script does not name, so that a failure has some left to skip.
    PackageAsGiven(kMinimalScript, {"one", "two", "three", "four", "five"});
    cases[i].fault();
    EXPECT_EQ(Run(), 0);
    if (cases[i].box == nullptr) {
      EXPECT_TRUE(hostwin::Boxes().empty());
    } else {
      ASSERT_EQ(hostwin::Boxes().size(), 1u);
      EXPECT_EQ(hostwin::Boxes()[0].text, cases[i].box);
      EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
      ASSERT_EQ(DialogsOf(101).size(), 1u);
      EXPECT_EQ(DialogsOf(101)[0].result, cases[i].result);
    }
    for (const hostwin::CreateFileCall& c : hostwin::CreateFileCalls()) {
      EXPECT_EQ(c.fullPath.find("rpsetup0\\4"), std::string::npos) << "no member after a failure";
    }
    EXPECT_TRUE(hostwin::RegisteredClasses().empty());
    EXPECT_TRUE(TempEntries().empty());
  }
}

TEST_F(Extraction, EmptyPayloadAndEmptyMembersAreFine) {
  // A packed payload without members, then one whose only extra member is empty.
  PlaceInstaller(AssembleInstaller({}));
  ThenCancelAtDestination();
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(DialogsOf(101).size(), 1u);
  EXPECT_EQ(DialogsOf(101)[0].result, 1);

  FreshUi();
  PlaceInstaller(AssembleInstaller({PackMember(kMinimalScript), ""}));
  bool emptyFile = false;
  ThenCancelAtDestination([&] {
    std::optional<std::string> m = hostwin::ReadBytes(hostwin::TempDir() + "\\rpsetup0\\1");
    emptyFile = m && m->empty();
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(emptyFile);
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(Extraction, KeysDoNothingAndOtherFoldersAreLeftAlone) {
  // A folder of the same name, in use by someone else, is neither reused nor removed.
  ASSERT_TRUE(hostwin::WriteBytes("C:\\TEMP\\rpsetup0\\0", "not ours"));
  PackageAsGiven(kMinimalScript, {"one"});
  hostwin::PressEscape(100, 101);
  hostwin::PressEnter(100, 101);
  ThenCancelAtDestination();
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(DialogsOf(101).size(), 1u);
  EXPECT_EQ(DialogsOf(101)[0].result, 1);
  EXPECT_EQ(hostwin::ReadBytes("C:\\TEMP\\rpsetup0\\0").value_or(""), "not ours");
  EXPECT_EQ(TempEntries(), std::vector<std::string>{"rpsetup0"});
}
