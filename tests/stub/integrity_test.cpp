// The stub's reading of signed installers (the trailer before the certificate table that the
// PE security directory names) and its check of each member against the integrity record.
#include <stub_support/stub_support.h>
#include <test_pe/pe_image.h>

#include <cstdint>

using namespace stubsupport;

namespace {

const char kScript[] =
    "[Gen]\r\nAppName=Checked\r\nDefDir=C:\\Checked\r\n"
    "[Sys]\r\nNum=1\r\n0=shared.dll\r\n[File]\r\nNum=2\r\n0=app.exe\r\n1=notes.txt\r\n";
const char kDamaged[] = "The installation package is damaged or incomplete.";

uint32_t Field(const std::string& file, size_t at) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + at;
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Offset of member k's first byte in an unsigned installer.
size_t MemberOffset(const std::string& file, uint32_t k) {
  uint32_t count = Field(file, file.size() - 4);
  size_t at = Field(file, file.size() - 8);
  for (uint32_t i = 0; i < k; ++i) at += Field(file, file.size() - 4 * (count + 2) + 4 * i);
  return at;
}

}  // namespace

class Integrity : public StubScenario {
 public:
  // The installer of kScript as the packager makes it, on image.
  std::string Packed(const std::string& image = StubImage(), Layout layout = Layout::Packed) {
    return AssembleInstaller({PackMember(kScript), PackMember("shared library"),
                              PackMember(std::string(5000, 'A') + "program"), PackMember("notes")},
                             image, layout);
  }
  // Runs the installer; when it is expected to extract, up to the destination dialog, which is
  // cancelled. The extraction's result.
  int ExtractOnly(const std::string& installer, bool fine) {
    PlaceInstaller(installer);
    if (fine) {
      hostwin::TypeText(kFolderField, "C:\\Checked", hostwin::kThink, kDestTemplate);
      CancelAndConfirm();
    }
    EXPECT_EQ(Run(), fine ? 1 : 2) << "cancelled at the destination, or a damaged package";
    EXPECT_EQ(DialogsOf(kDestTemplate).size(), fine ? 1u : 0u);
    std::vector<hostwin::DialogRecord> d = DialogsOf(kCopyTemplate);
    return d.empty() ? -1 : d[0].result;
  }
};

TEST_F(Integrity, AChangedMemberStopsTheRunBeforeAnythingIsInstalled) {
  struct Case {
    const char* what;
    uint32_t member;
    size_t at;  // from the member's first byte; past its SZDD header of 14 bytes
    Layout layout = Layout::Packed;
  } cases[] = {{"the script", 0, 20},
               {"a shared file", 1, 15},
               {"an application file", 2, 100},
               {"an application file, padded after the image", 2, 100, Layout::PaddedAfterImage}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    std::string installer = Packed(StubImage(), cases[i].layout);
    installer[MemberOffset(installer, cases[i].member) + cases[i].at] ^= 0x20;
    PlaceInstaller(installer);
    EXPECT_EQ(Run(), 2);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{kDamaged});
    EXPECT_EQ(hostwin::Boxes()[0].ownerTemplate, kCopyTemplate);
    ASSERT_EQ(DialogsOf(kCopyTemplate).size(), 1u);
    EXPECT_EQ(DialogsOf(kCopyTemplate)[0].result, 2);
    EXPECT_TRUE(Installs().empty()) << "nothing is installed";
    EXPECT_TRUE(hostwin::RegisteredClasses().empty());
    EXPECT_TRUE(TempEntries().empty()) << "the temporary folder is removed";
    EXPECT_FALSE(hostwin::Exists("C:\\Checked"));
  }
}

TEST_F(Integrity, OlderAndSignedInstallersExtract) {
  struct Case {
    const char* what;
    std::string installer;
  } cases[] = {
      {"without padding or record", Packed(StubImage(), Layout::Plain)},
      {"padded after the image", Packed(StubImage(), Layout::PaddedAfterImage)},
      {"padded after the image and signed",
       testpe::Sign(Packed(testpe::Image(515), Layout::PaddedAfterImage))},
      {"signed", testpe::Sign(Packed(testpe::Image(515)))},
      {"signed twice over, the table replaced", testpe::Sign(Packed(testpe::Image(515)), 2000)},
      {"a PE image that names no table", Packed(testpe::Image(515))},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    EXPECT_EQ(ExtractOnly(cases[i].installer, true), 1);
  }
}

TEST_F(Integrity, SecurityDirectoriesThatDoNotNameTheEndAreDamaged) {
  const std::string signedOne = testpe::Sign(Packed(testpe::Image(515)));
  const uint32_t size = uint32_t(signedOne.size());
  const uint32_t table = Field(signedOne, testpe::kSecurityEntry);
  struct Case {
    uint32_t offset, size;
  } cases[] = {
      {table - 8, size - table},  // inside the file, the wrong size for it
      {table, size - table + 8},  // past the end
      {table + 8, size - table - 8},
      {0, size},                  // the whole file
      {table, 0},
      {0, size - table},
      {size, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xFFFFFFF8u, size + 8},    // a sum that wraps around
      {8, size - 8},              // a table over the headers
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    std::string installer = signedOne;
    testpe::SetSecurityDirectory(&installer, cases[i].offset, cases[i].size);
    EXPECT_EQ(ExtractOnly(installer, false), 2);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDamaged});
    EXPECT_TRUE(TempEntries().empty());
  }
  // A signer that pads an unpadded installer itself leaves the trailer short of the table.
  FreshMachine();
  EXPECT_EQ(ExtractOnly(testpe::Sign(Packed(testpe::Image(515), Layout::Plain)), false), 2);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDamaged});
}

TEST_F(Integrity, ABrokenRecordIsDamagedButAMissingOneIsNot) {
  std::string installer = Packed();
  size_t start = Field(installer, installer.size() - 8);
  std::string wrongLength = installer;
  wrongLength[start - 12] ^= 0x04;  // the record's length
  EXPECT_EQ(ExtractOnly(wrongLength, false), 2);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDamaged});

  FreshMachine();
  std::string noMagic = installer;
  noMagic[start - 1] ^= 0x01;  // no record then: the members go unchecked
  EXPECT_EQ(ExtractOnly(noMagic, true), 1);
}
