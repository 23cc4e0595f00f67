// A complete installation from start to "Installation was successful.": every file in its
// place byte for byte, the uninstall entry replacing an older one, the uninstall log written by
// all its writers in their order, and the links with nothing but their targets.
#include <stub_support/stub_support.h>

#include <algorithm>

namespace {

using namespace stubsupport;

const char kScript[] =
    "[Gen]\n"
    "AppName=Demo\n"
    "DefDir=C:\\Program Files\\Demo\n"
    "Uninstall=Demo Uninstall.exe\n"
    "Disp=Demo Application\n"
    "ForceRm=*.tmp\n"
    "[Sys]\nNum=2\n0=demo1.dll\n1=demo2.dll\n"
    "[File]\nNum=3\n0=demo.exe\n1=read me.txt\n2=data.bin\n"
    "[RegFile]\nNum=2\n0=Software\\Demo\n1=Software\\Classes\\.demo\n"
    "[ShortCut]\n2=Demo Data\n0=Demo\n";

const char kFolder[] = "C:\\Program Files\\Demo\\";

// Bytes that do not compress to nothing: a simple generator, fixed seed.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x % 7 == 0 ? ' ' : x & 0xFF);
  }
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class CompleteRun : public StubScenario {};

TEST_F(CompleteRun, InstallsEverythingAndEndsWithSuccess) {
  const std::string uninstaller = "MZ uninstaller";
  const std::string shared1 = "first shared library", shared2 = "second shared library";
  const std::string program = "MZ program", readme = std::string(5000, 'r'), data = Noise(70000);
  Package(Crlf(kScript), {uninstaller, shared1, shared2, program, readme, data});
  // An earlier installation's entry: its two values are replaced, the others stay.
  const std::string entry = std::string(kUninstallKey) + "\\Demo";
  hostwin::RegSeedString(HKEY_LOCAL_MACHINE, entry, "DisplayName", "Old Demo");
  hostwin::RegSeedString(HKEY_LOCAL_MACHINE, entry, "UninstallString", "olduninst.exe");
  hostwin::RegSeedString(HKEY_LOCAL_MACHINE, entry, "Publisher", "Someone");
  AcceptOffered();
  hostwin::PressEscape(hostwin::kThink, kCopyTemplate);  // the copy dialog takes no commands
  EXPECT_EQ(Run(), 0);

  ASSERT_EQ(hostwin::Boxes().size(), 1u);
  EXPECT_EQ(hostwin::Boxes()[0].text, Text(18));
  std::vector<hostwin::DialogRecord> copies = DialogsOf(kCopyTemplate);
  ASSERT_EQ(copies.size(), 2u) << "extraction, then copying";
  EXPECT_EQ(copies[1].caption, "Copying...");
  EXPECT_EQ(copies[1].result, 1);

  // Files.
  EXPECT_TRUE(FileHolds(hostwin::WindowsDir() + "\\Demo Uninstall.exe", uninstaller));
  EXPECT_TRUE(FileHolds(hostwin::SystemDir() + "\\demo1.dll", shared1));
  EXPECT_TRUE(FileHolds(hostwin::SystemDir() + "\\demo2.dll", shared2));
  EXPECT_TRUE(FileHolds(std::string(kFolder) + "demo.exe", program));
  EXPECT_TRUE(FileHolds(std::string(kFolder) + "read me.txt", readme));
  EXPECT_TRUE(FileHolds(std::string(kFolder) + "data.bin", data));
  EXPECT_EQ(Sorted(hostwin::ListDir("C:\\Program Files\\Demo")),
            (std::vector<std::string>{"Demo.ini", "data.bin", "demo.exe", "read me.txt"}));

  // The uninstall entry, with the terminators counted and the command line quoted.
  std::optional<hostwin::RegValue> display = hostwin::RegGet(HKEY_LOCAL_MACHINE, entry, "DisplayName");
  std::optional<hostwin::RegValue> command =
      hostwin::RegGet(HKEY_LOCAL_MACHINE, entry, "UninstallString");
  ASSERT_TRUE(display && command);
  EXPECT_EQ(display->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(display->bytes, std::string("Demo Application", 17));
  EXPECT_EQ(command->type, static_cast<DWORD>(REG_SZ));
  const std::string quoted = "\"" + hostwin::WindowsDir() + "\\Demo Uninstall.exe\" \"" +
                             kFolder + "Demo.ini\"";
  EXPECT_EQ(command->bytes, quoted + std::string(1, '\0'));
  EXPECT_EQ(hostwin::RegGetString(HKEY_LOCAL_MACHINE, entry, "Publisher"), "Someone");

  // The log, entry by entry in the order of its writers: the destination dialog, phase 0, the
  // application files, the shortcuts (renumbered densely in file order).
  struct Entry {
    const char* section;
    const char* key;
    const char* value;
  } expected[] = {
      {"RegFile", "AppName", "Demo"},
      {"RegFile", "0", "Software\\Demo"},
      {"RegFile", "1", "Software\\Classes\\.demo"},
      {"RegFile", "Num", "2"},
      {"Gen", "ForceRm", "*.tmp"},
      {"File", "0", "demo.exe"},
      {"File", "1", "read me.txt"},
      {"File", "2", "data.bin"},
      {"File", "Num", "3"},
      {"ShortCut", "0", "Demo"},
      {"ShortCut", "1", "Demo Data"},
      {"ShortCut", "Num", "2"},
  };
  const std::string logPath = std::string(kFolder) + "Demo.ini";
  std::vector<hostwin::IniWrite> writes = IniWritesTo(logPath);
  ASSERT_EQ(writes.size(), std::size(expected));
  Ini log = ReadIni(logPath);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].section, expected[i].section);
    EXPECT_EQ(writes[i].key, expected[i].key);
    EXPECT_EQ(writes[i].value, expected[i].value);
    EXPECT_EQ(log.Get(expected[i].section, expected[i].key), expected[i].value);
  }
  EXPECT_EQ(hostwin::IniWrites().size(), writes.size()) << "no other INI file was written";

  // Two links per marked file, each with its target and nothing else.
  struct Link {
    const char* name;
    const char* file;
  } links[] = {{"Demo", "demo.exe"}, {"Demo Data", "data.bin"}};
  for (const std::string& folder : {hostwin::DesktopDir(), hostwin::ProgramsDir()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Sorted(hostwin::ListDir(folder)),
              (std::vector<std::string>{"Demo Data.lnk", "Demo.lnk"}));
    for (const Link& l : links) {
      std::string path = folder + "\\" + l.name + ".lnk";
      EXPECT_TRUE(LinkTo(path, kFolder + std::string(l.file)));
      std::optional<hostwin::LinkInfo> info = hostwin::ReadLink(path);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->arguments, "");
      EXPECT_EQ(info->workingDir, "");
      EXPECT_EQ(info->description, "");
      EXPECT_EQ(info->iconPath, "");
    }
  }
  size_t created = 0, saved = 0, completed = 0;
  for (const hostwin::ComCall& c : hostwin::ComCalls()) {
    created += c.call == "CoCreateInstance";
    saved += c.call == "Save" && c.result == S_OK;
    completed += c.call == "SaveCompleted";
    EXPECT_TRUE(c.call != "SetDescription" && c.call != "SetArguments" &&
                c.call != "SetWorkingDirectory" && c.call != "SetIconLocation" &&
                c.call != "SetShowCmd")
        << c.call;
  }
  EXPECT_EQ(created, 4u);
  EXPECT_EQ(saved, 4u);
  EXPECT_EQ(completed, 4u);

  EXPECT_TRUE(TempFolderEmpty());
}

}  // namespace
