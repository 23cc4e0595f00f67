// INI files: the reading rules and writes that leave other lines alone. The reading cases agree
// with Wine's GetPrivateProfileStringA and GetPrivateProfileIntA on the same file.
#include <windows.h>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Pins down how the simulated profile-string calls read and rewrite INI files, byte for byte. A
// reading test plants a file with WriteBytes and queries it; a writing test calls
// WritePrivateProfileStringA and then mostly compares the whole file through ReadBytes. IniWrites
// logs the write calls, failed ones included, and the fixture's machine reset gives each test its
// own files and log. Within a test the order matters, since later calls see the file, log and code
// page that earlier ones left.
class Ini : public MachineTest {};

// Shared by ReadingRules and Integers, so a changed line can alter results in both. The last
// section repeats [Gen] in another letter case, and its one line ends in a bare newline.
const char* kScript =
    "; setup script\r\n"
    "[Gen]\r\n"
    "AppName = My App  \r\n"
    "  DefDir=C:\\Apps\\Mine\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Num=42abc\r\n"
    "Neg=-3\r\n"
    "Big=4294967295\r\n"
    "Text=abc\r\n"
    "[ File ]\r\n"
    "0=one.txt\r\n"
    "AppName=second section\r\n"
    "[gen]\r\n"
    "Late=from a later copy\n";

// Names match without regard to letter case or outer blanks. One matching pair of quotes, double
// or single, is stripped and protects the blanks inside it; a lone opening quote stays. An empty
// value is still a value, so "Empty" gives "" and not "dflt", while a default loses its trailing
// blanks and a null one reads as "".
TEST_F(Ini, ReadingRules) {
  WriteBytes("C:\\s.ini", kScript);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* want;
  } cases[] = {
      {"Gen", "AppName", "", "My App"},
      {"GEN", "appname", "", "My App"},
      {" Gen ", " AppName ", "", "My App"},
      {"Gen", "DefDir", "", "C:\\Apps\\Mine"},
      {"Gen", "Quoted", "", "  padded  "},
      {"Gen", "Single", "", "x"},
      {"Gen", "Half", "", "\"open"},
      {"Gen", "Empty", "dflt", ""},
      {"Gen", "Missing", "dflt", "dflt"},
      {"Gen", "Missing", "trail  ", "trail"},
      {"Gen", "Missing", nullptr, ""},
      {"Nope", "AppName", "d", "d"},
      {"file", "0", "", "one.txt"},
      {"File", "AppName", "", "second section"},
      {"Gen", "Late", "", ""},  // a second section of the same name is not read
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    char buf[64];
    Sentinel(buf);
    DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, sizeof buf, "C:\\s.ini");
    EXPECT_STREQ(buf, c.want) << "case " << i;
    // The result counts characters without the terminator, so "My App" gives 6.
    EXPECT_EQ(n, std::string(c.want).size()) << "case " << i;
  }
}

TEST_F(Ini, ValueCutToTheBufferLessOne) {
  WriteBytes("C:\\s.ini", "[a]\r\nk=" + std::string(500, 'v') + "\r\n");
  // Larger than the 400 passed as its size, so that a write past the stated end lands on a
  // sentinel and shows.
  char buf[410];
  Sentinel(buf);
  DWORD n = GetPrivateProfileStringA("a", "k", "", buf, 400, "C:\\s.ini");
  // Of the 500 characters 399 fit, the terminator takes index 399, and index 400 must still hold
  // the sentinel.
  EXPECT_EQ(n, 399u);
  EXPECT_EQ(std::string(buf), std::string(399, 'v'));
  EXPECT_EQ(buf[400], '#');
  Sentinel(buf);
  // A default is cut by the same rule: size 5 leaves room for "defa" and the terminator.
  EXPECT_EQ(GetPrivateProfileStringA("a", "missing", "defaultvalue", buf, 5, "C:\\s.ini"), 4u);
  EXPECT_STREQ(buf, "defa");
}

// Neither the folder nor the file exists, yet both calls answer as if just the key were missing.
TEST_F(Ini, MissingFileGivesTheDefault) {
  char buf[16];
  Sentinel(buf);
  EXPECT_EQ(GetPrivateProfileStringA("a", "b", "def", buf, sizeof buf, "C:\\none\\x.ini"), 3u);
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(GetPrivateProfileIntA("a", "b", 7, "C:\\none\\x.ini"), 7u);
}

// A present value without leading digits reads as 0, not as the default: "Text" gives 0 although 5
// was offered. The default comes back for a missing key and for an empty value. -3 returns wrapped
// to unsigned, 4294967293.
TEST_F(Ini, Integers) {
  WriteBytes("C:\\s.ini", kScript);
  struct Case {
    const char* key;
    INT def;
    UINT want;
  } cases[] = {
      {"Num", 5, 42u}, {"Neg", 5, (UINT)-3}, {"Big", 5, 4294967295u}, {"Text", 5, 0u},
      {"Empty", 5, 5u}, {"Missing", 9, 9u}, {"AppName", 1, 0u},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(GetPrivateProfileIntA("gen", cases[i].key, cases[i].def, "C:\\s.ini"), cases[i].want) << "case " << i;
}

// Each value as Wine 8's GetPrivateProfileIntA read it (probed with a small MinGW program).
TEST_F(Ini, IntegersReadAsWineReadsThem) {
  // Prefixes count in lower case alone, so "0X1f" stops after its 0, and a leading zero does not
  // mean octal: "010" is 10. Reading ends at the first character that is no digit of the base.
  // Overflow keeps the low 32 bits: 99999999999 less 23 times 4294967296 is 1215752191. The
  // literal "\x0b" "7" is split because the escape would otherwise take in the 7.
  struct Case {
    const char* value;
    UINT want;
  } cases[] = {
      {"0x10", 16u},          {"0x0010", 16u},         {"0xA", 10u},
      {"0X1f", 0u},           {"0b11", 3u},            {"0B101", 0u},
      {"0b12", 1u},           {"0o17", 15u},           {"0o8", 0u},
      {"010", 10u},           {"00x10", 0u},           {"0x", 0u},
      {"0x1g", 1u},           {"-5", (UINT)-5},        {"+5", 5u},
      {"-0x10", (UINT)-16},   {"+0x10", 16u},          {"0x-5", 0u},
      {"--5", 0u},            {"- 5", 0u},             {"12abc", 12u},
      {"1e3", 1u},            {"12 34", 12u},          {"\"12\"", 12u},
      {"4294967295", 4294967295u}, {"4294967296", 0u}, {"99999999999", 1215752191u},
      {"-4294967295", 1u},    {"-2147483649", 2147483647u}, {"0xFFFFFFFF", 4294967295u},
      {"0x100000000", 0u},    {"0x1FFFFFFFF", 4294967295u}, {"\x0b" "7", 7u},
      // The value is cut to 29 characters before it is read.
      {"0b0000000000000000000000000000000011", 0u}, {"000000000000000000000000000017", 1u},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    WriteBytes("C:\\n.ini", std::string("[N]\r\nk=") + cases[i].value + "\r\n");
    // The default 77 is no case's expected value, so a wanted 0 must come from reading the text.
    EXPECT_EQ(GetPrivateProfileIntA("N", "k", 77, "C:\\n.ini"), cases[i].want)
        << "case " << i << " (" << cases[i].value << ")";
  }
}

// Wine skips one UTF-8 byte-order mark at the start; a second one is part of the first line.
TEST_F(Ini, ByteOrderMarkIsSkippedOnce) {
  char buf[16];
  WriteBytes("C:\\b.ini", "\xEF\xBB\xBF[Gen]\r\nAppName=Bom\r\n[File]\r\nNum=2\r\n");
  GetPrivateProfileStringA("Gen", "AppName", "", buf, sizeof buf, "C:\\b.ini");
  EXPECT_STREQ(buf, "Bom");
  // A section further down is found too; the default 0 would show that it was not.
  EXPECT_EQ(GetPrivateProfileIntA("File", "Num", 0, "C:\\b.ini"), 2u);
  WriteBytes("C:\\b.ini", "\xEF\xBB\xBF\xEF\xBB\xBF[Gen]\r\nAppName=Two\r\n");
  // The buffer still holds "Bom" from the first half, so "none" proves that this call wrote the
  // default. With the second mark in front, the first line is no section header and [Gen] is not
  // found.
  GetPrivateProfileStringA("Gen", "AppName", "none", buf, sizeof buf, "C:\\b.ini");
  EXPECT_STREQ(buf, "none");
}

// A repeated section: only the first is read; a repeated key: its first line.
TEST_F(Ini, FirstSectionAndFirstKeyOfAName) {
  char buf[16];
  WriteBytes("C:\\r.ini",
             "[Gen]\r\nAppName=First\r\nAppName=Second\r\n[File]\r\nNum=1\r\n"
             "[Gen]\r\nUninstall=u.exe\r\nAppName=Third\r\n");
  GetPrivateProfileStringA("Gen", "AppName", "", buf, sizeof buf, "C:\\r.ini");
  EXPECT_STREQ(buf, "First");
  // "Uninstall" stands in the second [Gen] alone, so the search must end with the first one and
  // fall back to the default.
  GetPrivateProfileStringA("Gen", "Uninstall", "none", buf, sizeof buf, "C:\\r.ini");
  EXPECT_STREQ(buf, "none");
}

// A new section goes to the end of the file, but a new key goes to the end of its own section:
// "Num" lands before [File]. The header keeps the spelling it was created with, although the last
// call says "regfile".
TEST_F(Ini, WritesCreateTheFileAndTheSection) {
  EXPECT_TRUE(WritePrivateProfileStringA("RegFile", "AppName", "My App", "C:\\log.ini"));
  EXPECT_EQ(ReadBytes("C:\\log.ini").value_or(""), "[RegFile]\r\nAppName=My App\r\n");
  EXPECT_TRUE(WritePrivateProfileStringA("File", "0", "a.txt", "C:\\log.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("regfile", "Num", "1", "C:\\log.ini"));
  EXPECT_EQ(ReadBytes("C:\\log.ini").value_or(""),
            "[RegFile]\r\nAppName=My App\r\nNum=1\r\n[File]\r\n0=a.txt\r\n");
  // Asserted before the indexing below, which would run past the end of a shorter log.
  ASSERT_EQ(IniWrites().size(), 3u);
  // The log keeps the caller's spelling, unlike the file, where the header is still [RegFile].
  EXPECT_EQ(IniWrites()[2].section.value_or(""), "regfile");
  EXPECT_EQ(IniWrites()[2].value.value_or(""), "1");
  EXPECT_TRUE(IniWrites()[2].ok);
}

TEST_F(Ini, WritesReplaceOneLineAndKeepEveryOther) {
  // Mixes line endings, inner blanks and a last line without an end, so that a rewrite which
  // normalises the file would show.
  std::string before =
      "; comment stays\r\n"
      "[Gen]\r\n"
      "  AppName = Old  \r\n"
      "other = kept   exactly\n"
      "\r\n"
      "[Next]\r\n"
      "x=1";
  WriteBytes("C:\\log.ini", before);
  // The replaced line keeps the key's spelling from the file but loses the blanks around key and
  // value.
  EXPECT_TRUE(WritePrivateProfileStringA("GEN", "appname", "New", "C:\\log.ini"));
  // The new key goes after the section's last filled line, ahead of the blank line that parts it
  // from [Next].
  EXPECT_TRUE(WritePrivateProfileStringA("Gen", "Added", "v", "C:\\log.ini"));
  // "x=1" has no line end, so one must be added first; otherwise the file would end in "x=1y=2".
  EXPECT_TRUE(WritePrivateProfileStringA("Next", "y", "2", "C:\\log.ini"));
  EXPECT_EQ(ReadBytes("C:\\log.ini").value_or(""),
            "; comment stays\r\n"
            "[Gen]\r\n"
            "AppName=New\r\n"
            "other = kept   exactly\n"
            "Added=v\r\n"
            "\r\n"
            "[Next]\r\n"
            "x=1\r\n"
            "y=2\r\n");
  char buf[16];
  GetPrivateProfileStringA("gen", "APPNAME", "", buf, sizeof buf, "C:\\log.ini");
  EXPECT_STREQ(buf, "New");
}

TEST_F(Ini, RemovingKeysAndSections) {
  WriteBytes("C:\\log.ini", "[A]\r\nk=1\r\nj=2\r\n[B]\r\nz=3\r\n");
  // A null value removes the key's line and leaves the rest of the section.
  EXPECT_TRUE(WritePrivateProfileStringA("a", "K", nullptr, "C:\\log.ini"));
  // A null key removes the section whole, header included.
  EXPECT_TRUE(WritePrivateProfileStringA("b", nullptr, nullptr, "C:\\log.ini"));
  EXPECT_EQ(ReadBytes("C:\\log.ini").value_or(""), "[A]\r\nj=2\r\n");
}

TEST_F(Ini, WritesFollowTheMachinesRules) {
  // The missing folder is not created for the file; the write fails instead.
  EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\missing\\log.ini"));
  WriteBytes("C:\\ro.ini", "[a]\r\nb=old\r\n");
  SetReadOnly("C:\\ro.ini");
  EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\ro.ini"));
  FailFileCreate("C:\\blocked.ini");
  EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\blocked.ini"));
  // A failed creation must leave no empty file behind.
  EXPECT_FALSE(Exists("C:\\blocked.ini"));
  // A bare name lies in the Windows folder.
  EXPECT_TRUE(WritePrivateProfileStringA("a", "b", "c", "bare.ini"));
  EXPECT_TRUE(IsFile("C:\\WINDOWS\\bare.ini"));
  // Refused writes are logged as well: three failures at 0 to 2, then the bare name's success at
  // 3.
  ASSERT_EQ(IniWrites().size(), 4u);
  EXPECT_FALSE(IniWrites()[0].ok);
  EXPECT_TRUE(IniWrites()[3].ok);
}

// A scan byte by byte would end the section name at 0x5D and split the key at 0x3D, leaving "k"
// and half a character. The value holds 0x5C, the backslash byte, as a second byte too.
TEST_F(Ini, DoubleByteNamesAndValuesKeepTheirBytes) {
  SetCodePage(932);
  // 0x95 0x5D is one character whose second byte is ']'; 0x83 0x3D one whose second is '='.
  std::string section = "\x95\x5D", key = "k\x83\x3D", value = "C:\\\x95\x5C\\x";
  EXPECT_TRUE(WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), "C:\\d.ini"));
  EXPECT_EQ(ReadBytes("C:\\d.ini").value_or(""), "[" + section + "]\r\n" + key + "=" + value + "\r\n");
  char buf[32];
  Sentinel(buf);
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf, sizeof buf, "C:\\d.ini");
  EXPECT_EQ(std::string(buf), value);
}

TEST_F(Ini, EnumeratesSectionsAndKeys) {
  WriteBytes("C:\\s.ini", "[A]\r\nk=1\r\nj=2\r\n[B]\r\n");
  char buf[32];
  Sentinel(buf);
  DWORD n = GetPrivateProfileStringA("a", nullptr, "", buf, sizeof buf, "C:\\s.ini");
  EXPECT_EQ(n, 4u);
  // Each name has its own terminator and one more closes the list. The count of 4 covers k, j and
  // their terminators but not the closing zero; the sentinel after it shows that nothing more was
  // written.
  EXPECT_EQ(std::string(buf, 6), std::string("k\0j\0\0#", 6));
  // A null section lists the section names in the same form, including [B], which has no keys.
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "C:\\s.ini");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 5), std::string("A\0B\0\0", 5));
}

}  // namespace
