// Shared fixture of the stub's scenario tests: a fresh simulated machine per test, installers
// built from members, the stub's own WinMain, and readers for what it left behind.
#pragma once
#include <gtest/gtest.h>
#include <hostwin/control.h>

#include <map>
#include <string>
#include <vector>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace stubtest {

// Where the installer lies on the machine (the module path of every run).
extern const char kSetupPath[];

// One member as it is packed: compressed when the codec is at hand, else the bytes themselves.
std::string Member(const std::string& contents);
// An installer: a small image, the members back to back, the trailer.
std::string BuildInstaller(const std::vector<std::string>& packedMembers,
                           const std::string& image = std::string(64, 'M'));
// Little-endian 32-bit field, for hand-made trailers.
std::string Le32(uint32_t value);

// Sections and keys of an INI file (names in lower case), as the file holds them.
using Ini = std::map<std::string, std::map<std::string, std::string>>;
Ini ParseIni(const std::string& text);

class StubTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the installer made of these contents (member 0 the script) to kSetupPath.
  void Package(const std::vector<std::string>& contents);
  // Runs the stub's WinMain once; expects no stuck run.
  int Run();
  // Entries of the user's temporary folder (the run's own folder should be gone).
  std::vector<std::string> TempEntries();
  // The log at path, parsed; empty when absent.
  Ini ReadIni(const std::string& winPath);
  // Texts of the boxes shown, in order.
  std::vector<std::string> BoxTexts();
  // Dialog records of one template.
  std::vector<hostwin::DialogRecord> DialogsOf(int templateId);
  // VerInstallFileA calls, as (source name, destination name, destination folder).
  std::vector<hostwin::VerCall> Installs();
};

// The standard script and payload: uninstaller, two shared files, three application files and
// shortcuts for files 0 and 2.
std::string StandardScript();
std::vector<std::string> StandardContents();

}  // namespace stubtest
