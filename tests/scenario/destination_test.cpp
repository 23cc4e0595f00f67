// The folder that the destination dialog accepts, seen through a whole run: made a full path,
// closed with exactly one backslash also after a double-byte character whose second byte is
// 0x5C, created level by level without splitting such a character, and remembered as a string
// whose stored length counts its terminator.
#include <stub_support/stub_support.h>

namespace {

using namespace stubsupport;

const char kOptionsKey[] = "Software\\Tarnwick\\Demo\\Options";

class DestinationScenario : public StubScenario {};

TEST_F(DestinationScenario, AcceptedFolderInTheCodePage) {
  struct Case {
    UINT codePage;
    std::string typed;
    std::string folder;              // as accepted and remembered
    std::vector<std::string> calls;  // CreateDirectoryA, in order
  } cases[] = {
      // Shift-JIS 0x83 0x5C inside a name, and as its last character.
      {932, "C:\\\x83\x5C" "Data", "C:\\\x83\x5C" "Data\\", {"C:", "C:\\\x83\x5C" "Data"}},
      {932, "C:\\x\x83\x5C", "C:\\x\x83\x5C\\", {"C:", "C:\\x\x83\x5C"}},
      // The same bytes in a single-byte code page: 0x5C is a backslash, so two folders and no
      // second backslash at the end.
      {1252, "C:\\\x83\x5C" "Data", "C:\\\x83\x5C" "Data\\", {"C:", "C:\\\x83", "C:\\\x83\\Data"}},
      {1252, "C:\\x\x83\x5C", "C:\\x\x83\x5C", {"C:", "C:\\x\x83"}},
      // Relative to the current folder, which the file installer moves later.
      {932, "Apps\\\x83\x5C", "C:\\Apps\\\x83\x5C\\", {"C:", "C:\\Apps", "C:\\Apps\\\x83\x5C"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    FreshMachine();
    hostwin::SetCodePage(c.codePage);
    Package(Crlf("[Gen]\nAppName=Demo\nDefDir=C:\\Tools\n"));
    AcceptFolder(c.typed);
    EXPECT_EQ(Run(), 0);

    std::vector<std::string> calls;
    for (const hostwin::FileOp& op : OpsOutsideTemp("CreateDirectoryA")) calls.push_back(op.arg1);
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(hostwin::IsDir(c.calls.back()));
    std::optional<hostwin::RegValue> stored =
        hostwin::RegGet(HKEY_CURRENT_USER, kOptionsKey, "appdir");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->bytes, c.folder + std::string(1, '\0'));
  }
}

}  // namespace
