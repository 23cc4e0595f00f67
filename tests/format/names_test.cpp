// The plain-name rule and the reserved device names that the installer, the packager and the
// uninstaller share.
#include <gtest/gtest.h>

#include <format/names.h>
#include <format/registry.h>

#include <iterator>
#include <string>

namespace {

// The lead bytes of code page 932, where a backslash can be the second byte of a character.
struct ShiftJisLeadByte {
  // The parameter is unsigned, so a char such as '\x95' arrives as 0x95 even where char is signed,
  // and the range tests hold. 0x5C lies in neither range, so a backslash by itself never counts as
  // a lead byte.
  bool operator()(uint8_t b) const { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
};

// Each row expects two answers. No device name is plain, while rows with both false fail for
// another reason: an empty name, nothing but dots and blanks, a separator or a colon. Device names
// count whatever their case or extension, so "con.tar.gz" is one, but "COM10" is not.
TEST(Names, PlainNamesAndDevices) {
  struct Case {
    const char* name;
    bool device;
    bool plain;
  } cases[] = {
      {"a.txt", false, true},       {"Main App.exe", false, true}, {"*.tmp", false, true},
      {"a..b", false, true},        {".profile", false, true},     {"x.", false, true},
      {"", false, false},           {".", false, false},           {"..", false, false},
      {"...", false, false},        {" ", false, false},           {". .", false, false},
      {"a\\b", false, false},       {"\\", false, false},          {"a/b", false, false},
      {"C:x", false, false},        {"..\\..\\x", false, false},
      {"CON", true, false},         {"con", true, false},          {"Con.txt", true, false},
      {"CON .txt", true, false},    {" CON", true, false},         {"con.tar.gz", true, false},
      {"PRN", true, false},         {"AUX", true, false},          {"NUL.log", true, false},
      {"COM0", true, false},        {"com9.dat", true, false},     {"LPT0", true, false},
      {"lpt5.txt", true, false},    {"CONIN$", true, false},       {"conout$.x", true, false},
      {"CLOCK$", true, false},      {"COM\xB9", true, false},      {"lpt\xB2.txt", true, false},
      {"LPT\xB3", true, false},      {"COM\xB4", false, true},
      {"CONX", false, true},        {"COM", false, true},          {"COM10", false, true},
      {"LPT", false, true},         {"COMA", false, true},         {"CON_1.txt", false, true},
      {"xCON", false, true},        {"CLOCK", false, true},        {"CONIN", false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // EXPECT lets the loop run on after a mismatch, so the trace is what tells which row failed.
    SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << cases[i].name << "\"");
    EXPECT_EQ(format::IsReservedDeviceName(cases[i].name), cases[i].device);
    EXPECT_EQ(format::IsPlainName(cases[i].name), cases[i].plain);
  }
}

TEST(Names, DoubleByteCharactersAreTakenWhole) {
  // 0x95 0x5C is one character in code page 932: its second byte is no backslash there.
  const char name[] = "\x95\x5C.txt";
  // The lead byte 0x95 takes 0x5C with it, which leaves only ".txt" to judge.
  EXPECT_TRUE(format::IsPlainName(name, ShiftJisLeadByte()));
  // Without the predicate each byte stands alone, and 0x5C is a separator.
  EXPECT_FALSE(format::IsPlainName(name));
  // The pair uses up the first 0x5C; the backslash after it is a real one.
  EXPECT_FALSE(format::IsPlainName("\x95\x5C\\x", ShiftJisLeadByte()));
  // Only the terminating zero follows here, so a scan that always skipped two bytes would run past
  // the end.
  EXPECT_TRUE(format::IsPlainName("\x95", ShiftJisLeadByte())) << "a lead byte at the end";
}

TEST(Names, TheUninstallEntryIsOneKeyBelowTheList) {
  char key[64];
  const std::string root = format::kUninstallRoot;
  // ASSERT, because key is uninitialized and must not be read if the call fails.
  ASSERT_TRUE(format::UninstallEntryKey(key, sizeof key, "Demo"));
  EXPECT_EQ(std::string(key), root + "\\Demo");
  // Names that are empty, hold a separator or climb with ".." could lead to the list itself or to
  // a key elsewhere; a device name is refused too.
  for (const char* name : {"", "\\", "a\\b", "..", "..\\..\\x", "CON"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(format::UninstallEntryKey(key, sizeof key, name));
  }
  // Root, backslash, "Demo" and the terminator need root.size() + 6 characters, four more than
  // given.
  EXPECT_FALSE(format::UninstallEntryKey(key, int(root.size() + 2), "Demo")) << "does not fit";
  EXPECT_TRUE(format::UninstallEntryKey(key, sizeof key, "\x95\x5C", ShiftJisLeadByte()));
}

}  // namespace
