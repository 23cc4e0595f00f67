// Extraction of the payload into the run's own temporary folder, and every way it can fail.
#include <format/members.h>
#include <stub_support/stub_support.h>

#include <algorithm>
#include <functional>

using namespace stubsupport;

namespace {

// Builds installer files, intact or deliberately damaged, runs them and checks how the payload
// reaches the temporary folder and how the run ends. The file is an image, the member data, one
// 32-bit size per member, the start offset and the member count. Extraction happens under dialog
// 101, whose result is 1 on success and 2 on failure; the script is expanded after that, and
// dialog 102 follows. Since the temporary folder disappears with the run, tests look inside it
// through callbacks queued before Run.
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
  // The large sizes sit on both sides of 65536 and one byte past twice that, where a copy in
  // blocks is likely to lose or repeat data. The small ones bring the count to 16, so that
  // two-digit names occur as well.
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 131073, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (size_t i = 0; i < 16; ++i) {
    std::string m(sizes[i], '\0');
    // Byte k of a member is (k * 7 + i) modulo 256, so with i = 6 the member starts 6, 13, 20.
    // Data shifted by a few bytes, or taken from the neighbouring member, therefore differs from
    // what is expected.
    for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>((k * 7 + i) & 0xFF);
    packed.push_back(m);
  }
  PlaceInstaller(AssembleInstaller(packed));
  std::vector<std::string> seen;
  std::string folder;
  ThenCancelAtDestination([&] {
    std::vector<std::string> own = TempEntries();
    // A failed ASSERT leaves just this callback, not the test. The variable seen then stays empty,
    // and the comparison after Run still reports the problem.
    ASSERT_EQ(own.size(), 1u);
    folder = hostwin::TempDir() + "\\" + own[0];
    seen = hostwin::ListDir(folder);
    // Member 0 is left out here because its file no longer holds the packed bytes; it is compared
    // with the plain script below.
    for (size_t i = 1; i < packed.size(); ++i) {
      std::optional<std::string> got = hostwin::ReadBytes(folder + "\\" + std::to_string(i));
      EXPECT_TRUE(got && *got == packed[i]) << "member " << i;
    }
    std::optional<std::string> script = hostwin::ReadBytes(folder + "\\0");
    EXPECT_TRUE(script && *script == kMinimalScript) << "the expanded script stands as 0";
  });
  EXPECT_EQ(Run(), 1);
  std::vector<std::string> expected;
  for (int i = 0; i <= 16; ++i) expected.push_back(std::to_string(i));
  // Sorting is by text, so "10" comes before "2", to match the order of the directory listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected) << "names are plain decimals, and no 00 is left";
  ASSERT_EQ(DialogsOf(101).size(), 1u);
  EXPECT_EQ(DialogsOf(101)[0].result, 1);
  EXPECT_EQ(DialogsOf(101)[0].caption, "Installation Wizard");
  EXPECT_EQ(DialogsOf(101)[0].controls.at(0).text, "Extracting files for installation...");
  EXPECT_TRUE(TempEntries().empty()) << "the run's folder is removed with its files";
}

// The offsets are chosen to miss by little. With 64 image bytes and 4 data bytes the sizes begin
// at 68, so a start of 69, or a start of 64 with a size of 5, runs one byte too far. In the
// wrapping case 4 + 0xFFFFFFFE is 2 in 32 bits, so 64 + 2 would look fine against 72 unless the
// sum is checked for overflow. A count of 1000 needs 4008 trailer bytes in a 72-byte file.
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
    EXPECT_EQ(Run(), 2);
    // Exactly one box is expected, so a failure must not be reported again on the way out.
    ASSERT_EQ(hostwin::Boxes().size(), 1u);
    EXPECT_EQ(hostwin::Boxes()[0].text, kDamaged);
    EXPECT_EQ(hostwin::Boxes()[0].caption, "Installation Wizard");
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    EXPECT_EQ(hostwin::Boxes()[0].ownerTemplate, 101);
    ASSERT_EQ(DialogsOf(101).size(), 1u);
    EXPECT_EQ(DialogsOf(101)[0].result, 2);
    // No registered window class shows that the run ended before it prepared its main window.
    EXPECT_TRUE(hostwin::RegisteredClasses().empty());
    EXPECT_TRUE(TempEntries().empty());
  }
}

TEST_F(Extraction, FailuresAreReportedAndLeaveNothingBehind) {
  // The name is known in advance because QueueTempFolder fixes the random bytes. One case needs it
  // to make a particular member file fail, and the assertion in the loop confirms that the two
  // agree.
  const std::string folder = hostwin::TempDir() + "\\rpsetup0123456789abcdef";
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* box;  // nullptr: no box at all
    int result;
  } cases[] = {
      {"no timer", [] { hostwin::FailSetTimer(12); }, "Fail to set the system timer!", 2},
      {"executable unreadable", [] { hostwin::FailFileOpen(kSetupPath); },
       "Fail to open itself for extraction.", 2},
      {"member file cannot be made", [&] { hostwin::FailFileCreate(folder + "\\3"); },
       "Fail to copy internal file C:\\TEMP\\rpsetup0123456789abcdef\\3.", 2},
      {"no dialog", [] { hostwin::FailDialog(101); }, nullptr, -1},
      // The platform cuts a path that does not fit and leaves it unterminated; the cut name
      // must not be taken for the installer's own, whatever lies there.
      {"own path too long",
       [] {
         // The full path has 13 + 260 + 4 = 277 characters. A valid installer is put at its first
         // 259, so a run that accepted the cut name would extract successfully and the expected
         // error would be missing.
         std::string own = "C:\\Downloads\\" + std::string(260, 'd') + ".exe";
         ASSERT_TRUE(hostwin::WriteBytes(own.substr(0, 259), *hostwin::ReadBytes(kSetupPath)));
         hostwin::SetModulePath(own);
       },
       "Fail to open itself for extraction.", 2},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    ASSERT_EQ(QueueTempFolder(), folder);
    // Five members that the script does not name, so that a failure has some left to skip.
    PackageAsGiven(kMinimalScript, {"one", "two", "three", "four", "five"});
    // The fault comes after packaging, since one of the faults copies the installer that packaging
    // has just written.
    cases[i].fault();
    EXPECT_EQ(Run(), 2);
    // When dialog 101 cannot be shown there is no dialog record to compare, so the exit code and
    // the cleanup are what remains to check.
    if (cases[i].box == nullptr) {
      EXPECT_TRUE(hostwin::Boxes().empty());
    } else {
      ASSERT_EQ(hostwin::Boxes().size(), 1u);
      EXPECT_EQ(hostwin::Boxes()[0].text, cases[i].box);
      EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
      ASSERT_EQ(DialogsOf(101).size(), 1u);
      EXPECT_EQ(DialogsOf(101)[0].result, cases[i].result);
    }
    // The failing member is 3, so an attempt on 4 would mean that the copy loop went on after the
    // error.
    for (const hostwin::CreateFileCall& c : hostwin::CreateFileCalls()) {
      EXPECT_FALSE(SameName(c.fullPath, folder + "\\4")) << "no member after a failure";
    }
    EXPECT_TRUE(hostwin::RegisteredClasses().empty());
    EXPECT_TRUE(TempEntries().empty());
  }
}

// The extraction succeeds, but there is no script to read: the run says so and ends before the
// main window, leaving nothing behind.
TEST_F(Extraction, AScriptThatCannotBeExpandedIsADamagedPackage) {
  const std::string packed = PackMember(kMinimalScript);
  std::string declaresMore = packed;
  // The header of a packed member is 14 bytes and bytes 10 to 13 hold the expanded size.
  // Overwriting them makes the header disagree with data that is otherwise valid.
  declaresMore.replace(10, 4, Le32(0xFFFFFFFFu));
  std::string declaresLess = packed;
  declaresLess.replace(10, 4, Le32(10));
  // A whole script of one byte over the bound.
  std::string large = kMinimalScript;
  // The semicolon adds one character and the filler brings the rest up to the limit, so the total
  // is kScriptMemberLimit + 1. The text still starts with a valid script, which leaves its length
  // as the reason for refusal.
  large += ";" + std::string(format::kScriptMemberLimit - large.size(), 'x');
  struct Case {
    const char* what;
    std::vector<std::string> members;
  } cases[] = {
      {"a trailer naming no members", {}},
      {"member 0 cut short", {packed.substr(0, packed.size() - 10)}},
      {"member 0 declaring 4 GiB", {declaresMore}},
      {"member 0 declaring less than it holds", {declaresLess}},
      {"member 0 starting 10 bytes early", {"0123456789" + packed.substr(0, packed.size() - 10)}},
      {"member 0 shorter than a header", {packed.substr(0, 12)}},
      {"member 0 empty", {""}},
      {"member 0 stored uncompressed", {kMinimalScript}},
      {"member 0 over the bound", {PackMember(large)}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    PlaceInstaller(AssembleInstaller(cases[i].members));
    EXPECT_EQ(Run(), 2);
    ASSERT_EQ(hostwin::Boxes().size(), 1u);
    EXPECT_EQ(hostwin::Boxes()[0].text, kDamaged);
    EXPECT_EQ(hostwin::Boxes()[0].caption, "Installation Wizard");
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    ASSERT_EQ(DialogsOf(101).size(), 1u);
    // The result is 1 although the run fails: the members were copied as stored, and the error
    // arises when member 0 is expanded.
    EXPECT_EQ(DialogsOf(101)[0].result, 1);
    EXPECT_TRUE(DialogsOf(102).empty());
    EXPECT_TRUE(hostwin::RegisteredClasses().empty());
    EXPECT_TRUE(TempEntries().empty());
  }
}

TEST_F(Extraction, EmptyMembersAreFine) {
  // The only member after the script is empty.
  PlaceInstaller(AssembleInstaller({PackMember(kMinimalScript), ""}));
  bool emptyFile = false;
  ThenCancelAtDestination([&] {
    // The flag needs the file to exist and to be empty. A member skipped because it has no bytes
    // would leave it false.
    std::optional<std::string> m = hostwin::ReadBytes(RunTempDir() + "1");
    emptyFile = m && m->empty();
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(emptyFile);
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(Extraction, KeysDoNothingAndOtherFoldersAreLeftAlone) {
  // A folder of the name drawn first, in use by someone else, is neither reused nor removed:
  // the run draws another name.
  const std::string taken = QueueTempFolder();
  // A second set of random bytes is queued for the retry, which makes the replacement name
  // predictable too.
  const std::string own = QueueTempFolder("\xfe\xdc\xba\x98\x76\x54\x32\x10");
  ASSERT_TRUE(hostwin::WriteBytes(taken + "\\0", "not ours"));
  PackageAsGiven(kMinimalScript, {"one"});
  // Both keys are aimed at dialog 101 while it extracts. If either closed it, its result would not
  // be the 1 expected below.
  hostwin::PressEscape(100, 101);
  hostwin::PressEnter(100, 101);
  ThenCancelAtDestination();
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(DialogsOf(101).size(), 1u);
  EXPECT_EQ(DialogsOf(101)[0].result, 1);
  EXPECT_TRUE(SameName(RunTempDir(), own + "\\"));
  EXPECT_EQ(hostwin::ReadBytes(taken + "\\0").value_or(""), "not ours");
  EXPECT_EQ(TempEntries(), std::vector<std::string>{"rpsetup0123456789abcdef"});
}

TEST_F(Extraction, TheFolderNameIsDrawnFromTheBestSourceThereIs) {
  struct Case {
    bool rtl, crypt;
    const char* source;  // the generator that serves the name; nullptr: none, the fallback
  } cases[] = {
      {true, true, "SystemFunction036"},
      {false, true, "CryptGenRandom"},
      {false, false, nullptr},  // Windows 95, NT 4 without CryptoAPI
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    hostwin::SetRandomSources(cases[i].rtl, cases[i].crypt);
    // The bytes are queued for the generators. The fallback does not use them, which is how the
    // test tells the two apart at the end.
    const std::string queued = QueueTempFolder();
    std::vector<std::string> names;
    // Two runs on the same machine are needed to compare names, since the first run alone could
    // not reveal a fixed one.
    for (int run = 0; run < 2; ++run) {
      PackageAsGiven(kMinimalScript, {"one"});
      ThenCancelAtDestination();
      EXPECT_EQ(Run(), 1);
      std::string dir = RunTempDir();
      // The length is the temporary directory, a backslash, the 7 letters of "rpsetup", 16
      // hexadecimal digits and a closing backslash. The fallback must produce the same shape.
      ASSERT_EQ(dir.size(), hostwin::TempDir().size() + 1 + 7 + 16 + 1) << dir;
      names.push_back(dir);
      if (cases[i].source != nullptr) {
        ASSERT_FALSE(hostwin::RandomCalls().empty());
        // The first recorded call must be the preferred source, so with both available
        // CryptGenRandom does not come first.
        EXPECT_EQ(hostwin::RandomCalls()[0], cases[i].source);
      } else {
        EXPECT_TRUE(hostwin::RandomCalls().empty());
      }
      // Libraries loaded to reach a generator must have been released by the end of the run.
      EXPECT_EQ(hostwin::LoadedLibraries(), 0);
      FreshUi();
    }
    EXPECT_EQ(SameName(names[0], queued + "\\"), cases[i].source != nullptr);
    EXPECT_NE(names[0], names[1]) << "every run draws a new name";
  }
}

TEST_F(Extraction, AFileAlreadyInTheNewFolderStopsTheExtraction) {
  // Someone who can write into the temporary folder puts a file (or a folder) into ours
  // between its creation and the copy, hoping that the installer writes through it.
  struct Case {
    // The planted names cover the script, a member in the middle and a directory where a file
    // should go. In the case of "2", earlier members are already copied and have to be cleaned up.
    const char* planted;
    bool folder;
  } cases[] = {{"0", false}, {"2", false}, {"1", true}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].planted);
    FreshMachine();
    PackageAsGiven(kMinimalScript, {"one", "two", "three"});
    const Case& c = cases[i];
    hostwin::Do([&c] {
      std::string path = RunTempDir() + c.planted;
      if (c.folder) {
        hostwin::MakeDirs(path);
      } else {
        hostwin::WriteBytes(path, "planted");
      }
    });
    EXPECT_EQ(Run(), 2);
    ASSERT_EQ(hostwin::Boxes().size(), 1u);
    EXPECT_EQ(hostwin::Boxes()[0].text, kDamaged);
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
    ASSERT_EQ(DialogsOf(101).size(), 1u);
    EXPECT_EQ(DialogsOf(101)[0].result, 2);
    for (const hostwin::CreateFileCall& call : hostwin::CreateFileCalls()) {
      // CREATE_NEW fails when the name exists, so checking and creating are one step. Any other
      // disposition for writing could open or truncate the planted file.
      if (call.access & GENERIC_WRITE) EXPECT_EQ(call.disposition, (DWORD)CREATE_NEW);
      if (SameName(call.fullPath, RunTempDir() + c.planted)) EXPECT_FALSE(call.ok);
    }
    EXPECT_TRUE(hostwin::RegisteredClasses().empty()) << "nothing is installed";
    EXPECT_TRUE(Installs().empty());
    // With a planted directory the test makes no claim about what remains, because the run did not
    // create that directory.
    if (!c.folder) EXPECT_TRUE(TempEntries().empty()) << "the run's folder is removed";
  }
}
