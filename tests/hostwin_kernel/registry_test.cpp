// The registry: stored bytes and lengths, letter case, users, persistence and faults. Result
// codes agree with Wine's advapi32 for the same calls.
#include <windows.h>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Exercises the simulated registry through the advapi32 calls and checks the outcome through the
// control functions. State is planted with RegSeedKey, RegSeedString or the Create helper, then
// read back with RegGet, RegSubKeys or RegWrites, so a fault in a query call cannot hide one in a
// write. Access rights belong to the handle, which is why tests open the same key with different
// masks. Stored keys last through OpenMachine but not through ResetMachine, and handles are closed
// by the tests, some of which check that none stays open.
class Registry : public MachineTest {};

// The last component holds a blank, and its spelling is what the first creation must preserve.
const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My App";

// Opens or creates a key with write access and hands the handle to the caller, who must close it.
// A failure is recorded without ending the test. The handle cannot query values, as KEY_WRITE does
// not grant that.
HKEY Create(HKEY root, const char* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  // Neither disposition code has this value, so a call that leaves the output alone is noticed.
  DWORD disp = 0xDEAD;
  LONG r = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disp);
  EXPECT_EQ(r, ERROR_SUCCESS) << path;
  if (disposition) *disposition = disp;
  return key;
}

TEST_F(Registry, CreateReportsTheDispositionAndKeepsTheSpelling) {
  DWORD disp = 0;
  HKEY k = Create(HKEY_LOCAL_MACHINE, kUninstall, &disp);
  EXPECT_EQ(disp, (DWORD)REG_CREATED_NEW_KEY);
  RegCloseKey(k);
  // Another spelling of the same path must open the existing key, not make a second one.
  k = Create(HKEY_LOCAL_MACHINE, "software\\MICROSOFT\\windows\\currentversion\\uninstall\\MY APP", &disp);
  EXPECT_EQ(disp, (DWORD)REG_OPENED_EXISTING_KEY);
  RegCloseKey(k);
  // One child, still spelled as at creation, shows that the second call neither added nor renamed
  // a key.
  EXPECT_EQ(RegSubKeys(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
            std::vector<std::string>{"My App"});
  // Opening an existing key through the create call is logged as well, hence two entries.
  ASSERT_EQ(RegWrites().size(), 2u);
  EXPECT_EQ(RegWrites()[0].call, "RegCreateKeyExA");
  EXPECT_EQ(RegWrites()[0].root, "HKLM");
  EXPECT_EQ(RegWrites()[0].key, kUninstall);
  EXPECT_EQ(RegWrites()[0].sam, (DWORD)KEY_WRITE);
  EXPECT_EQ(RegWrites()[1].disposition, (DWORD)REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(OpenRegKeys(), 0);
}

TEST_F(Registry, ValuesKeepTheirBytesLengthsAndTypes) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kUninstall);
  const char* text = "My App";
  // Length 7 takes in the terminator and the next call's 6 leaves it out. Both must be stored as
  // given, with no terminator added or dropped for REG_SZ.
  EXPECT_EQ(RegSetValueExA(k, "DisplayName", 0, REG_SZ, (const BYTE*)text, 7), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "NoTerm", 0, REG_SZ, (const BYTE*)text, 6), ERROR_SUCCESS);
  DWORD dw = 0x01020304;
  EXPECT_EQ(RegSetValueExA(k, "Flags", 0, REG_DWORD, (const BYTE*)&dw, 4), ERROR_SUCCESS);
  // A null name addresses the key's default value, which the readers below know as "". The data
  // starts with a zero byte, so its length cannot come from the text.
  EXPECT_EQ(RegSetValueExA(k, nullptr, 0, REG_BINARY, (const BYTE*)"\0\1", 2), ERROR_SUCCESS);
  RegCloseKey(k);
  struct Want {
    const char* name;
    DWORD type;
    std::string bytes;
  } want[] = {
      {"displayname", REG_SZ, std::string("My App\0", 7)},
      {"NoTerm", REG_SZ, "My App"},
      {"Flags", REG_DWORD, "\x04\x03\x02\x01"},
      {"", REG_BINARY, std::string("\0\1", 2)},
  };
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
    std::optional<RegValue> v = RegGet(HKEY_LOCAL_MACHINE, kUninstall, want[i].name);
    // Has to stop the test on a missing value, since the next lines read through the optional.
    ASSERT_TRUE(v.has_value()) << "value " << i;
    EXPECT_EQ(v->type, want[i].type) << "value " << i;
    EXPECT_EQ(v->bytes, want[i].bytes) << "value " << i;
  }
  // Names come in the order they were set, the default value last because it was set last.
  EXPECT_EQ(RegValueNames(HKEY_LOCAL_MACHINE, kUninstall),
            (std::vector<std::string>{"DisplayName", "NoTerm", "Flags", ""}));
  // Entry 0 is the key's creation, so the first value written is entry 1.
  const RegWrite& w = RegWrites()[1];
  EXPECT_EQ(w.call, "RegSetValueExA");
  EXPECT_EQ(w.name, "DisplayName");
  EXPECT_EQ(w.data.size(), 7u);
}

TEST_F(Registry, QueryGivesSizesAndRefusesShortBuffers) {
  RegSeedString(HKEY_CURRENT_USER, "Software\\Tarnwick\\My App\\Options", "appdir", "C:\\Apps\\");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\tarnwick\\my app\\options", 0, KEY_QUERY_VALUE, &k),
            ERROR_SUCCESS);
  BYTE buf[16];
  for (auto& b : buf) b = '#';
  // Too small on purpose: the value takes 9 bytes, 8 characters and the terminator.
  DWORD type = 99, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "AppDir", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  // The needed size is reported even though the call failed, so a caller can retry with a larger
  // buffer.
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(buf[0], '#');
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "appdir", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(size, 9u);
  // Ten bytes are compared: the 9 stored ones and the sentinel after them, which must be
  // untouched.
  EXPECT_EQ(std::string((char*)buf, 10), std::string("C:\\Apps\\\0#", 10));
  size = 0;
  // With no data buffer the call succeeds and gives the size, even though the size passed in was
  // 0.
  EXPECT_EQ(RegQueryValueExA(k, "appdir", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(RegQueryValueExA(k, "missing", nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
  // A handle opened for reading cannot write.
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_SZ, (const BYTE*)"", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // The first close ends the handle, so a second one must be refused.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_QUERY_VALUE, &k), ERROR_FILE_NOT_FOUND);
  // k still held the closed handle's value, so null shows that a failed open clears the output.
  EXPECT_EQ(k, nullptr);
}

// Each user has a separate HKEY_CURRENT_USER tree, which has to survive a change to another user
// and back. The machine starts as "User", so the seeded value is found again under that name.
TEST_F(Registry, CurrentUserBelongsToOneUser) {
  RegSeedString(HKEY_CURRENT_USER, "Software\\A", "v", "first");
  SetUserName("Second");
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\A"));
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\A");
  // 7 is the six letters of "second" and the terminator.
  RegSetValueExA(k, "v", 0, REG_SZ, (const BYTE*)"second", 7);
  RegCloseKey(k);
  SetUserName("User");
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "software\\a", "V").value_or(""), "first");
  // A different letter case must lead to the same tree, not to a third, empty one.
  SetUserName("second");  // user names in any letter case
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "Software\\A", "v").value_or(""), "second");
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\A"));
}

TEST_F(Registry, ASecondRunInTheSameMachineSeesTheFirstOnesValues) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kUninstall);
  RegSetValueExA(k, "UninstallString", 0, REG_SZ, (const BYTE*)"\"a b\" \"c\"", 10);
  // A zero, a blank, a newline and 0xFF are bytes that a careless text format would lose or split
  // when the registry is stored.
  RegSetValueExA(k, "Bin", 0, REG_BINARY, (const BYTE*)"\0 \n\xff", 4);
  RegCloseKey(k);
  RegSeedString(HKEY_CURRENT_USER, "Software\\Tarnwick\\X\\Options", "appdir", "D:\\x\\");
  // Reopens the same folder as a new run would: the stored keys stay, but the write log starts
  // empty.
  OpenMachine(root_);
  EXPECT_TRUE(RegWrites().empty());
  std::optional<RegValue> v = RegGet(HKEY_LOCAL_MACHINE, kUninstall, "UninstallString");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->bytes, std::string("\"a b\" \"c\"\0", 10));
  // The empty fallback turns a missing value into a failed comparison.
  EXPECT_EQ(RegGet(HKEY_LOCAL_MACHINE, kUninstall, "Bin").value_or(RegValue{}).bytes, std::string("\0 \n\xff", 4));
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "Software\\Tarnwick\\X\\Options", "appdir").value_or(""), "D:\\x\\");
  EXPECT_EQ(RegSubKeys(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
            std::vector<std::string>{"My App"});
  // Resetting the same folder wipes what reopening it kept.
  ResetMachine(root_);
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kUninstall));
}

TEST_F(Registry, AKeyThatCannotBeCreated) {
  // The fault is set on the parent, yet it must stop the creation of a key below it.
  FailRegCreate(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  // Starts as a non-null value so that the null checked below must have been written by the
  // failing call.
  HKEY k = (HKEY)(uintptr_t)0x1234;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUninstall, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(k, nullptr);
  // No part of the path may remain, not even the levels above the blocked key.
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Microsoft"));
  // Keys beside it and the same path under the other root are not affected.
  k = Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\UninstallOther");
  RegCloseKey(k);
  k = Create(HKEY_CURRENT_USER, kUninstall);
  RegCloseKey(k);
  // The refused creation is logged first, with its result code.
  EXPECT_EQ(RegWrites()[0].result, ERROR_ACCESS_DENIED);
}

TEST_F(Registry, DeletingKeysAndValues) {
  RegSeedString(HKEY_LOCAL_MACHINE, "Software\\A\\B", "v", "x");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A"), ERROR_ACCESS_DENIED);  // has a subkey
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A\\B", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "V"), ERROR_SUCCESS);
  // The first call, although spelled "V", removed the value "v", so nothing is left to delete.
  EXPECT_EQ(RegDeleteValueA(k, "V"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A\\B"), ERROR_FILE_NOT_FOUND);
  // Deleting a child leaves its now empty parent in place.
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\A"));
}

// Results and buffers as Wine gives them: names in the order of names without regard to letter
// case, ERROR_MORE_DATA with the buffer untouched when the terminator does not fit.
TEST_F(Registry, EnumeratingSubkeys) {
  // Seeded out of order and in mixed case. Plain byte order would give "Bbbbbbbbbbbb", "C", "aa",
  // with capitals first.
  for (const char* name : {"C", "Bbbbbbbbbbbb", "aa"}) RegSeedKey(HKEY_CURRENT_USER, std::string("Software\\P\\") + name);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\P", 0, KEY_READ, &k), ERROR_SUCCESS);
  const char* want[] = {"aa", "Bbbbbbbbbbbb", "C"};
  for (DWORD i = 0; i < 3; ++i) {
    char name[64];
    EXPECT_EQ(RegEnumKeyA(k, i, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, want[i]);
  }
  char name[8];
  Sentinel(name);
  // Three keys take indexes 0 to 2, so 3 is the first past the end.
  EXPECT_EQ(RegEnumKeyA(k, 3, name, sizeof name), ERROR_NO_MORE_ITEMS);
  // Size 2 holds the letters of "aa" but not the terminator, so nothing may be written; size 3
  // below is the exact fit.
  EXPECT_EQ(RegEnumKeyA(k, 0, name, 2), ERROR_MORE_DATA);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(RegEnumKeyA(k, 0, name, 3), ERROR_SUCCESS);
  EXPECT_STREQ(name, "aa");
  RegCloseKey(k);
  // The key is opened again with the right to query values alone, which does not cover listing
  // subkeys.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\P", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeyA(k, 0, name, sizeof name), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}

TEST_F(Registry, AKeyThatCannotBeDeletedAndDoubleByteNames) {
  RegSeedKey(HKEY_CURRENT_USER, "Software\\V\\Stuck");
  // Set in another letter case than the key, so the fault must match names as the registry does.
  FailRegDelete(HKEY_CURRENT_USER, "software\\v\\STUCK");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\V\\Stuck"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Software\\V\\Stuck"));
  // Code page 932: 0x95 0x5C is one character, not a name and a separator.
  SetCodePage(932);
  // 0x5C is also the backslash byte; splitting at it would leave a key named by half a character.
  RegSeedKey(HKEY_LOCAL_MACHINE, "Software\\\x95\x5C");
  EXPECT_EQ(RegSubKeys(HKEY_LOCAL_MACHINE, "Software"), std::vector<std::string>{"\x95\x5C"});
}

TEST_F(Registry, BackslashesAsWineReadsThem) {
  // Read from Wine 8's advapi32: a leading backslash is a bad path for every call, doubled and
  // closing ones are passed over.
  struct Case {
    const char* path;
    LONG result;
  } cases[] = {
      {"Software\\W\\A", ERROR_SUCCESS},        {"\\Software\\W\\A", ERROR_BAD_PATHNAME},
      {"\\\\Software\\W\\A", ERROR_BAD_PATHNAME}, {"Software\\\\W\\A", ERROR_SUCCESS},
      {"Software\\W\\A\\", ERROR_SUCCESS},       {"Software\\W\\A\\\\", ERROR_SUCCESS},
      {"\\", ERROR_BAD_PATHNAME},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].path);
    // Planted anew for each case because a successful delete at the end of a round removes the
    // key.
    RegSeedString(HKEY_CURRENT_USER, "Software\\W\\A", "v", "x");
    HKEY k = nullptr;
    LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, cases[i].path, 0, KEY_READ, &k);
    EXPECT_EQ(opened, cases[i].result);
    if (opened == ERROR_SUCCESS) RegCloseKey(k);
    // Cleared so that the create call starts from null, not from the handle just closed.
    k = nullptr;
    DWORD disposition = 0;
    LONG created = RegCreateKeyExA(HKEY_CURRENT_USER, cases[i].path, 0, nullptr, 0, KEY_WRITE,
                                   nullptr, &k, &disposition);
    EXPECT_EQ(created, cases[i].result);
    if (created == ERROR_SUCCESS) {
      // A path with doubled or closing backslashes must lead to the key already there, not to a
      // new one.
      EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
      RegCloseKey(k);
    }
    // Catches a stray child, such as one with an empty name, that an extra backslash might have
    // made.
    EXPECT_EQ(RegSubKeys(HKEY_CURRENT_USER, "Software\\W"), std::vector<std::string>{"A"});
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, cases[i].path), cases[i].result);
    // The key is gone exactly when the delete succeeded; a refused path must leave it alone.
    EXPECT_EQ(RegKeyExists(HKEY_CURRENT_USER, "Software\\W\\A"), cases[i].result != ERROR_SUCCESS);
  }
  // The empty name deletes the key of the handle.
  RegSeedKey(HKEY_CURRENT_USER, "Software\\W\\B");
  HKEY w = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\W\\B", 0, KEY_ALL_ACCESS, &w), ERROR_SUCCESS);
  // The handle itself names the key to delete, and it still has to be closed afterwards for the
  // count of open handles to reach 0.
  EXPECT_EQ(RegDeleteKeyA(w, ""), ERROR_SUCCESS);
  RegCloseKey(w);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\W\\B"));
  EXPECT_EQ(OpenRegKeys(), 0);
}

TEST_F(Registry, BadHandlesAndArguments) {
  HKEY k = nullptr;
  // Neither a predefined root nor a handle that a call returned.
  HKEY bogus = (HKEY)(uintptr_t)0x777;
  EXPECT_EQ(RegOpenKeyExA(bogus, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExA(bogus, "x", 0, REG_SZ, (const BYTE*)"", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  DWORD size = 4;
  // A data buffer without a size pointer is refused, as the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, (BYTE*)&size, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Software\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_BAD_PATHNAME);
  RegSeedString(HKEY_CURRENT_USER, "Software\\A", "v", "x");
  // The reverse of the read handle that could not write: write access alone must not allow a
  // query, not even one for the size.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_WRITE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}

}  // namespace
