// A script started by `ravelpod init` installs as it stands: every file of the folder in the
// offered folder under Program Files, the kit's uninstaller registered, the executable linked.
#include <stub_support/stub_support.h>

#include <ravelpod/init.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace stubsupport;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on disk before InitScript looks for them.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class InitRun : public StubScenario {};

TEST_F(InitRun, AFolderStartedByInitInstalls) {
  // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/ravelpod-init-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  const std::string tool = "MZ the tool", notes = "notes, as text", uninstaller = "MZ the kit's uninstaller";
  Write(folder + "/Tool.exe", tool);
  Write(folder + "/read me.txt", notes);
  Write(folder + ".kit", uninstaller);  // the kit's, outside the folder
  std::vector<ravelpod::Issue> issues;
  ravelpod::InitReport report;
  ASSERT_EQ(ravelpod::InitScript(folder, "Tarn Tool", folder + ".kit", &issues, &report), "");
  EXPECT_TRUE(issues.empty());
  // The script is read whole before the folder is removed. From here on the run has just this text
  // and the three strings in memory, so it cannot lean on the real folder.
  std::ifstream in(folder + "/setup.ini", std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  std::filesystem::remove(folder + ".kit");

  // The order matters: the uninstaller takes the first member, then each "File" entry the next
  // one. Tool.exe must therefore be numbered before "read me.txt" in the generated script, or the
  // contents checked below would be swapped.
  Package(script, {uninstaller, tool, notes});
  AcceptOffered();
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(hostwin::Boxes().size(), 1u);
  EXPECT_EQ(hostwin::Boxes()[0].text, Text(18));

  const std::string dest = "C:\\Program Files\\Tarn Tool\\";
  EXPECT_TRUE(FileHolds(hostwin::WindowsDir() + "\\RavelUninstall.exe", uninstaller));
  EXPECT_TRUE(FileHolds(dest + "Tool.exe", tool));
  EXPECT_TRUE(FileHolds(dest + "read me.txt", notes));
  // The entry is named after the application. Both paths in the command are quoted, since the
  // log's path has blanks in it.
  const std::string entry = std::string(kUninstallKey) + "\\Tarn Tool";
  EXPECT_EQ(hostwin::RegGetString(HKEY_LOCAL_MACHINE, entry, "DisplayName"), "Tarn Tool");
  EXPECT_EQ(hostwin::RegGetString(HKEY_LOCAL_MACHINE, entry, "UninstallString"),
            "\"" + hostwin::WindowsDir() + "\\RavelUninstall.exe\" \"" + dest + "Tarn Tool.ini\"");
  for (const std::string& links : {hostwin::DesktopDir(), hostwin::ProgramsDir()}) {
    // Comparing the whole listing also shows that "read me.txt" got no link of its own.
    EXPECT_EQ(hostwin::ListDir(links), std::vector<std::string>{"Tarn Tool.lnk"}) << links;
    EXPECT_TRUE(LinkTo(links + "\\Tarn Tool.lnk", dest + "Tool.exe"));
  }
  EXPECT_TRUE(TempFolderEmpty());
}

}  // namespace
