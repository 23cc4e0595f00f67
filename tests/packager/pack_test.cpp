// The packager library: INI rules, the script checks in one table, the layout
// of a packed installer read independently, list and unpack, damaged installers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <format/integrity.h>
#include <test_pe/pe_image.h>

#include "files.h"
#include "ravelpod/crc32.h"
#include "ravelpod/ini.h"
#include "ravelpod/init.h"
#include "ravelpod/pack.h"
#include "scratch_dir.h"
#include "szdd/szdd.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ravelpod::IniFile;

// Goes through std::string and copies each char into a uint8_t, so a byte of 0x80 or more compares
// and shifts as 128 to 255 rather than as a negative char.
Bytes ReadFile(const std::string& path) {
  std::string s = Slurp(path);
  return Bytes(s.begin(), s.end());
}

// Only the top byte needs the cast: the others are promoted to int and stay in range after their
// shifts, but a top byte of 0x80 or more shifted by 24 would reach the sign bit of an int. The
// bytes 14 00 00 80 read as 0x80000014.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Puts a CR before every LF without looking at what stands before it, so the argument must have
// bare LF line ends: text that already holds CR LF would come out as CR CR LF.
std::string Crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A fresh folder holding a stub and the files of a package.
class PackageDir : public ScratchDir {
 protected:
  // ScratchDir::SetUp has to run first, since the stub's path is built on dir_.
  void SetUp() override {
    ScratchDir::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to ask
    // and stop by itself; otherwise it would go on to write the stub without a working folder.
    if (HasFatalFailure()) return;
    stub_ = dir_ + "/stub.exe";
    // The stub is 2 + 998 = 1000 bytes. Other tests count on that number: the size check adds 1000
    // to its total, and the padding test expects the members to start at 1000 plus the record.
    // Change them together.
    WriteFile(stub_, "MZ" + std::string(998, 'S'));
  }
  // Returns the path of what it wrote, so that a call can stand as an argument, as in
  // truncate(Put(...).c_str(), ...). The tests also call it again with the same name to replace
  // setup.ini between cases.
  std::string Put(const std::string& name, const std::string& content) {
    WriteFile(Path(name), content);
    return Path(name);
  }

  std::string stub_;
};

TEST(Ini, ReadsAsTheProfileFunctionsDo) {
  // The text mixes what a reader could get wrong: a byte-order mark, a key before any section,
  // blanks around names and values, quotes that pair and one that does not, a key given twice, and
  // [gen] as a second section that differs from [ Gen ] only in case and blanks.
  IniFile ini = IniFile::Parse(Crlf(
      "\xEF\xBB\xBFkey=before any section\n"
      "[ Gen ]\n"
      "  AppName  =  My App  \n"
      "Quoted=\"  spaced  \"\n"
      "Single='x'\n"
      "Half=\"open\n"
      "no equals sign here\n"
      "Empty=\n"
      "[FILE]\n"
      "num=+3\n"
      "neg=-1\n"
      "junk=12abc\n"
      "hex=0x10\n"
      "num=7\n"
      "[gen]\n"
      "AppName=second section\n"
      "Disp=from the second\n"));
  // For a key that is not found, value is what v must still hold after Find. Since v starts empty
  // in each round, those rows also show that a failed Find puts no text into it.
  struct {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"gen", "appname", true, "My App"},
      {"GEN", "APPNAME", true, "My App"},
      {" Gen ", " AppName ", true, "My App"},
      {"Gen", "Quoted", true, "  spaced  "},
      {"Gen", "Single", true, "x"},
      {"Gen", "Half", true, "\"open"},
      {"Gen", "Empty", true, ""},
      {"Gen", "Disp", false, ""},  // only the first section of a name is read
      {"Gen", "no equals sign here", false, ""},
      {"Gen", "key", false, ""},
      {"Sys", "Num", false, ""},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k);
    std::string v;
    EXPECT_EQ(ini.Find(cases[k].section, cases[k].key, &v), cases[k].found);
    EXPECT_EQ(v, cases[k].value);
  }
  // The numbers follow the profile functions: the first num, +3, wins over the later 7; -1 wraps
  // to 0xFFFFFFFF in the unsigned result; 12abc stops at the first character that is no digit and
  // gives 12; 0x10 is read as hexadecimal, so 16.
  EXPECT_EQ(ini.GetInt("file", "NUM"), 3u);
  EXPECT_EQ(ini.GetInt("File", "neg"), 0xFFFFFFFFu);
  EXPECT_EQ(ini.GetInt("File", "junk"), 12u);
  EXPECT_EQ(ini.GetInt("File", "hex"), 16u);
  EXPECT_TRUE(ini.byte_order_mark());
  EXPECT_EQ(ini.GetInt("File", "absent", 7), 7u);
  // A value is cut at 399 characters on reading: 500 go in and 399 come back. The pack check on
  // Disp further down refuses a 400-character value for the same bound.
  EXPECT_EQ(IniFile::Parse("[a]\nk=" + std::string(500, 'v')).GetString("a", "k").size(), 399u);
}

// One row per check: a script (with the files "a.txt", "b.dll", "Un.exe"
// present), whether packing fails, and the text the message holds.
TEST_F(PackageDir, ChecksReportSectionKeyAndFile) {
  // These three files stay for the whole table, while setup.ini and out.exe are written anew for
  // each case. A row that names another file therefore tests a missing one.
  Put("a.txt", "alpha");
  Put("b.dll", "beta");
  Put("Un.exe", "uninstaller");
  const std::string gen = "[Gen]\nAppName=App\nDefDir=C:\\App\n";
  // One character past the limit of 259. The check on the name has to report it before any file is
  // looked for, as no file of that name is made.
  const std::string longname(260, 'n');
  // A script of `total` bytes once written with CR LF, starting with a byte-order mark or not.
  auto sized = [&](size_t total, const std::string& mark) {
    // The + 3 stands for the CRs that Crlf adds to gen's three lines. gen is 32 bytes, 35 once
    // converted, so a total of 1048579 with the 3-byte mark gets 1048579 - 3 - 35 - 1 = 1048540
    // x's. Without its mark that script is 1048576 bytes, exactly the bound. If gen gains a line,
    // the 3 must follow.
    return mark + gen + ";" + std::string(total - mark.size() - (gen.size() + 3) - 1, 'x');
  };
  // The lengths in the rows sit right at the limits. "C:\" with 251 d's is 254 characters, and
  // "\a.txt" makes it 260, one over 259. The quiet command adds up as 11 for the quoted C:\Un.exe,
  // 1 blank, 1 quote, 203 for the folder, 1 backslash, 180 for the name, 4 for .ini, 1 quote and 3
  // for the blank and /S: 405, over 399.
  struct {
    std::string script;
    // True when Pack must return an error. In the other rows Pack must succeed, and the message is
    // then looked for among the warnings and notes.
    bool fails;
    std::string message;
  } cases[] = {
      {gen + "[File]\nNum=1\n0=missing.txt\n", true,
       "setup.ini: [File] 0 \"missing.txt\": no such file in " + dir_},
      {gen + "[Sys]\nNum=1\n0=gone.dll\n", true, "setup.ini: [Sys] 0 \"gone.dll\": no such file"},
      {"[Gen]\nAppName=Un\nDefDir=C:\\App\nUninstall=NoSuch.exe\n", true,
       "setup.ini: [Gen] Uninstall \"NoSuch.exe\": no such file"},
      {"[Gen]\nAppName=\nDefDir=C:\\App\n", true, "setup.ini: [Gen] AppName: empty"},
      {"[Gen]\nDefDir=C:\\App\n", true, "setup.ini: [Gen] AppName: empty"},
      {gen + "[File]\nNum=2\n0=a.txt\n", true, "setup.ini: [File] 1: empty file name, though the entry is below Num"},
      {gen + "[File]\nNum=1\n0=sub\\a.txt\n", true, "setup.ini: [File] 0 \"sub\\a.txt\": contains a path separator"},
      {gen + "[Sys]\nNum=1\n0=../b.dll\n", true, "setup.ini: [Sys] 0 \"../b.dll\": contains a path separator"},
      {gen + "[File]\nNum=1\n0=a?.txt\n", true,
       "setup.ini: [File] 0 \"a?.txt\": contains '?', which Windows does not allow in file names"},
      {gen + "[File]\nNum=1\n0=a:b\n", true, "contains ':', which Windows does not allow"},
      {gen + "[File]\nNum=1\n0=a.txt.\n", true, "ends with a dot or a blank"},
      {gen + "[File]\nNum=1\n0=CON.txt\n", true, "[File] 0 \"CON.txt\": is a device name that Windows reserves"},
      {gen + "[File]\nNum=1\n0=CONIN$\n", true, "[File] 0 \"CONIN$\": is a device name"},
      {gen + "[File]\nNum=1\n0=conout$.log\n", true, "[File] 0 \"conout$.log\": is a device name"},
      {gen + "[Sys]\nNum=1\n0=Clock$.dll\n", true, "[Sys] 0 \"Clock$.dll\": is a device name"},
      {gen + "[File]\nNum=1\n0=COM0.txt\n", true, "[File] 0 \"COM0.txt\": is a device name"},
      {gen + "[File]\nNum=1\n0=lpt\xB9\n", true, "[File] 0 \"lpt\xB9\": is a device name"},
      {gen + "[File]\nNum=1\n0=a\x1B]0;t\x07.txt\n", true,
       "[File] 0 \"a\\x1B]0;t\\x07.txt\": contains a control character"},
      {"; " + std::string(1 << 20, 'x') + "\n" + gen, true, " bytes, over the 1048576 that an installer's script may have"},
      // The bound is on the script that the installer gets, without the mark.
      {sized((1 << 20) + 3, "\xEF\xBB\xBF"), false, "setup.ini: starts with a UTF-8 byte-order mark"},
      {sized((1 << 20) + 4, "\xEF\xBB\xBF"), true, "setup.ini: a setup script of 1048580 bytes, over the 1048576"},
      {sized((1 << 20) + 1, ""), true, "setup.ini: a setup script of 1048577 bytes, over the 1048576"},
      {gen + "[File]\nNum=1\n0=a.txt\n[ShortCut]\n0=LPT0\n", true, "[ShortCut] 0 \"LPT0\": is a device name"},
      {gen + "Uninstall=..\n", true, "[Gen] Uninstall \"..\": ends with a dot"},
      {gen + "[File]\nNum=1\n0=" + longname + "\n", true, "[File] 0 \"" + longname + "\": name of 260 characters, over 259"},
      {"[Gen]\nAppName=" + std::string(300, 'A') + "\nDefDir=C:\\App\n", true,
       "[Gen] AppName: name of 300 characters, over 259"},
      {"[Gen]\nAppName=App\nDefDir=C:\\App\nDisp=" + std::string(400, 'D') + "\n", true,
       "[Gen] Disp: value of 400 characters, over the 399 the installer reads"},
      {"[Gen]\nAppName=App\nDefDir=C:\\" + std::string(251, 'd') + "\n[File]\nNum=1\n0=a.txt\n", true,
       "[File] 0 \"a.txt\": the path C:\\" + std::string(251, 'd') + "\\a.txt is 260 characters, over 259"},
      // The quiet command, at its shortest: "C:\Un.exe" "<folder>\<AppName>.ini" /S.
      {"[Gen]\nAppName=" + std::string(180, 'A') + "\nDefDir=C:\\" + std::string(200, 'd') + "\nUninstall=Un.exe\n", true,
       "[Gen] Uninstall \"Un.exe\": the quiet uninstall command \"C:\\Un.exe\" \"C:\\" + std::string(200, 'd') + "\\" +
           std::string(180, 'A') + ".ini\" /S is 405 characters even with the Windows folder at its shortest, over 399"},
      {"[Gen]\nAppName=App\nDefDir=Program Files\\App\n", true,
       "setup.ini: [Gen] DefDir \"Program Files\\App\": not a full path with a drive letter"},
      {"[Gen]\nAppName=App\n", true, "setup.ini: [Gen] DefDir \"\": not a full path"},
      {"[Gen]\nAppName=App\nDefDir=C:\\A|B\n", true, "[Gen] DefDir \"C:\\A|B\": contains '|'"},
      {gen + "[File]\nNum=many\n", true,
       "setup.ini: [File] Num \"many\": not plain decimal digits; the installer would read it as 0"},
      {gen + "[File]\nNum=-1\n", true, "[File] Num \"-1\": not plain decimal digits; the installer would read it as 4294967295"},
      {gen + "[Sys]\nNum=0x1\n0=b.dll\n[File]\nNum=1\n0=a.txt\n", true,
       "[Sys] Num \"0x1\": not plain decimal digits; the installer would read it as 1"},
      {gen + "[File]\nNum=0b11\n", true, "[File] Num \"0b11\": not plain decimal digits; the installer would read it as 3"},
      {gen + "[File]\nNum=\n", true, "[File] Num \"\": not plain decimal digits; the installer would read it as 0"},
      {gen + "[Sys]\nNum=1 ; one\n0=b.dll\n", true,
       "setup.ini: [Sys] Num \"1 ; one\": not plain decimal digits; the installer would read it as 1"},
      {gen + "[File]\nNum=1\n0=a.txt\n[gen]\nUninstall=Un.exe\n", true,
       "setup.ini: [gen]: line 7 repeats the section of line 1; the installer reads only the first"},
      {gen + "[File]\nNum=1\n0=a.txt\n0=b.dll\n", true,
       "setup.ini: [File] 0: line 7 repeats the key of line 6; the installer reads only the first"},
      {gen + "appname=Again\n", true,
       "setup.ini: [Gen] appname: line 4 repeats the key of line 2; the installer reads only the first"},
      {gen + "[File]\nNum=1\n0=a.txt\n[ShortCut]\n0=A/B\n", true, "[ShortCut] 0 \"A/B\": contains a path separator"},
      {"[Gen]\nAppName=A\\B\nDefDir=C:\\App\nUninstall=Un.exe\n", true,
       "[Gen] AppName \"A\\B\": contains a path separator; with an uninstaller"},
      {"[Gen]\nAppName=\\\nDefDir=C:\\App\nUninstall=Un.exe\n", true,
       "[Gen] AppName \"\\\": contains a path separator; with an uninstaller"},
      {"[Gen]\nAppName=Con\nDefDir=C:\\App\nUninstall=Un.exe\n", true,
       "[Gen] AppName \"Con\": is a device name that Windows reserves; with an uninstaller"},
      {"[Gen]\nAppName=..\nDefDir=C:\\App\nUninstall=Un.exe\n", true,
       "[Gen] AppName \"..\": ends with a dot or a blank, which Windows drops; with an uninstaller"},
      {gen + "Version=1.0\t\x01\n", true, "[Gen] Version \"1.0\\x09\\x01\": not printable text"},
      {gen + "Version=v\xe9\n", true, "[Gen] Version \"v\xe9\": not printable text"},
      {gen + "Uninstall=Un.exe\nIcon=b.dll\n[Sys]\nNum=1\n0=b.dll\n[File]\nNum=1\n0=a.txt\n", true,
       "[Gen] Icon \"b.dll\": names no [File] entry"},
      {gen + "Uninstall=Un.exe\nIcon=a.txt\n", true, "[Gen] Icon \"a.txt\": names no [File] entry"},
      // Warnings: the pack goes ahead.
      {gen + "Publisher=Tarnwick\n", false,
       "[Gen] Publisher: only the uninstall entry reads it, and without Uninstall there is none"},
      {gen + "[File]\nNum=1\n0=a.txt\n[ShortCut]\n0=A\n1=Beyond\n", false,
       "setup.ini: [ShortCut] 1: not below the [File] Num of 1, so never read"},
      {gen + "[File]\nNum=2\n0=a.txt\n1=A.TXT\n", true,
       "setup.ini: [File] 1 \"A.TXT\": differs only in letter case from [File] 0, and Windows takes the two for one"},
      {gen + "[Sys]\nNum=2\n0=b.dll\n1=B.Dll\n", true, "[Sys] 1 \"B.Dll\": differs only in letter case from [Sys] 0"},
      {gen + "[File]\nNum=1\n0=SETUP.INI\n", false,
       "setup.ini: [File] 0 \"SETUP.INI\": unpack writes the setup script as setup.ini, so it cannot unpack"},
      {gen + "[File]\nNum=1\n0=a.txt\n01=b.dll\n", false,
       "setup.ini: [File] 01: key written with a leading zero is never read"},
      {gen + "[ShortCut]\n00=x\n", false, "setup.ini: [ShortCut] 00: key written with a leading zero"},
      {gen + "[Sys]\n0=b.dll\n", false, "setup.ini: [Sys]: has entries but no Num"},
      {"\xEF\xBB\xBF; script\n" + gen, false, "setup.ini: starts with a UTF-8 byte-order mark, which is left out"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].message);
    // The script is converted here, so the rows can be written with plain LF, and the line numbers
    // in the expected messages count the same either way.
    std::string script = Put("setup.ini", Crlf(cases[k].script));
    std::string out = Path("out.exe");
    // Pack gets a destination that already holds something. A refused pack must leave these bytes
    // as they are, which is compared at the end of the round.
    WriteFile(out, "previous installer");
    std::vector<ravelpod::Issue> issues;
    // from_dir stays unset, so the names in the script are looked up in the script's own folder;
    // the "no such file in" row names dir_ for that reason.
    ravelpod::PackOptions o;
    o.script = script;
    o.stub = stub_;
    o.output = out;
    std::string err = ravelpod::Pack(o, &issues);
    EXPECT_EQ(!err.empty(), cases[k].fails) << err;
    // The expected text may be in any of the issues, as one script can raise several. Each issue
    // that holds it must also have the right weight: an error where the pack fails, a warning or a
    // note where it goes ahead. A check that turned from a warning into an error would be caught
    // here even with its text unchanged.
    bool found = false;
    for (const ravelpod::Issue& i : issues) {
      if (i.text.find(cases[k].message) != std::string::npos) {
        found = true;
        EXPECT_EQ(i.warning || i.note, !cases[k].fails) << i.text;
      }
    }
    EXPECT_TRUE(found) << "issues: " << (issues.empty() ? "none" : issues[0].text) << "\n" << err;
    if (cases[k].fails) {
      EXPECT_EQ(Slurp(out), "previous installer");
    }
  }
}

TEST_F(PackageDir, ATotalOver2GiBIsRefusedBeforeAnythingIsRead) {
  // Sparse files: nothing of them is ever read.
  ASSERT_EQ(truncate(Put("huge.bin", "").c_str(), 0x7FFFFC00), 0);
  // huge.bin is 2147482624 bytes, 1024 short of 2 GiB, so its size alone is under the limit. The
  // 4096 bytes of more.bin take the two to 2147486720, which is 3072 over. It is thus the sum that
  // has to be checked, and the message has to pick out the larger file.
  ASSERT_EQ(truncate(Put("more.bin", "").c_str(), 0x1000), 0);
  std::string script =
      Put("setup.ini", Crlf("[Gen]\nAppName=A\nDefDir=C:\\A\n[File]\nNum=2\n0=huge.bin\n1=more.bin\n"));
  std::string err = ravelpod::PackInstaller(stub_, script, "", Path("big.exe"));
  // Three members for two files: the setup script is packed as a member as well.
  EXPECT_NE(err.find("setup.ini: the stub and the 3 members total"), std::string::npos) << err;
  EXPECT_NE(err.find("over the 2 GiB that an installer can hold; the largest is File 0 \"huge.bin\""),
            std::string::npos)
      << err;
  EXPECT_FALSE(Exists(Path("big.exe")));
}

// The size check before packing counts all that the file will hold: the stub, the integrity
// record, each member at its size and an SZDD header, the padding to 8 bytes and the trailer.
// The largest that passes is 0x7FFFFFF8 bytes; one byte more pads to 2 GiB.
TEST_F(PackageDir, TheSizeCheckCountsAllThatTheInstallerHolds) {
  std::string script = Put("setup.ini", Crlf("[Gen]\nAppName=A\nDefDir=C:\\A\n[File]\nNum=1\n0=huge.bin\n"));
  std::string huge = Put("huge.bin", "");
  // The stub, the record of two CRCs, the script, two headers and the trailer of two sizes.
  const uint64_t rest = 1000 + 20 + ReadFile(script).size() + 2 * 14 + 16;
  // With this 58-byte script, rest is 1000 + 20 + 58 + 28 + 16 = 1122, so the first size is
  // 2147483640 - 1122 = 2147482518. The total is then 2147483640, already a multiple of 8. One
  // byte more gives 2147483641, which padding takes to 2147483648, the 2 GiB that is refused.
  struct {
    uint64_t size;
    const char* issue;  // "" when the check passes
  } cases[] = {
      {0x7FFFFFF8 - rest, ""},
      {0x7FFFFFF8 - rest + 1, "setup.ini: the stub and the 2 members total 2147483648 bytes (2.00 GiB), over the 2 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "huge.bin of " << c.size << " bytes");
    // Sparse: nothing of it is read.
    ASSERT_EQ(truncate(huge.c_str(), off_t(c.size)), 0);
    // No output is named, since CheckPack stops at the plan. That is what lets this test reach the
    // very edge of 2 GiB without writing an installer of that size.
    ravelpod::PackOptions o;
    o.script = script;
    o.stub = stub_;
    ravelpod::Plan plan = ravelpod::CheckPack(o);
    EXPECT_EQ(plan.ok(), *c.issue == 0) << plan.ErrorText();
    if (*c.issue) EXPECT_NE(plan.ErrorText().find(c.issue), std::string::npos) << plan.ErrorText();
  }
}

TEST_F(PackageDir, AFileIsFoundRegardlessOfLetterCaseUnlessAmbiguous) {
  Put("ReadMe.TXT", "text");
  std::string script = Put("setup.ini", Crlf("[Gen]\nAppName=A\nDefDir=C:\\A\n[File]\nNum=1\n0=readme.txt\n"));
  ravelpod::Plan plan = ravelpod::PlanPackage(script);
  ASSERT_TRUE(plan.ok()) << plan.ErrorText();
  // Member 0 is the script and this package has no uninstaller, so File 0 is member 1. The source
  // must be the name as it stands on disk, not as the script spells it.
  EXPECT_EQ(plan.members[1].source, Path("ReadMe.TXT"));
  // This makes a second file only where the file system tells letter case apart. Neither of the
  // two is spelled exactly readme.txt, so there is no exact match to prefer and the plan must
  // report the doubt.
  Put("README.txt", "other");
  plan = ravelpod::PlanPackage(script);
  EXPECT_NE(plan.ErrorText().find("matches several files"), std::string::npos) << plan.ErrorText();
}

// The kit's uninstaller stands in only for its own name, only when the folder has no
// file of that name in any letter case, and pack says so.
TEST_F(PackageDir, TheKitsUninstallerIsTakenWhenTheFolderLacksIt) {
  std::string kit = Put("kit-uninstaller.exe", "MZ kit");
  ASSERT_EQ(mkdir(Path("app").c_str(), 0755), 0);
  // The first two rows vary the case of the name in the script, the next two the case of the file
  // in the folder. The last asks for another name, for which the kit must not stand in.
  const struct {
    const char* uninstall;
    const char* own;  // a file of the package's own, or nullptr
    std::string source;  // what is packed; "" for an error
  } cases[] = {
      {"RavelUninstall.exe", nullptr, kit},
      {"raveluninstall.EXE", nullptr, kit},
      {"RavelUninstall.exe", "RavelUninstall.exe", Path("app/RavelUninstall.exe")},
      {"RavelUninstall.exe", "RAVELUNINSTALL.EXE", Path("app/RAVELUNINSTALL.EXE")},
      {"Other.exe", nullptr, ""},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].uninstall);
    // Clears what the last case left, or its own uninstaller would be found in this one. The
    // pattern takes setup.ini too, as any name with a dot; it is written again just below.
    std::system(("rm -f " + Path("app/*.*")).c_str());
    if (cases[k].own) Put(std::string("app/") + cases[k].own, "MZ own");
    std::string script = Put("app/setup.ini", Crlf(std::string("[Gen]\nAppName=A\nDefDir=C:\\A\nUninstall=") +
                                                    cases[k].uninstall + "\n"));
    ravelpod::Plan plan = ravelpod::PlanPackage(script, "", kit);
    // A missing uninstaller still has its place in the plan, with an empty source and an error.
    // Hence the count is 2 in the failing row as well, and members[1] can be read before ok() is
    // looked at.
    ASSERT_EQ(plan.members.size(), 2u);
    EXPECT_EQ(plan.members[1].source, cases[k].source);
    EXPECT_EQ(plan.ok(), !cases[k].source.empty()) << plan.ErrorText();
    bool noted = false;
    for (const ravelpod::Issue& i : plan.issues) noted = noted || i.note;
    // The note must appear exactly when the kit's file is taken: silence would hide the
    // substitution, and a note beside the package's own file would be untrue.
    EXPECT_EQ(noted, cases[k].source == kit);
    if (noted) EXPECT_EQ(plan.issues[0].text, "setup.ini: [Gen] Uninstall \"" + std::string(cases[k].uninstall) +
                                                  "\": none in " + Path("app") + ", so the kit's " + kit + " is packed");
    // Without a kit, the missing uninstaller is an error as before.
    if (cases[k].own == nullptr) EXPECT_FALSE(ravelpod::PlanPackage(script).ok());
  }
  // Anything else of the uninstaller's name, in any letter case, is not a missing file, and
  // the message says what it is.
  std::system(("rm -f " + Path("app/*.*")).c_str());
  std::string script = Put("app/setup.ini", Crlf("[Gen]\nAppName=A\nDefDir=C:\\A\nUninstall=RavelUninstall.exe\n"));
  // Each row makes something at the uninstaller's path that is not a usable file. The makers are
  // system calls that return 0 on success, and the loop asserts that before it plans, so a row
  // cannot pass just because nothing was there.
  const struct {
    const char* what;
    std::function<int(const std::string&)> make;
    const char *before, *after;  // the problem, around the folder
  } things[] = {
      {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0755); }, "is a folder in ", ", not a file"},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }, "is in ", " but is not a regular file"},
      {"a link to a device", [](const std::string& p) { return symlink("/dev/null", p.c_str()); }, "is in ",
       " but is not a regular file"},
      {"a broken link", [](const std::string& p) { return symlink("gone.exe", p.c_str()); },
       "is a symbolic link in ", " whose target is missing"},
  };
  for (const auto& t : things) {
    // The exact name and a differing one go through different searches of the folder. With the
    // second, the message adds the name that was found, as in "is a folder in <app> (as
    // ravelUNINSTALL.exe), not a file".
    for (std::string name : {"RavelUninstall.exe", "ravelUNINSTALL.exe"}) {
      SCOPED_TRACE(std::string(t.what) + " " + name);
      std::string path = Path("app/" + name);
      ASSERT_EQ(t.make(path), 0);
      ravelpod::Plan plan = ravelpod::PlanPackage(script, "", kit);
      std::string as = name == "RavelUninstall.exe" ? "" : " (as " + name + ")";
      // The whole error text is compared, not a part of it, so a second error beside the expected
      // one would fail the test too.
      EXPECT_EQ(plan.ErrorText(), "setup.ini: [Gen] Uninstall \"RavelUninstall.exe\": " + std::string(t.before) +
                                      Path("app") + as + t.after);
      // No note means that the kit's uninstaller was not put in place of the thing found, even
      // though a kit was given.
      for (const ravelpod::Issue& i : plan.issues) EXPECT_FALSE(i.note) << i.text;
      // Each thing must go before the next is made: the same path would make the next call fail,
      // and a leftover in other letter case would be a second match. For the link to /dev/null, rm
      // takes away the link and not what it points to.
      ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
    }
  }
}

// The CRC-32 of zlib and PNG, bit by bit, to check the packager's records against.
uint32_t Crc32(const Bytes& bytes) {
  // Starting from all ones and inverting at the end are part of this CRC. Without the start value,
  // leading zero bytes would not change the result. An empty input gives ~0xFFFFFFFF, which is 0.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    c ^= b;
    // 0u - (c & 1) is a mask without a branch: all ones when the low bit is set, so the polynomial
    // is applied, and zero otherwise. Bits go out at the low end, which is why the polynomial is
    // in its reflected form, 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

TEST(Crc32, MatchesTheCheckValue) {
  const std::string check = "123456789";
  // 0xCBF43926 is the published check value of this CRC for the nine digits. It ties the bitwise
  // function above to the standard before that function is used to judge the packager's records.
  EXPECT_EQ(Crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
  format::Crc32 pieces;
  // Split as 4 + 5 bytes, so the state carried from one Update to the next is tested as well.
  pieces.Update(reinterpret_cast<const uint8_t*>(check.data()), 4);
  pieces.Update(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5);
  EXPECT_EQ(pieces.Value(), 0xCBF43926u);
  EXPECT_EQ(format::Crc32().Value(), 0u);
  // The wide one agrees with it on every length and alignment, in pieces.
  Bytes data(300);
  // 131 is odd, so any 256 bytes in a row here are all different; a step that took bytes in the
  // wrong order would change the result.
  for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 131 + 7);
  // Starts at offsets 0 to 8, which covers every position within an 8-byte word. The lengths run
  // 0, 1, 2, 3, 5, 7, 10, 14 and on, with growing steps, and each range is fed in two halves. For
  // length 1 the first half is empty, so an Update of no bytes is tested too.
  for (size_t from = 0; from < 9; ++from) {
    for (size_t size = 0; from + size <= data.size(); size += 1 + size / 3) {
      SCOPED_TRACE(testing::Message() << "bytes " << from << " to " << from + size);
      format::Crc32 small;
      small.Update(data.data() + from, uint32_t(size));
      format::Crc32Wide wide;
      wide.Update(data.data() + from, size / 2);
      wide.Update(data.data() + from + size / 2, size - size / 2);
      EXPECT_EQ(wide.Value(), small.Value());
      ravelpod::Crc32Fast fast;
      fast.Update(data.data() + from, size / 2);
      fast.Update(data.data() + from + size / 2, size - size / 2);
      EXPECT_EQ(fast.Value(), small.Value());
    }
  }
  // And the fast one on pieces that its steps of 64 bytes do not divide.
  Bytes large(1 << 20);
  uint32_t seed = 3;
  // A linear congruential generator with a fixed seed: the same bytes on every run. The byte is
  // taken from bits 23 to 30, since the low bits of such a generator repeat after short periods.
  for (uint8_t& b : large) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
  format::Crc32 small;
  small.Update(large.data(), uint32_t(large.size()));
  ravelpod::Crc32Fast fast;
  // The pieces are 1, 4, 13, 40, 121, 364 and so on, so they start and end at odd places within
  // the 64-byte steps. In the loop's last part, at must move on by the old piece before piece is
  // changed; min cuts the last piece to what is left.
  for (size_t at = 0, piece = 1; at < large.size(); at += piece, piece = piece * 3 + 1) {
    fast.Update(large.data() + at, std::min(piece, large.size() - at));
  }
  EXPECT_EQ(fast.Value(), small.Value());
}

// Reads an installer the way the stub does, without the library.
struct Layout {
  // start is counted from the first byte of the file, not from the trailer, and count includes the
  // setup script. Both come straight from the file's last 8 bytes.
  uint32_t start = 0, count = 0;
  size_t end = 0;  // where the members end
  std::vector<Bytes> members;
};

// Works back from the end: the last 4 bytes are the count, the 4 before them the start, and before
// those one size per member, so a trailer takes 4 * (count + 2) bytes, 16 for two members. The
// members then lie end to end from start. Nothing is checked before it is used, so pass in only an
// installer that the test expects to be whole.
Layout ReadLayout(const Bytes& f) {
  Layout l;
  l.start = Le32(&f[f.size() - 8]);
  l.count = Le32(&f[f.size() - 4]);
  size_t sizes_at = f.size() - 4 * (size_t(l.count) + 2);
  size_t at = l.start;
  for (uint32_t k = 0; k < l.count; ++k) {
    uint32_t n = Le32(&f[sizes_at + 4 * k]);
    l.members.emplace_back(f.begin() + long(at), f.begin() + long(at + n));
    at += n;
  }
  // EXPECT and not ASSERT, since ASSERT can be used only in functions that return void. This one
  // comes first because the next subtracts unsigned values, which would wrap if the members ran
  // past the sizes.
  EXPECT_LE(at, sizes_at);
  EXPECT_LT(sizes_at - at, 8u) << "the last member ends at most 7 bytes of padding before the sizes";
  l.end = at;
  return l;
}

TEST_F(PackageDir, PackListUnpackRoundTrip) {
  std::string script_text = Crlf(
      "[Gen]\nAppName=Round Trip\nDefDir=C:\\Program Files\\Round Trip\nUninstall=Un Install.exe\n"
      "[Sys]\nNum=2\n0=shared.dll\n1=empty.bin\n"
      "[File]\nNum=3\n0=Main App.exe\n1=notes.txt\n2=blob.dat\n[ShortCut]\n0=Round Trip\n");
  std::string src = Path("src");
  mkdir(src.c_str(), 0777);
  // The script lies outside src, so the files can be found only through the folder passed to the
  // packer.
  std::string script = dir_ + "/setup.ini";
  WriteFile(script, script_text);
  std::string blob;
  for (uint32_t k = 0; k < 300000; ++k) blob += char((k * 7919u) >> (k % 5));
  // The order is that of the members: the uninstaller, then Sys, then File. want, roles and the
  // names in the listing are all matched to it by index, so a change here or in the script needs
  // the other. The contents include an empty file, a long run of zeros and a large mixed one.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Un Install.exe", "MZ uninstaller" + std::string(5000, 'u')},
      {"shared.dll", "MZ shared"},
      {"empty.bin", ""},
      {"Main App.exe", "MZ main" + std::string(20000, '\0') + "end"},
      {"notes.txt", "line one\r\nline two\r\n"},
      {"blob.dat", blob},
  };
  for (const auto& f : files) WriteFile(src + "/" + f.first, f.second);

  std::string out = Path("setup.exe");
  ASSERT_EQ(ravelpod::PackInstaller(stub_, script, src, out), "");
  Bytes installer = ReadFile(out);
  Bytes stub = ReadFile(stub_);
  ASSERT_GT(installer.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), installer.begin()));
  Layout l = ReadLayout(installer);
  ASSERT_EQ(l.count, 1 + files.size());
  // [stub][integrity record][members][padding][trailer], the whole a multiple of 8 bytes.
  EXPECT_EQ(installer.size() % 8, 0u);
  // One CRC of 4 bytes per member, then 4 bytes for the record's length and 8 for its magic. With
  // 7 members that is 28 + 12 = 40, so the first member starts at 1040.
  const size_t record = 4 * l.count + 12;
  ASSERT_EQ(l.start, stub.size() + record);
  const size_t trailer_at = installer.size() - 4 * (l.count + 2);
  EXPECT_TRUE(std::all_of(installer.begin() + long(l.end), installer.begin() + long(trailer_at),
                          [](uint8_t b) { return b == 0; }));
  // The record is found from its end: the magic takes the 8 bytes right before the first member,
  // and the length the 4 before that. A reader that knows only start can thus step back to the
  // CRCs.
  EXPECT_EQ(std::string(installer.begin() + long(l.start - 8), installer.begin() + long(l.start)),
            std::string("RPCRC32\x01"));
  // The stored length counts the whole record, with itself and the magic, so start minus this
  // value is the offset of the first CRC.
  EXPECT_EQ(Le32(&installer[l.start - 12]), record);
  for (uint32_t k = 0; k < l.count; ++k) {
    // The CRCs are of the members as stored, still compressed, so they can be checked without
    // expanding anything.
    EXPECT_EQ(Le32(&installer[l.start - record + 4 * k]), Crc32(l.members[k])) << "member " << k;
  }
  std::vector<std::string> want = {script_text};
  for (const auto& f : files) want.push_back(f.second);
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "member " << k);
    Bytes out_bytes;
    ASSERT_EQ(szdd::Expand(l.members[k].data(), l.members[k].size(), &out_bytes), szdd::Status::Ok);
    EXPECT_EQ(std::string(out_bytes.begin(), out_bytes.end()), want[k]);
  }

  // Deterministic, whatever the number of threads.
  ravelpod::PackOptions o;
  o.script = script;
  o.stub = stub_;
  o.from_dir = src;
  o.output = Path("again.exe");
  // The first pack left the number of threads at its default. The outputs must match byte for
  // byte, so the members' order and compression cannot depend on which thread finished first.
  o.threads = 1;
  ASSERT_EQ(ravelpod::Pack(o), "");
  EXPECT_TRUE(ReadFile(o.output) == installer);

  ravelpod::Inspection in = ravelpod::InspectInstaller(out);
  ASSERT_TRUE(in.ok()) << (in.problems.empty() ? "" : in.problems[0]);
  const char* roles[] = {"script", "uninstaller", "Sys 0", "Sys 1", "File 0", "File 1", "File 2"};
  for (size_t k = 0; k < in.members.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "member " << k);
    EXPECT_EQ(in.members[k].role, roles[k]);
    EXPECT_EQ(in.members[k].expanded, want[k].size());
    // files has no entry for the script, so member k is files[k - 1].
    EXPECT_EQ(in.members[k].name, k == 0 ? "setup.ini" : files[k - 1].first);
  }

  // This folder does not exist yet; the unpack has to make it.
  std::string un = Path("unpacked");
  ASSERT_EQ(ravelpod::UnpackInstaller(out, un), "");
  EXPECT_EQ(Slurp(un + "/setup.ini"), script_text);
  for (const auto& f : files) EXPECT_EQ(Slurp(un + "/" + f.first), f.second) << f.first;
  // No temporary files are left beside the outputs.
  EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}

// The installer gets the script without its byte-order mark, which the platform's reader would
// take as part of the first line.
TEST_F(PackageDir, AByteOrderMarkIsLeftOutOfTheInstaller) {
  const std::string text = Crlf("[Gen]\nAppName=Marked\nDefDir=C:\\Marked\n[File]\nNum=1\n0=a.txt\n");
  Put("a.txt", "alpha");
  // The mark goes in front of text that is compared unchanged at the end, so the test would also
  // notice if more than those three bytes were dropped.
  std::string script = Put("setup.ini", "\xEF\xBB\xBF" + text);
  std::string out = Path("marked.exe");
  ASSERT_EQ(ravelpod::PackInstaller(stub_, script, "", out), "");
  Layout l = ReadLayout(ReadFile(out));
  ASSERT_EQ(l.count, 2u);
  Bytes expanded;
  ASSERT_EQ(szdd::Expand(l.members[0].data(), l.members[0].size(), &expanded), szdd::Status::Ok);
  EXPECT_EQ(std::string(expanded.begin(), expanded.end()), text);
}

// Every amount of padding, 0 to 7 bytes, comes out right after the members, on one thread and,
// past 1 MiB, with a member that several compress.
TEST_F(PackageDir, PaddingOfEveryLengthMakesTheFileAMultipleOfEight) {
  std::string noise(2300000, '\0');
  uint32_t seed = 5;
  // Noise, because a member that compressed well would fall below the 1 MiB packed at which
  // several threads share the work.
  for (char& ch : noise) ch = char((seed = seed * 1103515245u + 12345u) >> 23);
  Put("big.bin", noise);
  for (bool big : {false, true}) {
    Put("setup.ini", std::string("[Gen]\nAppName=P\nDefDir=C:\\P\n[File]\n") +
                         (big ? "Num=2\n0=f.bin\n1=big.bin\n" : "Num=1\n0=f.bin\n"));
    // Marks each padding length as it turns up. The last loop asks for all eight, so the test
    // cannot pass on a range of sizes that happens to skip one.
    std::vector<bool> seen(8, false);
    // f.bin grows a byte at a time, which moves the end of the members through the remainders of
    // 8. The runs with the large member stop at 16 sizes, since each of them compresses 2.3 MB
    // again.
    for (uint32_t size = 1; size <= (big ? 16u : 48u); ++size) {
      SCOPED_TRACE(testing::Message() << "a file of " << size << " bytes" << (big ? " and one of 2.3 MB" : ""));
      std::string bytes;
      for (uint32_t k = 0; k < size; ++k) bytes += char((k * 2654435761u) >> 13);
      Put("f.bin", bytes);
      ravelpod::PackOptions o;
      o.script = Path("setup.ini");
      o.stub = stub_;
      o.from_dir = dir_;
      o.output = Path("p.exe");
      o.threads = big ? 4 : 1;
      ASSERT_EQ(ravelpod::Pack(o), "");
      Bytes installer = ReadFile(Path("p.exe"));
      EXPECT_EQ(installer.size() % 8, 0u);
      Layout l = ReadLayout(installer);
      size_t record = big ? 24 : 20;  // the CRCs of the script and the files, its length and magic
      // 1000 bytes of stub and a record of 4 * 2 + 12 = 20 or 4 * 3 + 12 = 24. The padding is not
      // in front of the members, so start does not change with the size of f.bin.
      EXPECT_EQ(l.start, 1000 + record);  // after the stub's 1000 bytes
      size_t padding = installer.size() - 4 * (l.count + 2) - l.end;
      // An ASSERT, because padding is used as an index into the eight entries of seen on the next
      // line.
      ASSERT_LT(padding, 8u);
      seen[padding] = true;
      ravelpod::Inspection in = ravelpod::InspectInstaller(Path("p.exe"));
      EXPECT_TRUE(in.ok() && in.has_record) << (in.problems.empty() ? "" : in.problems[0]);
      ASSERT_EQ(l.members.size(), big ? 3u : 2u);
      for (size_t k = 1; k < l.members.size(); ++k) {
        Bytes out;
        ASSERT_EQ(szdd::Expand(l.members[k].data(), l.members[k].size(), &out), szdd::Status::Ok);
        EXPECT_TRUE(std::string(out.begin(), out.end()) == (k == 1 ? bytes : noise)) << "member " << k;
      }
    }
    for (size_t p = 0; p < 8; ++p) EXPECT_TRUE(seen[p]) << "no installer had " << p << " bytes of padding";
  }
}

// A write that fails (a full disk; here the limit on a file's size) fails the pack, on one
// thread and on several, and leaves neither the installer nor a temporary file.
TEST_F(PackageDir, AFailedWriteFailsThePackAndLeavesNothing) {
  std::string noise(2300000, '\0');
  uint32_t seed = 11;
  for (char& ch : noise) ch = char((seed = seed * 1103515245u + 12345u) >> 23);
  // Must be written before the limit is set below, which it would exceed. As noise it stays large
  // when packed, so the installer passes 1000000 bytes while it is being written.
  Put("big.bin", noise);
  Put("setup.ini", "[Gen]\nAppName=W\nDefDir=C:\\W\n[File]\nNum=1\n0=big.bin\n");
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ravelpod::PackOptions o;
    o.script = Path("setup.ini");
    o.stub = stub_;
    o.from_dir = dir_;
    o.output = Path("w.exe");
    o.threads = threads;
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    // Only the soft limit is lowered. A process may raise that again up to its hard limit, which
    // is what allows the old value to be put back after the pack.
    limit.rlim_cur = 1000000;
    // By default SIGXFSZ ends a process that writes past the limit. With the signal ignored, the
    // write fails with EFBIG instead, and it is this error that Pack has to report.
    void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string error = ravelpod::Pack(o);
    // The limit and the signal go back before the checks, so that a failed check cannot leave them
    // in force for the next round or the next test.
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, xfsz);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_NE(access(o.output.c_str(), F_OK), 0) << "no installer";
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{}) << "no temporary file";
  }
}

TEST_F(PackageDir, DamagedInstallersAreReportedAndNotUnpacked) {
  std::string script = "[Gen]\nAppName=D\nDefDir=C:\\D\n[File]\nNum=1\n0=f.txt\n";
  auto member = [](const std::string& s) {
    return szdd::Compress(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  Bytes stub(100, 'S');
  Bytes good_script = member(script), good_file = member("file contents");
  Bytes whole = ravelpod::AssembleInstaller(stub, {good_script, good_file});
  // Returns a copy of the whole installer with one 32-bit field replaced. With two members the
  // trailer has the size of member 0 at 16 bytes from the end, the size of member 1 at 12, the
  // start at 8 and the count at 4; the cases below use those offsets.
  auto with = [&](size_t offset, uint32_t value) {
    Bytes b = whole;
    for (int k = 0; k < 4; ++k) b[offset + k] = uint8_t(value >> (8 * k));
    return b;
  };
  // The header of the shortened member still declares the full length, while the trailer is made
  // for the shortened bytes. The file's layout is therefore in order, and only expanding the
  // member shows that data is missing.
  Bytes cut_member(good_file.begin(), good_file.end() - 3);
  Bytes long_member = good_file;
  // Two bytes beyond what the declared length needs. A reader that stopped once it had enough
  // output would miss them.
  long_member.insert(long_member.end(), {0x01, 'x'});
  Bytes not_szdd = good_file;
  not_szdd[0] = 'X';
  const uint32_t start = Le32(&whole[whole.size() - 8]);
  Bytes flipped = whole;
  // Changed after the assembly, so the record still has the CRC of the old bytes. start plus both
  // sizes is the end of the members, and one less is the last byte of member 1.
  flipped[start + good_script.size() + good_file.size() - 1] ^= 0x01;  // the last byte of member 1
  // Bytes put between the members and the trailer of an installer without padding.
  auto gap = [&](const Bytes& bytes) {
    Bytes b = ravelpod::AssembleInstaller(stub, {good_script, good_file}, ravelpod::Layout::Plain);
    // The trailer's start is an offset from the front of the file, so bytes put in after the
    // members leave it right. What changes is the distance between the members' end and the sizes,
    // which may be at most 7 bytes, all zero.
    b.insert(b.end() - long(format::TrailerBytes(2)), bytes.begin(), bytes.end());
    return b;
  };
  auto signed_as = [&](const std::string& image, ravelpod::Layout layout, bool misplaced) {
    // Signing comes after the assembly, so the certificate table follows the trailer and the
    // trailer is no longer the end of the file. With misplaced, the directory entry is then
    // pointed at 1480 bytes from offset 600, a range inside the file.
    Bytes plain = ravelpod::AssembleInstaller(Bytes(image.begin(), image.end()), {good_script, good_file}, layout);
    std::string file = testpe::Sign(std::string(plain.begin(), plain.end()));
    if (misplaced) testpe::SetSecurityDirectory(&file, 600, 1480);
    return Bytes(file.begin(), file.end());
  };
  // The huge count is chosen for its arithmetic: 4 * (0x40000000 + 2) is 4294967304, which in 32
  // bits would wrap to 8 and look like a trailer that fits. The sizes case alters the field of
  // member 1. In the gap cases, 8 zeros are one more than padding can be, while 3 bytes are few
  // enough but not all zero.
  struct {
    const char* what;
    Bytes file;
    std::string problem;
  } cases[] = {
      {"too short", Bytes{1, 2, 3}, "too short to end in a trailer"},
      {"count huge", with(whole.size() - 4, 0x40000000), "more than the file of"},
      {"sizes past the end", with(whole.size() - 12, 0x7FFF0000), "the members end at"},
      {"start past the trailer", with(whole.size() - 8, 0x7FFFFFF0), "lies past the trailer"},
      {"no members", ravelpod::AssembleInstaller(stub, {}), "no members"},
      {"member cut", ravelpod::AssembleInstaller(stub, {good_script, cut_member}), "member 1: truncated"},
      {"member not SZDD", ravelpod::AssembleInstaller(stub, {good_script, not_szdd}), "member 1: not an SZDD file"},
      {"member longer than declared", ravelpod::AssembleInstaller(stub, {good_script, long_member}),
       "member 1: corrupt"},
      {"more members than a script can name", ravelpod::AssembleInstaller(stub, std::vector<Bytes>(200003)),
       "the trailer names 200003 members, more than the 200002 that a setup script can name"},
      {"member missing", ravelpod::AssembleInstaller(stub, {good_script}),
       "the setup script names 2 members but the installer holds 1"},
      {"member extra", ravelpod::AssembleInstaller(stub, {good_script, good_file, good_file}),
       "holds 3 members but its setup script names only 2"},
      {"member changed", flipped, "member 1: fails its integrity check: CRC-32 "},
      {"record of another length", with(start - 12, 99), "the integrity record before the payload does not fit"},
      {"certificate table inside the file", signed_as(testpe::Image(), ravelpod::Layout::WithIntegrity, true),
       "names a certificate table of 1480 bytes at 600, which does not end the file"},
      // A signer pads an unpadded installer itself, so its trailer no longer ends the payload.
      {"signed without the padding", signed_as(testpe::Image(513), ravelpod::Layout::Plain, false),
       "before the certificate table"},
      {"more than the padding before the trailer", gap(Bytes(8, 0)), "the members end at"},
      {"padding that is not zeros", gap({0, 'x', 0}),
       "the 3 bytes between the members and the trailer at "},
  };
  // Installers made without a record, and signed ones, are fine.
  const struct {
    // The counterpart of the table above, which shows that the checks do not refuse too much: no
    // record, padding in the older place, a certificate table after the trailer, and 7 zero bytes
    // before the trailer, one fewer than the gap that is refused.
    const char* what;
    Bytes file;
    bool record, table;
  } fine[] = {
      {"no record", ravelpod::AssembleInstaller(stub, {good_script, good_file}, ravelpod::Layout::Plain), false,
       false},
      {"signed", signed_as(testpe::Image(513), ravelpod::Layout::WithIntegrity, false), true, true},
      {"padded after the image, as older installers are",
       ravelpod::AssembleInstaller(stub, {good_script, good_file}, ravelpod::Layout::PaddedAfterImage), true, false},
      {"padded after the image and signed", signed_as(testpe::Image(513), ravelpod::Layout::PaddedAfterImage, false),
       true, true},
      {"the most padding before the trailer", gap(Bytes(7, 0)), false, false},
  };
  // If the layouts happened to need no padding, both would give the same bytes and the row for
  // older installers would test nothing new. A change to the contents above can bring that about,
  // and this line would tell.
  ASSERT_NE(fine[2].file, whole) << "the installers have padding to be put elsewhere";
  for (size_t k = 0; k < std::size(fine); ++k) {
    SCOPED_TRACE(testing::Message() << "fine case " << k << ": " << fine[k].what);
    std::string path = Path("fine" + std::to_string(k) + ".exe");
    ASSERT_EQ(ravelpod::WriteFileAtomic(path, fine[k].file.data(), fine[k].file.size()), "");
    ravelpod::Inspection in = ravelpod::InspectInstaller(path);
    EXPECT_TRUE(in.ok()) << (in.problems.empty() ? "" : in.problems[0]);
    EXPECT_EQ(in.has_record, fine[k].record);
    EXPECT_EQ(in.certificate.size != 0, fine[k].table);
    ASSERT_EQ(in.members.size(), 2u);
    // Without a record a member is still accepted, but must not be shown as checked against a CRC.
    EXPECT_EQ(in.members[1].crc_checked, fine[k].record);
    EXPECT_EQ(ravelpod::UnpackInstaller(path, Path("fine" + std::to_string(k))), "");
    EXPECT_EQ(Slurp(Path("fine" + std::to_string(k) + "/f.txt")), "file contents");
  }
  ASSERT_TRUE(ravelpod::WriteInstaller(Path("good.exe"), stub, {good_script, good_file}).empty());
  EXPECT_TRUE(ravelpod::InspectInstaller(Path("good.exe")).ok());
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].what);
    std::string path = Path("bad" + std::to_string(k) + ".exe");
    ASSERT_EQ(ravelpod::WriteFileAtomic(path, cases[k].file.data(), cases[k].file.size()), "");
    ravelpod::Inspection in = ravelpod::InspectInstaller(path);
    EXPECT_FALSE(in.ok());
    std::string all;
    // One damage can raise several problems, so the expected text is looked for in all of them
    // joined, not just in the first.
    for (const std::string& p : in.problems) all += p + "\n";
    EXPECT_NE(all.find(cases[k].problem), std::string::npos) << all;
    std::string dest = Path("out" + std::to_string(k));
    // Unpack must refuse whatever the inspection reports, and do so without making the destination
    // folder.
    EXPECT_NE(ravelpod::UnpackInstaller(path, dest), "");
    EXPECT_FALSE(Exists(dest));
  }
}

// Unpack writes each member as it checks it, but moves none into place before all have checked
// out: a member found damaged, or a write that fails, after others were written leaves neither
// them nor their temporaries, nor the folder when it was made for them, and a folder that was
// there keeps what it held. A name that is taken, before the unpack or while it runs, keeps
// what has it, and the unpack leaves nothing of its own.
TEST_F(PackageDir, AFailedUnpackLeavesNothingBehind) {
  auto member = [](const std::string& s) {
    return szdd::Compress(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // 200000 bytes of noise go past the 100000-byte limit in the second case, while the script and
  // a.txt stay far below it. The write thus fails at the third member, with two already written.
  std::string noise(200000, '\0');
  uint32_t seed = 7;
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 23);
  const std::vector<Bytes> members = {
      member("[Gen]\nAppName=F\nDefDir=C:\\F\n[File]\nNum=3\n0=a.txt\n1=b.bin\n2=c.txt\n"), member("alpha"),
      member(noise), member("gamma")};
  std::string whole = Path("whole.exe");
  ASSERT_EQ(ravelpod::WriteInstaller(whole, Bytes(10, 'S'), members), "");
  Bytes damaged = ReadFile(whole);
  // Adding all the members' sizes to the start gives the offset just past the last one, so last -
  // 1 is the final byte of c.txt, the last member to be checked. By then every other member has
  // been written.
  size_t last = Le32(&damaged[damaged.size() - 8]);  // member 0
  for (const Bytes& m : members) last += m.size();
  damaged[last - 1] ^= 0x01;  // the last byte of the last member
  std::string last_changed = Path("last-changed.exe");
  ASSERT_EQ(ravelpod::WriteFileAtomic(last_changed, damaged.data(), damaged.size()), "");
  const struct {
    const char* what;
    std::string installer;
    rlim_t file_limit;  // the largest file this process may write
    std::string message;
  } cases[] = {
      {"the last member fails its check", last_changed, RLIM_INFINITY,
       "damaged installer\n  member 3: fails its integrity check"},
      {"a write fails", whole, 100000, "/.b.bin."},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].what
                                      << (existing ? ", into a folder with a file" : ", into a new folder"));
      // The folder out1-existing is used again at the end of this test, where the whole installer
      // must unpack beside mine.txt. Renaming it here needs the same change there.
      std::string dest = Path("out" + std::to_string(k) + (existing ? "-existing" : ""));
      if (existing) {
        ASSERT_EQ(mkdir(dest.c_str(), 0777), 0);
        WriteFile(dest + "/mine.txt", "kept");
      }
      struct rlimit was;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
      struct rlimit limit = was;
      limit.rlim_cur = cases[k].file_limit;
      void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      std::string err = ravelpod::UnpackInstaller(cases[k].installer, dest);
      setrlimit(RLIMIT_FSIZE, &was);
      signal(SIGXFSZ, xfsz);
      EXPECT_NE(err.find(cases[k].message), std::string::npos) << err;
      // The text for EFBIG: the system's reason has to reach the message along with the name of
      // the temporary.
      if (cases[k].file_limit != RLIM_INFINITY) EXPECT_NE(err.find("File too large"), std::string::npos) << err;
      if (existing) {
        // The full listing is compared, so a leftover temporary would show as well as a leftover
        // member.
        EXPECT_EQ(Listing(dest), std::vector<std::string>{"mine.txt"});
        EXPECT_EQ(Slurp(dest + "/mine.txt"), "kept");
      } else {
        EXPECT_FALSE(Exists(dest));
      }
    }
  }
  // The members' temporaries are made in member order: the script's first, then a.txt's, b.bin's
  // and c.txt's; `during` is taken after the third is made, once the first two are written.
  static std::function<void()> taker;
  static int made;
  // The lambda captures nothing and reaches made and taker through their static storage. The third
  // temporary is b.bin's, so at that moment the name b.bin itself is still free, and taking it
  // then is seen only if unpack looks again when it moves the files into place.
  ravelpod::g_after_temporary_made = [] {
    if (++made == 3 && taker) taker();
  };
  const struct {
    const char* what;
    const char* before;  // the name taken before the unpack
    const char* during;  // the name taken while it runs
    bool folder;         // by a folder, else by a file that holds "theirs"
  } taken[] = {
      {"a file has a member's name", "a.txt", nullptr, false},
      {"a folder has a member's name", "b.bin", nullptr, true},
      {"the setup script's name is taken", "setup.ini", nullptr, false},
      {"a name is taken once members are written", nullptr, "b.bin", false},
      {"a name is taken by a folder once members are written", nullptr, "b.bin", true},
  };
  for (size_t k = 0; k < std::size(taken); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << taken[k].what);
    std::string dest = Path("taken" + std::to_string(k));
    ASSERT_EQ(mkdir(dest.c_str(), 0777), 0);
    const std::string name = taken[k].before ? taken[k].before : taken[k].during;
    const std::string path = dest + "/" + name;
    // Used in two ways: called at once for a name taken before the unpack, or handed to taker for
    // one taken in the middle of it.
    auto take = [&] {
      if (taken[k].folder) {
        mkdir(path.c_str(), 0777);
      } else {
        WriteFile(path, "theirs");
      }
    };
    if (taken[k].before) take();
    // The hook counts over the whole process, so the count has to start from 0 before each unpack,
    // or the third temporary would not be b.bin's.
    made = 0;
    taker = taken[k].during ? std::function<void()>(take) : nullptr;
    std::string err = ravelpod::UnpackInstaller(whole, dest);
    // take refers to path and other locals of this round by reference, so taker must not outlive
    // the round.
    taker = nullptr;
    EXPECT_EQ(err, path + ": exists; not overwritten");
    // The name that was taken is all that may be left: members that were already written, a.txt
    // among them, have to be gone again.
    EXPECT_EQ(Listing(dest), std::vector<std::string>{name});
    if (!taken[k].folder) EXPECT_EQ(Slurp(path), "theirs");
  }
  // The hook is global to the process; left in place, it would run in the tests that follow.
  ravelpod::g_after_temporary_made = nullptr;
  // A link that leads nowhere has its name as well; nothing is made where it leads.
  std::string linked = Path("linked");
  ASSERT_EQ(mkdir(linked.c_str(), 0777), 0);
  // The link's target does not exist, so a test that follows links would call the name free, and
  // opening it to write would make nowhere.txt outside the folder.
  ASSERT_EQ(symlink("../nowhere.txt", (linked + "/c.txt").c_str()), 0);
  EXPECT_EQ(ravelpod::UnpackInstaller(whole, linked), linked + "/c.txt: exists; not overwritten");
  EXPECT_FALSE(Exists(Path("nowhere.txt")));
  // The same installer, into a folder that holds other files, puts its own beside them.
  ASSERT_EQ(ravelpod::UnpackInstaller(whole, Path("out1-existing")), "");
  EXPECT_EQ(Slurp(Path("out1-existing/a.txt")), "alpha");
  EXPECT_TRUE(Slurp(Path("out1-existing/b.bin")) == noise);
  EXPECT_EQ(Listing(Path("out1-existing")),
            (std::vector<std::string>{"a.txt", "b.bin", "c.txt", "mine.txt", "setup.ini"}));
}

// init writes no setup.ini over one made after it looked at the folder: the script goes in under
// a name that nothing has, or not at all.
TEST_F(PackageDir, InitReplacesNoScriptMadeMeanwhile) {
  ASSERT_EQ(mkdir(Path("app").c_str(), 0777), 0);
  WriteFile(Path("app/a.txt"), "alpha");
  // Static so that the hook's lambda, which captures nothing, can use it. The value is set apart
  // from the declaration, since a static initializer would run only the first time.
  static std::string script;
  script = Path("app/setup.ini");
  // Runs once InitScript has its temporary, when its look at the folder is over but the script is
  // not yet in place. That is the moment in which another setup.ini could be lost.
  ravelpod::g_after_temporary_made = [] { WriteFile(script, "theirs"); };
  std::vector<ravelpod::Issue> issues;
  ravelpod::InitReport report;
  std::string err = ravelpod::InitScript(Path("app"), "App", Put("RavelUninstall.exe", "MZ"), &issues, &report);
  ravelpod::g_after_temporary_made = nullptr;
  EXPECT_EQ(err, script + ": exists; not overwritten");
  EXPECT_EQ(Slurp(script), "theirs");
  // The other's script and the file that was there, nothing else: the temporary must be gone too.
  EXPECT_EQ(Listing(Path("app")), (std::vector<std::string>{"a.txt", "setup.ini"}));
}

TEST_F(PackageDir, UnpackWritesNamesUpToTheFileSystemsLimit) {
  // 240 + 4 = 244 characters, under the 255 bytes that common Linux file systems allow for a name.
  // A temporary's name adds to the member's, as in ".b.bin.", so a long member name must not push
  // the temporary over the limit.
  std::string name(240, 'n');
  name += ".txt";
  std::string script = "[Gen]\nAppName=Long\n[File]\nNum=1\n0=" + name + "\n";
  Bytes s = szdd::Compress(reinterpret_cast<const uint8_t*>(script.data()), script.size());
  Bytes file = szdd::Compress(reinterpret_cast<const uint8_t*>("x"), 1);
  std::string path = Path("long.exe");
  ASSERT_EQ(ravelpod::WriteInstaller(path, Bytes(10, 'S'), {s, file}), "");
  ASSERT_EQ(ravelpod::UnpackInstaller(path, Path("dest")), "");
  EXPECT_EQ(ReadFile(Path("dest/" + name)), Bytes{'x'});
}

TEST_F(PackageDir, InspectWantsARegularFile) {
  // A folder is no damaged installer: it is not read at all.
  ravelpod::Inspection in = ravelpod::InspectInstaller(dir_);
  // The two fields are kept apart: problems is for damage found in an installer, read_error for a
  // path that could not be read as one.
  EXPECT_EQ(in.problems, std::vector<std::string>{});
  EXPECT_EQ(in.read_error, dir_ + " is not a regular file");
}

TEST_F(PackageDir, UnpackRefusesNamesThatLeaveTheFolder) {
  // On a POSIX system a backslash is an ordinary character in a file name, so this name would do
  // no harm here; it is refused because it is judged by the rules of Windows, where it leads out
  // of the folder.
  const std::string text = "[Gen]\nAppName=Evil\n[File]\nNum=1\n0=..\\evil\n";
  Bytes script = szdd::Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  Bytes file = szdd::Compress(reinterpret_cast<const uint8_t*>("x"), 1);
  std::string path = Path("evil.exe");
  // WriteInstaller takes the members as they are and does not look at the names in the script,
  // which is how a test can make an installer that pack would refuse.
  ASSERT_EQ(ravelpod::WriteInstaller(path, Bytes(10, 'S'), {script, file}), "");
  std::string err = ravelpod::UnpackInstaller(path, Path("dest"));
  EXPECT_NE(err.find("contains a path separator"), std::string::npos) << err;
  EXPECT_FALSE(Exists(Path("dest")));
}

// Members whose compressed bytes pass what pack holds in memory for one
// member and in all, among small ones: the same installer on any number of
// threads, every member whole and in its place.
TEST_F(PackageDir, LargeMembersStreamOutInOrderOnAnyNumberOfThreads) {
  std::string src = Path("src");
  mkdir(src.c_str(), 0777);
  std::string script_text = "[Gen]\nAppName=Stream\nDefDir=C:\\Stream\n[File]\nNum=16\n";
  std::vector<std::string> contents;
  uint32_t seed = 1;
  // Odd members are the large ones, eight of 1.2 MB, and the small ones lie between them, so a
  // small member is often ready before the large one in front of it. The seed runs on from member
  // to member, so no two hold the same bytes by design and a swapped pair would be noticed.
  for (int k = 0; k < 16; ++k) {
    // Noise does not compress: 1.2 MB of it stays over 1 MiB packed.
    std::string c(k % 2 ? 1200000 : 3000 + k, '\0');
    for (char& ch : c) ch = char((seed = seed * 1103515245u + 12345u) >> 23);
    std::string name = "m" + std::to_string(k) + ".bin";
    WriteFile(src + "/" + name, c);
    script_text += std::to_string(k) + "=" + name + "\n";
    contents.push_back(c);
  }
  std::string script = Put("setup.ini", Crlf(script_text));
  Bytes first;
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ravelpod::PackOptions o;
    o.script = script;
    o.stub = stub_;
    o.from_dir = src;
    o.output = Path("stream.exe");
    o.threads = threads;
    ASSERT_EQ(ravelpod::Pack(o), "");
    Bytes installer = ReadFile(o.output);
    // The output on one thread becomes the reference, and the other two runs are compared with it.
    // Its contents are then checked once, after the loop, which covers all three.
    if (first.empty()) first = installer;
    EXPECT_TRUE(installer == first);
  }
  Layout l = ReadLayout(first);
  // 16 files and the script, which is member 0; hence the k + 1 below.
  ASSERT_EQ(l.count, 17u);
  for (size_t k = 0; k < contents.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "member " << k + 1);
    Bytes out;
    ASSERT_EQ(szdd::Expand(l.members[k + 1].data(), l.members[k + 1].size(), &out), szdd::Status::Ok);
    EXPECT_TRUE(std::string(out.begin(), out.end()) == contents[k]);
  }
}

// Installers made by hand, whose script names its members as Windows would not take them
// apart, or gives an AppName that pack refuses: unpack refuses them before writing anything,
// and its message shows control characters escaped.
TEST_F(PackageDir, UnpackTakesNamesAsWindowsDoes) {
  auto member = [](const std::string& s) {
    return szdd::Compress(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const std::string gen = "[Gen]\nAppName=App\nDefDir=C:\\App\n";
  struct {
    std::string script;
    // Counts the script too, and must match what the script names; otherwise the installer would
    // be refused for its number of members and the names would not be reached.
    size_t members;
    std::string message;
  } cases[] = {
      {gen + "[File]\nNum=1\n0=CONIN$\n", 2, "member 1 (File 0) \"CONIN$\": is a device name"},
      {gen + "[File]\nNum=1\n0=clock$.txt\n", 2, "\"clock$.txt\": is a device name"},
      {gen + "[File]\nNum=1\n0=COM0\n", 2, "\"COM0\": is a device name"},
      {gen + "[File]\nNum=1\n0=LPT\xB3.log\n", 2, "\"LPT\xB3.log\": is a device name"},
      {gen + "[File]\nNum=2\n0=a.txt\n1=A.TXT\n", 3,
       "member 2 (File 1) \"A.TXT\": differs only in letter case from member 1 \"a.txt\""},
      {gen + "[Sys]\nNum=1\n0=x.dll\n[File]\nNum=1\n0=X.Dll\n", 3,
       "member 2 (File 0) \"X.Dll\": differs only in letter case from member 1 \"x.dll\""},
      {gen + "[File]\nNum=2\n0=same\n1=same\n", 3, "member 2 (File 1) \"same\": the same name as member 1"},
      {gen + "[File]\nNum=1\n0=SETUP.INI\n", 2,
       "member 1 (File 0) \"SETUP.INI\": the setup script is unpacked as \"setup.ini\""},
      {gen + "[File]\nNum=1\n0=setup.ini\n", 2, "the setup script is unpacked as \"setup.ini\""},
      {"[Gen]\nAppName=..\\..\\Windows\\x\nUninstall=u.exe\n", 2,
       "the setup script's [Gen] AppName \"..\\..\\Windows\\x\": contains a path separator; with an uninstaller"},
      {"[Gen]\nDefDir=C:\\App\n", 1, "[Gen] AppName \"\": empty"},
      {"[Gen]\nAppName=" + std::string(260, 'A') + "\n", 1, "name of 260 characters, over 259"},
      {gen + "[File]\nNum=1\n0=\x1B]0;owned\x07\x1B[2J\rx\x9B.txt\n", 2,
       "\"\\x1B]0;owned\\x07\\x1B[2J\\x0Dx\\x9B.txt\": contains a control character"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].message);
    std::vector<Bytes> members{member(cases[k].script)};
    while (members.size() < cases[k].members) members.push_back(member("data"));
    std::string path = Path("in" + std::to_string(k) + ".exe");
    ASSERT_EQ(ravelpod::WriteInstaller(path, Bytes(10, 'S'), members), "");
    // The installer itself is whole. Bad names are no damage to the inspection; it is unpack that
    // refuses them.
    ASSERT_TRUE(ravelpod::InspectInstaller(path).ok());
    std::string err = ravelpod::UnpackInstaller(path, Path("dest"));
    EXPECT_NE(err.find(cases[k].message), std::string::npos) << err;
    // Tests for control characters in both ranges, below 0x20 and from 0x7F to 0x9F. The casts
    // matter where char is signed: there the \xB3 of the LPT case is negative and would count as
    // below 0x20.
    for (char c : err) EXPECT_FALSE((unsigned char)c < 0x20 || ((unsigned char)c >= 0x7F && (unsigned char)c <= 0x9F)) << err;
    EXPECT_FALSE(Exists(Path("dest")));
  }
}

// The script is held whole by list and unpack, so one over its bound is a damage, seen from its
// header without expanding it; one of exactly the bound is fine.
TEST_F(PackageDir, AScriptOverItsBoundIsDamaged) {
  const std::string gen = "[Gen]\nAppName=B\nDefDir=C:\\B\n";
  // Returns the path, so the checks inside can only be EXPECT; ASSERT needs a function that
  // returns void.
  auto installer = [&](const Bytes& script, const std::string& name) {
    std::string path = Path(name);
    EXPECT_EQ(ravelpod::WriteInstaller(path, Bytes(10, 'S'), {script}), "");
    return path;
  };
  auto padded = [&](size_t size) {
    std::string s = gen + ";";
    // The comment line is filled so that the whole script is exactly size bytes. gen with the
    // semicolon is 29, so for 1048576 there are 1048546 p's and a final line feed.
    s += std::string(size - s.size() - 1, 'p') + "\n";
    return szdd::Compress(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  std::string fits = installer(padded(1 << 20), "fits.exe");
  ravelpod::Inspection in = ravelpod::InspectInstaller(fits);
  EXPECT_TRUE(in.ok()) << (in.problems.empty() ? "" : in.problems[0]);
  EXPECT_EQ(in.script.size(), size_t(1) << 20);
  EXPECT_EQ(ravelpod::UnpackInstaller(fits, Path("fits")), "");

  Bytes claims = szdd::Compress(reinterpret_cast<const uint8_t*>("x"), 1);
  // Bytes 10 to 13 of an SZDD header hold the expanded size, low byte first. 0x7FFFFF00 is
  // 2147483392, while the data behind the header is a single byte, so the bound has to be applied
  // to the declared size before anything is allocated or expanded for it.
  for (int k = 0; k < 4; ++k) claims[10 + k] = uint8_t(0x7FFFFF00u >> (8 * k));
  struct {
    std::string path, problem;
  } cases[] = {
      {installer(padded((1 << 20) + 1), "over.exe"),
       "member 0: expands to 1048577 bytes, over the 1048576 that an installer's setup script may have"},
      {installer(claims, "claims.exe"),
       "member 0: expands to 2147483392 bytes, over the 1048576 that an installer's setup script may have"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].problem);
    in = ravelpod::InspectInstaller(cases[k].path);
    EXPECT_FALSE(in.ok());
    ASSERT_FALSE(in.problems.empty());
    EXPECT_EQ(in.problems[0], cases[k].problem);
    // Nothing of a script over the bound is passed on, not even its beginning.
    EXPECT_EQ(in.script, "");
    std::string err = ravelpod::UnpackInstaller(cases[k].path, Path("out"));
    EXPECT_NE(err.find("damaged installer\n  " + cases[k].problem), std::string::npos) << err;
    EXPECT_FALSE(Exists(Path("out")));
  }
}

// A member other than the script may declare up to 2^31 - 1 bytes, and one that declares more
// is named for what it is.
TEST_F(PackageDir, AMemberOverItsBoundIsDamaged) {
  std::string text = Crlf("[Gen]\nAppName=B\nDefDir=C:\\B\n[File]\nNum=1\n0=big.bin\n");
  Bytes script = szdd::Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  Bytes claims = szdd::Compress(reinterpret_cast<const uint8_t*>("x"), 1);
  // 0x80000000 is 2147483648, the first size over 2^31 - 1. As a signed 32-bit number it would be
  // negative and slip under the bound.
  for (int k = 0; k < 4; ++k) claims[10 + k] = uint8_t(0x80000000u >> (8 * k));
  std::string path = Path("claims.exe");
  ASSERT_EQ(ravelpod::WriteInstaller(path, Bytes(10, 'S'), {script, claims}), "");
  ravelpod::Inspection in = ravelpod::InspectInstaller(path);
  // Exactly one problem: the member also holds far less data than it declares, but the bound is
  // what gets reported, not a truncation.
  ASSERT_EQ(in.problems.size(), 1u);
  EXPECT_EQ(in.problems[0], "member 1: expands to 2147483648 bytes, over the 2147483647 that an installer's member may have");
}

}  // namespace
