/*
 * Builds installer files out of plain strings, puts them on the simulated machine and runs the
 * stub's WinMain against them. Contents pass through Member and BuildInstaller into the file at
 * kSetupPath, which Package writes. The fixture keeps no state of its own: SetUp resets the
 * machine and the UI in hostwin, and the readers filter or parse what hostwin holds at that
 * moment. A test therefore calls Package, then Run, then the readers.
 */
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#ifdef STUB_TESTS_HAVE_SZDD
#include <szdd/szdd.h>
#endif

namespace stubtest {

const char kSetupPath[] = "C:\\Downloads\\setup.exe";

std::string Member(const std::string& contents) {
#ifdef STUB_TESTS_HAVE_SZDD
  std::vector<uint8_t> packed =
      szdd::Compress(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
  return std::string(packed.begin(), packed.end());
#else
  return contents;
#endif
}

std::string Le32(uint32_t value) {
  std::string out(4, '\0');
  // Shifting fixes the byte order whatever the host: 0x0102 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The trailer is found from the end of the file, so its last two fields have fixed places. With a
// 64-byte image and members of 5 and 7 bytes, the members start at 64 and 69, their sizes at 76
// and 80, the image size at 84 and the count at 88, 92 bytes in all.
std::string BuildInstaller(const std::vector<std::string>& packedMembers,
                           const std::string& image) {
  std::string out = image;
  for (const std::string& m : packedMembers) out += m;
  for (const std::string& m : packedMembers) out += Le32(static_cast<uint32_t>(m.size()));
  out += Le32(static_cast<uint32_t>(image.size()));
  out += Le32(static_cast<uint32_t>(packedMembers.size()));
  return out;
}

static std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7F may have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Ini ParseIni(const std::string& text) {
  Ini ini;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(line.substr(1, line.size() - 2));
      // Creates the section even when no key follows, so a test can tell an empty section from a
      // missing one.
      ini[section];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so "a=b=c" gives the value "b=c". A repeated key keeps its last
    // value.
    ini[section][Lower(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return ini;
}

void StubTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have '/' in their names, which would otherwise nest directories.
  std::replace(name.begin(), name.end(), '/', '_');
  hostwin::ResetMachine(std::string(STUB_TEST_ROOT) + "/" + name);
  hostwin::ResetUi();
  ASSERT_TRUE(hostwin::LoadResourceFile(STUB_RES_PATH));
}

void StubTest::TearDown() {
  // Nothing that the stub opened may outlive a run.
  EXPECT_EQ(hostwin::OpenFileHandles(), 0);
  EXPECT_EQ(hostwin::OpenRegKeys(), 0);
  EXPECT_EQ(hostwin::LiveComObjects(), 0);
  EXPECT_EQ(hostwin::OutstandingShellAllocs(), 0);
}

void StubTest::Package(const std::vector<std::string>& contents) {
  std::vector<std::string> packed;
  for (const std::string& c : contents) packed.push_back(Member(c));
  // A failed ASSERT leaves Package alone; the calling test goes on.
  ASSERT_TRUE(hostwin::WriteBytes(kSetupPath, BuildInstaller(packed)));
}

int StubTest::Run() {
  int code = hostwin::RunWinMain(WinMain);
  EXPECT_FALSE(hostwin::RunStopped());
  for (const hostwin::UiError& e : hostwin::UiErrors()) {
    ADD_FAILURE() << "hostwin error " << static_cast<int>(e.kind) << " at " << e.time << ": "
                  << e.detail;
  }
  return code;
}

std::vector<std::string> StubTest::TempEntries() { return hostwin::ListDir(hostwin::TempDir()); }

Ini StubTest::ReadIni(const std::string& winPath) {
  std::optional<std::string> bytes = hostwin::ReadBytes(winPath);
  // An absent file and an empty one give the same result.
  return bytes ? ParseIni(*bytes) : Ini();
}

std::vector<std::string> StubTest::BoxTexts() {
  std::vector<std::string> out;
  for (const hostwin::BoxRecord& b : hostwin::Boxes()) out.push_back(b.text);
  return out;
}

std::vector<hostwin::DialogRecord> StubTest::DialogsOf(int templateId) {
  std::vector<hostwin::DialogRecord> out;
  for (const hostwin::DialogRecord& d : hostwin::Dialogs()) {
    if (d.templateId == templateId) out.push_back(d);
  }
  return out;
}

std::vector<hostwin::VerCall> StubTest::Installs() {
  std::vector<hostwin::VerCall> out;
  for (const hostwin::VerCall& c : hostwin::VerCalls()) {
    if (c.install) out.push_back(c);
  }
  return out;
}

std::string StandardScript() {
  return "[Gen]\r\n"
         "AppName=Demo\r\n"
         "DefDir=C:\\Tools\r\n"
         "Uninstall=Demo Uninstall.exe\r\n"
         "Disp=Demo Application\r\n"
         "ForceRm=*.tmp\r\n"
         "[Sys]\r\nNum=2\r\n0=shared1.dll\r\n1=shared2.dll\r\n"
         "[File]\r\nNum=3\r\n0=app.exe\r\n1=read me.txt\r\n2=data.bin\r\n"
         "[RegFile]\r\nNum=1\r\n0=Software\\Demo\r\n"
         "[ShortCut]\r\n0=Demo App\r\n2=Demo Data\r\n";
}

// The order follows the script: the script itself, the uninstaller, the [Sys] files, then the
// [File] entries.
std::vector<std::string> StandardContents() {
  return {StandardScript(), "uninstaller program", "shared one", "shared two",
          "application program", "readme text", std::string(70000, 'd')};
}

}  // namespace stubtest
