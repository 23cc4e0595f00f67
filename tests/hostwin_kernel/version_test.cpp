// The version service: destinations, installation results, fault injection, records, version
// information and how version.dll is reached. Results agree with Wine's version.dll where it
// follows the documented behaviour.
#include <windows.h>
#include <szdd/szdd.h>

#include <cstring>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Checks the simulated version service: where VerFindFileA says a file belongs, what
// VerInstallFileA writes and reports, which version numbers are read back and how version.dll is
// loaded. Tests lay out files, call through Find, Install or VersionOf, then compare result bits,
// folder contents and the VerCalls records. Sources come from C:\TEMP\rvl, stored plain or packed
// by Compressed. Injected faults and records belong to the machine, so a fault must be set before
// the call it should hit, and a Find can decide which fault a later Install meets.
class Version : public MachineTest {};

// Packs text into the SZDD form that the install call expands. The result is built from pointer
// and length because packed data may contain zero bytes.
std::string Compressed(const std::string& plain) {
  std::vector<uint8_t> c = szdd::Compress((const uint8_t*)plain.data(), plain.size());
  return std::string((const char*)c.data(), c.size());
}

// curLen and destLen are the lengths as the call left them. On success they count the terminator,
// so an empty directory gives 1.
struct Found {
  DWORD result;
  std::string cur, dest;
  UINT curLen, destLen;
};

// The size arguments change just what the service is told; the real buffers stay MAX_PATH long, so
// a claimed size of 10 can be tested while the memory behind it is larger.
Found Find(DWORD flags, const char* name, const char* appDir, UINT curSize = MAX_PATH, UINT destSize = MAX_PATH) {
  char cur[MAX_PATH], dest[MAX_PATH];
  Sentinel(cur);
  Sentinel(dest);
  UINT curLen = curSize, destLen = destSize;
  DWORD r = VerFindFileA(flags, name, "C:\\WINDOWS", appDir, cur, &curLen, dest, &destLen);
  // A first byte still '#' means the call wrote nothing, which keeps an untouched buffer apart
  // from an empty string. An expected path must therefore not begin with '#'.
  auto text = [](const char* b) { return b[0] == '#' ? std::string("<untouched>") : std::string(b); };
  return Found{r, text(cur), text(dest), curLen, destLen};
}

TEST_F(Version, FindFileGivesTheDestinationAndTheCurrentCopy) {
  WriteBytes("C:\\Apps\\Mine\\here.txt", "x");
  WriteBytes("C:\\WINDOWS\\SYSTEM\\shared.dll", "x");
  WriteBytes("C:\\WINDOWS\\oldplace.dll", "x");
  struct Case {
    DWORD flags;
    const char* name;
    const char* appDir;
    DWORD result;
    const char* cur;
    const char* dest;
  } cases[] = {
      {0, "new.txt", "C:\\Apps\\Mine", VFF_CURNEDEST, "", "C:\\Apps\\Mine"},
      {0, "HERE.TXT", "c:\\apps\\mine\\", 0, "c:\\apps\\mine\\", "c:\\apps\\mine\\"},
      {VFFF_ISSHAREDFILE, "new.dll", "C:\\Apps\\Mine", VFF_CURNEDEST, "", "C:\\WINDOWS\\SYSTEM"},
      {VFFF_ISSHAREDFILE, "Shared.DLL", "C:\\Apps\\Mine", 0, "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM"},
      {VFFF_ISSHAREDFILE, "oldplace.dll", "C:\\Apps", VFF_CURNEDEST, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
      // Before the destination is chosen the application folder is the installer's own path.
      {0, "00", "C:\\Downloads\\setup.exe", VFF_CURNEDEST, "", "C:\\Downloads\\setup.exe"},
  };
  // VFF_CURNEDEST is set both when no copy exists, with an empty current directory, and when a
  // copy lies elsewhere, as oldplace.dll does in C:\WINDOWS. Names match without regard to case,
  // and the application folder comes back exactly as the caller spelled it, trailing backslash
  // included.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    Found f = Find(c.flags, c.name, c.appDir);
    EXPECT_EQ(f.result, c.result) << "case " << i;
    EXPECT_EQ(f.cur, c.cur) << "case " << i;
    EXPECT_EQ(f.dest, c.dest) << "case " << i;
    EXPECT_EQ(f.curLen, std::strlen(c.cur) + 1) << "case " << i;
    EXPECT_EQ(f.destLen, std::strlen(c.dest) + 1) << "case " << i;
  }
  ASSERT_EQ(VerCalls().size(), sizeof cases / sizeof cases[0]);
  // Index 3 is the Shared.DLL case. The record keeps the caller's spelling, and both the length
  // passed in and the one passed out; 18 is the 17 characters of C:\WINDOWS\SYSTEM plus the
  // terminator.
  const VerCall& rec = VerCalls()[3];
  EXPECT_FALSE(rec.install);
  EXPECT_EQ(rec.flags, (DWORD)VFFF_ISSHAREDFILE);
  EXPECT_EQ(rec.fileName, "Shared.DLL");
  EXPECT_EQ(rec.winDir, "C:\\WINDOWS");
  EXPECT_EQ(rec.appDir, "C:\\Apps\\Mine");
  EXPECT_EQ(rec.curDirLenIn, (UINT)MAX_PATH);
  EXPECT_EQ(rec.curDirOut, "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(rec.destDirLenOut, 18u);
}

TEST_F(Version, FindFileReportsSmallBuffersAndFilesInUse) {
  // With room for 10, nine characters and a terminator are written, while the length still reports
  // the 18 that would be needed. a.dll exists nowhere, hence the second bit.
  Found f = Find(VFFF_ISSHAREDFILE, "a.dll", "C:\\Apps", MAX_PATH, 10);
  EXPECT_EQ(f.result, (DWORD)(VFF_CURNEDEST | VFF_BUFFTOOSMALL));
  EXPECT_EQ(f.dest, "C:\\WINDOW");  // cut to the buffer
  EXPECT_EQ(f.destLen, 18u);

  // As Wine's service, a copy held open is found like any other.
  WriteBytes("C:\\WINDOWS\\SYSTEM\\busy.dll", "x");
  // A share mode of 0 refuses any other open, so this is the strictest way to hold the file.
  HANDLE h = CreateFileA("C:\\WINDOWS\\SYSTEM\\busy.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(Find(VFFF_ISSHAREDFILE, "busy.dll", "C:\\Apps").result, 0u);
  CloseHandle(h);

  WriteBytes("C:\\Apps\\ReadMe.txt", "x");
  // The fault name matches without regard to case. The file already lies in its destination, so
  // the injected bit is the whole result.
  AddFindFault("ReadMe.txt", VFF_FILEINUSE, 1);
  EXPECT_EQ(Find(0, "README.TXT", "C:\\Apps").result, (DWORD)VFF_FILEINUSE);
  EXPECT_EQ(VerCalls().back().injected, (DWORD)VFF_FILEINUSE);
  EXPECT_EQ(Find(0, "README.TXT", "C:\\Apps").result, 0u);  // only once
}

// tmp is "<untouched>" unless the call left a temporary file and returned its name; tmpLen is the
// length as the call left it.
struct Installed {
  DWORD result;
  std::string tmp;
  UINT tmpLen;
};

// The source folder is fixed, so src is a bare name below C:\TEMP\rvl. tmpSize is the size the
// service is told, not that of the real buffer. An empty curDir means that no earlier copy is
// named.
Installed Install(DWORD flags, const char* src, const char* dest, const char* destDir, const char* curDir = "",
                  UINT tmpSize = MAX_PATH) {
  char tmp[MAX_PATH];
  Sentinel(tmp);
  UINT len = tmpSize;
  DWORD r = VerInstallFileA(flags, src, dest, "C:\\TEMP\\rvl", destDir, curDir, tmp, &len);
  return Installed{r, tmp[0] == '#' ? "<untouched>" : tmp, len};
}

// Carries two flags: the first replaces the destination without regard to version, the second
// keeps the old copy in the current directory. Tests about deleting that copy spell the flags out
// instead.
const DWORD kForce = VIFF_FORCEINSTALL | VIFF_DONTDELETEOLD;

TEST_F(Version, InstallExpandsCompressedSourcesAndCopiesOthers) {
  std::string plain = "The application file, " + std::string(3000, 'z') + " with a tail.";
  WriteBytes("C:\\TEMP\\rvl\\5", Compressed(plain));
  WriteBytes("C:\\TEMP\\rvl\\6", "plain bytes");
  MakeDirs("C:\\Apps");
  // A packed source must come out expanded under the destination name.
  Installed a = Install(kForce, "5", "5", "C:\\Apps");
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.tmp, "<untouched>");
  EXPECT_EQ(ReadBytes("C:\\Apps\\5").value_or(""), plain);
  // An unpacked source is copied byte for byte. Other letter case and a trailing backslash still
  // name the same folder.
  EXPECT_EQ(Install(0, "6", "six.txt", "c:\\apps\\").result, 0u);
  EXPECT_EQ(ReadBytes("C:\\Apps\\six.txt").value_or(""), "plain bytes");
  EXPECT_EQ(ListDir("C:\\Apps"), (std::vector<std::string>{"5", "six.txt"}));  // no temporary copies
  EXPECT_TRUE(IsFile("C:\\TEMP\\rvl\\5"));  // the source stays
}

TEST_F(Version, UnreadableSourcesAndMissingFolders) {
  WriteBytes("C:\\TEMP\\rvl\\2", "x");
  WriteBytes("C:\\TEMP\\rvl\\3", "x");
  FailFileOpen("C:\\TEMP\\rvl\\3");
  MakeDirs("C:\\Apps");
  struct Case {
    const char* src;
    const char* destDir;
    DWORD result;
  } cases[] = {
      {"9", "C:\\Apps", VIF_CANNOTREADSRC},  // missing
      {"3", "C:\\Apps", VIF_CANNOTREADSRC},  // cannot be opened
      {"2", "C:\\NoSuchDir", VIF_CANNOTCREATE},
      {"2", "C:\\Blocked", VIF_CANNOTCREATE},
  };
  // The folder has to exist, so that the failure comes from creating the file in it and not from a
  // missing directory.
  MakeDirs("C:\\Blocked");
  FailFileCreate("C:\\Blocked\\out");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(Install(kForce, cases[i].src, "out", cases[i].destDir).result, cases[i].result) << "case " << i;
  // A failed install must leave nothing behind, neither the target nor a temporary copy.
  EXPECT_TRUE(ListDir("C:\\Apps").empty());
  EXPECT_TRUE(ListDir("C:\\Blocked").empty());
}

// What Wine's VerInstallFileA made of damaged members (probed with a small MinGW program): it
// reports success whatever the data, expands up to where the data ends without looking at the
// declared length, and copies a file without a whole header as it stands.
TEST_F(Version, DamagedMembersAreExpandedAsWineExpandsThem) {
  const std::string text = std::string(300, 'a') + "[Gen]\r\nAppName=Sample\r\n";
  const std::string member = Compressed(text);
  std::string declaresMore = member, declaresLess = member;
  // The declared length is the four bytes at offset 10, low byte first. The two variants claim
  // 0xFFFFFFFF and 10 bytes around the same packed data.
  declaresMore.replace(10, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  declaresLess.replace(10, 4, std::string("\x0A\0\0\0", 4));
  std::string cut = member.substr(0, member.size() - 3);
  struct Case {
    const char* what;
    std::string stored;
    std::string expanded;
  } cases[] = {
      {"whole", member, text},
      {"declaring 4 GiB", declaresMore, text},
      {"declaring less than it holds", declaresLess, text},
      {"shorter than a header", member.substr(0, 12), member.substr(0, 12)},
      {"starting early", "0123456789" + member, "0123456789" + member},
      {"empty", "", ""},
  };
  MakeDirs("C:\\Apps");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    // The passes share one source and one destination name, so each pass overwrites the result of
    // the one before it, which kForce permits.
    WriteBytes("C:\\TEMP\\rvl\\1", cases[i].stored);
    EXPECT_EQ(Install(kForce, "1", "out", "C:\\Apps").result, 0u);
    EXPECT_EQ(ReadBytes("C:\\Apps\\out").value_or("<none>"), cases[i].expanded);
  }
  // Cut short: what the data held up to its end, a prefix of the text.
  WriteBytes("C:\\TEMP\\rvl\\1", cut);
  EXPECT_EQ(Install(kForce, "1", "out", "C:\\Apps").result, 0u);
  std::string got = ReadBytes("C:\\Apps\\out").value_or("<none>");
  // The exact length depends on where the packed data was cut, so the test asks for a non-empty
  // result that is shorter than the text and equal to its beginning.
  EXPECT_LT(got.size(), text.size());
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got, text.substr(0, got.size()));
}

TEST_F(Version, ANewerCopyIsKeptUnlessForced) {
  WriteBytes("C:\\WINDOWS\\SYSTEM\\shared.dll", VersionedFileBytes(2, 0, 0, 0, "installed"));
  WriteBytes("C:\\TEMP\\rvl\\4", Compressed(VersionedFileBytes(1, 5, 0, 0, "offered")));
  // Version 1.5 is offered over 2.0 without force. The installed file stays, and the expanded
  // offer waits beside it under a temporary name that the caller receives.
  Installed i = Install(0, "4", "shared.dll", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(i.result, (DWORD)(VIF_TEMPFILE | VIF_MISMATCH | VIF_SRCOLD));
  ASSERT_NE(i.tmp, "<untouched>");
  EXPECT_EQ(i.tmp.find('\\'), std::string::npos);  // a bare name in the destination folder
  EXPECT_EQ(i.tmpLen, i.tmp.size() + 1);
  EXPECT_EQ(ReadBytes("C:\\WINDOWS\\SYSTEM\\" + i.tmp).value_or(""), VersionedFileBytes(1, 5, 0, 0, "offered"));
  EXPECT_EQ(ReadBytes("C:\\WINDOWS\\SYSTEM\\shared.dll").value_or(""), VersionedFileBytes(2, 0, 0, 0, "installed"));
  EXPECT_EQ(VerCalls().back().tmpFileOut, i.tmp);

  // The current and the destination directory are the same here, and no flag protects the old
  // copy. The check below shows that deleting the old copy does not take the new one with it.
  Installed forced = Install(VIFF_FORCEINSTALL, "4", "shared.dll", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(forced.result, 0u);
  EXPECT_EQ(ReadBytes("C:\\WINDOWS\\SYSTEM\\shared.dll").value_or(""), VersionedFileBytes(1, 5, 0, 0, "offered"));
  // An older installed copy is replaced without force.
  WriteBytes("C:\\TEMP\\rvl\\7", VersionedFileBytes(3, 0, 0, 0, "newest"));
  // The forced call left version 1.5 installed, so 3.0 counts as newer.
  EXPECT_EQ(Install(0, "7", "shared.dll", "C:\\WINDOWS\\SYSTEM").result, 0u);
}

TEST_F(Version, AReadOnlyDestinationIsWriteProtected) {
  WriteBytes("C:\\Apps\\keep.txt", "old");
  SetReadOnly("C:\\Apps\\keep.txt");
  WriteBytes("C:\\TEMP\\rvl\\3", "new");
  // Write protection wins over force, so both flag sets must give the same result. The cast gives
  // both list entries the type DWORD, without which the list's type could not be deduced.
  for (DWORD flags : {kForce, (DWORD)0}) {
    Installed i = Install(flags, "3", "keep.txt", "C:\\Apps");
    EXPECT_EQ(i.result, (DWORD)VIF_WRITEPROT) << flags;
    EXPECT_EQ(i.tmp, "<untouched>") << flags;
  }
  EXPECT_EQ(ReadBytes("C:\\Apps\\keep.txt").value_or(""), "old");
  EXPECT_EQ(ListDir("C:\\Apps"), std::vector<std::string>{"keep.txt"});
}

TEST_F(Version, ADestinationHeldOpenIsNotReplaced) {
  // What Wine's service does, whatever the flags: a copy held without FILE_SHARE_DELETE stays
  // as it was; one held with it is deleted, and the new copy does not take its name.
  struct Case {
    DWORD access, share;
    DWORD result;
    std::vector<std::string> left;
  } cases[] = {
      {GENERIC_READ, 0, VIF_SHARINGVIOLATION | VIF_CANNOTDELETE, {"held.txt"}},
      {GENERIC_READ, FILE_SHARE_READ, VIF_SHARINGVIOLATION | VIF_CANNOTDELETE, {"held.txt"}},
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       VIF_SHARINGVIOLATION | VIF_CANNOTDELETE, {"held.txt"}},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, VIF_CANNOTRENAME, {}},
  };
  WriteBytes("C:\\TEMP\\rvl\\3", "new");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    for (DWORD flags : {kForce, (DWORD)0}) {
      SCOPED_TRACE(::testing::Message() << "case " << i << ", flags " << flags);
      // Written anew in each pass, because the case that shares deletion ends with the file gone.
      WriteBytes("C:\\Apps\\held.txt", "old");
      HANDLE h = CreateFileA("C:\\Apps\\held.txt", cases[i].access, cases[i].share, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      Installed got = Install(flags, "3", "held.txt", "C:\\Apps");
      // The handle is closed before the folder is listed, since a file deleted while open may keep
      // its name until its last handle goes.
      CloseHandle(h);
      EXPECT_EQ(got.result, cases[i].result);
      EXPECT_EQ(got.tmp, "<untouched>");
      EXPECT_EQ(ListDir("C:\\Apps"), cases[i].left);
      if (!cases[i].left.empty()) EXPECT_EQ(ReadBytes("C:\\Apps\\held.txt").value_or(""), "old");
    }
  }
}

TEST_F(Version, AnExistingCopyIsReplacedWhenForced) {
  WriteBytes("C:\\Apps\\5", "old");
  WriteBytes("C:\\TEMP\\rvl\\5", Compressed("new content"));
  EXPECT_EQ(Install(kForce, "5", "5", "C:\\Apps").result, 0u);
  EXPECT_EQ(ReadBytes("C:\\Apps\\5").value_or(""), "new content");
  // One name in the folder means that the temporary copy took over the old file's name and did not
  // stay beside it.
  EXPECT_EQ(ListDir("C:\\Apps"), std::vector<std::string>{"5"});
}

TEST_F(Version, AnOldCopyElsewhereIsDeletedUnlessKept) {
  WriteBytes("C:\\WINDOWS\\lib.dll", "old");
  WriteBytes("C:\\TEMP\\rvl\\2", "new");
  // The old copy lies in C:\WINDOWS and the new one goes to its SYSTEM folder. With
  // VIFF_DONTDELETEOLD both remain; the second call, without it, removes the one in the current
  // directory.
  EXPECT_EQ(Install(VIFF_FORCEINSTALL | VIFF_DONTDELETEOLD, "2", "lib.dll", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS").result,
            0u);
  EXPECT_TRUE(IsFile("C:\\WINDOWS\\lib.dll"));
  EXPECT_EQ(Install(VIFF_FORCEINSTALL, "2", "lib.dll", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS").result, 0u);
  EXPECT_FALSE(IsFile("C:\\WINDOWS\\lib.dll"));
  EXPECT_EQ(ReadBytes("C:\\WINDOWS\\SYSTEM\\lib.dll").value_or(""), "new");
}

TEST_F(Version, ASmallTemporaryNameBufferIsReported) {
  WriteBytes("C:\\Apps\\lib.dll", VersionedFileBytes(2, 0, 0, 0));
  WriteBytes("C:\\TEMP\\rvl\\1", VersionedFileBytes(1, 0, 0, 0));
  // The offered file is older and force is absent, so a temporary copy would normally stay. Its
  // name does not fit into 4 bytes, so the copy is removed and VIF_TEMPFILE is missing from the
  // result.
  Installed i = Install(0, "1", "lib.dll", "C:\\Apps", "", 4);
  EXPECT_EQ(i.result, (DWORD)(VIF_MISMATCH | VIF_SRCOLD | VIF_BUFFTOOSMALL));
  EXPECT_EQ(i.tmp, "<untouched>");
  EXPECT_EQ(i.tmpLen, 12u);  // VIFxxxx.TMP and its terminator
  EXPECT_EQ(ListDir("C:\\Apps"), std::vector<std::string>{"lib.dll"});  // no copy left
}

TEST_F(Version, InjectedBitsFollowTheFileName) {
  WriteBytes("C:\\TEMP\\rvl\\5", Compressed("app file"));
  MakeDirs("C:\\Apps");
  // The stub asks for "ReadMe.txt" and installs it under its member number.
  AddInstallFault("readme.txt", VIF_TEMPFILE | VIF_FILEINUSE, 1);
  // This call has to come first. The fault is set for readme.txt, while the install names just
  // "5", so the link between them is the file name last asked for here.
  Find(0, "ReadMe.txt", "C:\\Apps");
  Installed first = Install(kForce, "5", "5", "C:\\Apps");
  // Because VIF_TEMPFILE is among the injected bits, the expanded data stays under the temporary
  // name and "5" is not created.
  EXPECT_EQ(first.result, (DWORD)(VIF_TEMPFILE | VIF_FILEINUSE));
  EXPECT_FALSE(IsFile("C:\\Apps\\5"));
  EXPECT_EQ(ReadBytes("C:\\Apps\\" + first.tmp).value_or(""), "app file");
  EXPECT_EQ(VerCalls().back().injected, (DWORD)(VIF_TEMPFILE | VIF_FILEINUSE));
  // Clears the temporary file away before the retry, as a caller would.
  DeleteFileA(("C:\\Apps\\" + first.tmp).c_str());
  // Used up after one call: the retry succeeds.
  EXPECT_EQ(Install(kForce, "5", "5", "C:\\Apps").result, 0u);
  // Bits without VIF_TEMPFILE are added to a call that does its work.
  AddInstallFault("*", VIF_OUTOFSPACE);
  // This bit is reported although the file is written, so a result other than 0 does not prove
  // that the destination is missing.
  EXPECT_EQ(Install(kForce, "5", "other", "C:\\Apps").result, (DWORD)VIF_OUTOFSPACE);
  EXPECT_TRUE(IsFile("C:\\Apps\\other"));
}

TEST_F(Version, EveryInstallCallIsRecordedWithItsArguments) {
  WriteBytes("C:\\TEMP\\rvl\\0", Compressed("[Gen]\r\nAppName=X\r\n"));
  char tmp[MAX_PATH] = "";
  UINT len = MAX_PATH;
  // Source and destination folder are the same, so the packed "0" is expanded to "00" beside it.
  DWORD r = VerInstallFileA(kForce, "0", "00", "C:\\TEMP\\rvl", "C:\\TEMP\\rvl", "", tmp, &len);
  EXPECT_EQ(r, 0u);
  ASSERT_EQ(VerCalls().size(), 1u);
  // The reference is last used before the next service call, because a new record could move the
  // stored ones.
  const VerCall& c = VerCalls()[0];
  EXPECT_TRUE(c.install);
  EXPECT_EQ(c.flags, kForce);
  EXPECT_EQ(c.srcFileName, "0");
  EXPECT_EQ(c.destFileName, "00");
  EXPECT_EQ(c.srcDir, "C:\\TEMP\\rvl");
  EXPECT_EQ(c.destDir, "C:\\TEMP\\rvl");
  EXPECT_EQ(c.curDir, "");
  EXPECT_EQ(c.tmpFileLenIn, (UINT)MAX_PATH);
  EXPECT_EQ(c.result, 0u);
  EXPECT_EQ(ReadBytes("C:\\TEMP\\rvl\\00").value_or(""), "[Gen]\r\nAppName=X\r\n");
  // Null for every argument must end in an error result, not in a crash, and gives the same code
  // as a source that cannot be read.
  EXPECT_EQ(VerInstallFileA(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            (DWORD)VIF_CANNOTREADSRC);
}

// Goes through the usual three steps of size, block and root query. It returns the block size, or
// 0 if a step fails, and writes ms and ls just on success, so callers assert the result before
// they look at the numbers.
DWORD VersionOf(const char* name, DWORD* ms, DWORD* ls) {
  // Starts at 99, so the check below proves that the size call stores 0, even when it finds no
  // version.
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeA(name, &handle);
  EXPECT_EQ(handle, 0u);
  if (!size) return 0;
  // The filler is not zero, so bytes that the next call fails to write cannot pass for valid zero
  // fields.
  std::vector<BYTE> block(size, 0xCC);
  if (!GetFileVersionInfoA(name, 0, size, block.data())) return 0;
  // Will point into block, not to a copy, so the numbers must be taken out before the function
  // returns.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(block.data(), "\\", (LPVOID*)&info, &len)) return 0;
  EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(info->dwSignature, (DWORD)VS_FFI_SIGNATURE);
  *ms = info->dwFileVersionMS;
  *ls = info->dwFileVersionLS;
  return size;
}

TEST_F(Version, ComCtl32VersionIsTheOneATestSets) {
  DWORD ms = 0, ls = 0;
  SetComCtl32Version(4, 72, 2106, 4);
  ASSERT_NE(VersionOf("ComCtl32.dll", &ms, &ls), 0u);
  // MAKELONG takes the low half first: version 4.72 is 4 in the high word and 72 in the low word,
  // 0x00040048. The build pair 2106.4 is packed the same way.
  EXPECT_EQ(ms, (DWORD)MAKELONG(72, 4));
  EXPECT_EQ(ls, (DWORD)MAKELONG(4, 2106));
  SetComCtl32Version(5, 0, 0, 0);
  ASSERT_NE(VersionOf("comctl32.DLL", &ms, &ls), 0u);
  EXPECT_EQ(ms, (DWORD)MAKELONG(0, 5));
  // From here the library counts as missing, and the size call must also accept a null handle
  // pointer.
  SetComCtl32Absent();
  EXPECT_EQ(VersionOf("ComCtl32.dll", &ms, &ls), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("ComCtl32.dll", nullptr), 0u);
}

TEST_F(Version, VersionInformationOfFilesAndBadBlocks) {
  DWORD ms = 0, ls = 0;
  WriteBytes("C:\\Apps\\v.dll", VersionedFileBytes(1, 2, 3, 4, "MZ header"));
  ASSERT_NE(VersionOf("C:\\apps\\V.DLL", &ms, &ls), 0u);
  EXPECT_EQ(ms, (DWORD)MAKELONG(2, 1));
  EXPECT_EQ(ls, (DWORD)MAKELONG(4, 3));
  WriteBytes("C:\\Apps\\none.dll", "no version here");
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Apps\\none.dll", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Apps\\missing.dll", nullptr), 0u);
  // 256 bytes of one letter have a plausible size but no version structure, so the query has to
  // check the contents before it follows them.
  std::vector<BYTE> junk(256, 0x41);
  LPVOID p = nullptr;
  UINT len = 0;
  EXPECT_FALSE(VerQueryValueA(junk.data(), "\\", &p, &len));
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &p, &len));
  BYTE small[8];
  // A buffer too small for the block gives a failure, not a shortened block reported as success.
  EXPECT_FALSE(GetFileVersionInfoA("C:\\Apps\\v.dll", 0, sizeof small, small));
}

TEST_F(Version, OnlyTheSystemFoldersVersionDllLoads) {
  WriteBytes("C:\\Downloads\\version.dll", "planted");
  struct Case {
    const char* path;
    bool loads;
  } cases[] = {
      {"C:\\WINDOWS\\SYSTEM\\version.dll", true},
      {"c:\\windows\\system\\VERSION.DLL", true},
      {"version.dll", false},
      {"C:\\Downloads\\version.dll", false},
      {"C:\\WINDOWS\\version.dll", false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The path has to name the copy in the system folder, in either letter case. A bare name fails
    // as well, so a file planted elsewhere is not picked up by a search.
    HMODULE m = LoadLibraryA(cases[i].path);
    EXPECT_EQ(m != nullptr, cases[i].loads) << "case " << i;
    if (m) FreeLibrary(m);
  }
  // Failed loads are recorded too, in the caller's spelling.
  ASSERT_EQ(LoadLibraryCalls().size(), sizeof cases / sizeof cases[0]);
  EXPECT_EQ(LoadLibraryCalls()[1], "c:\\windows\\system\\VERSION.DLL");
  EXPECT_EQ(LoadedLibraries(), 0);

  HMODULE m = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\version.dll");
  ASSERT_NE(m, nullptr);
  typedef DWORD(WINAPI * FindFn)(DWORD, LPCSTR, LPCSTR, LPCSTR, LPSTR, PUINT, LPSTR, PUINT);
  FindFn find = (FindFn)(void*)GetProcAddress(m, "VerFindFileA");
  // The exported address is the very function that the other tests call directly, so their results
  // hold for callers that reach it through the library.
  EXPECT_EQ(find, &VerFindFileA);
  EXPECT_NE(GetProcAddress(m, "VerInstallFileA"), nullptr);
  EXPECT_NE(GetProcAddress(m, "GetFileVersionInfoSizeA"), nullptr);
  EXPECT_NE(GetProcAddress(m, "GetFileVersionInfoA"), nullptr);
  EXPECT_NE(GetProcAddress(m, "VerQueryValueA"), nullptr);
  // Export names are compared with case, unlike paths.
  EXPECT_EQ(GetProcAddress(m, "verfindfilea"), nullptr);
  EXPECT_EQ(LoadedLibraries(), 1);
  EXPECT_TRUE(FreeLibrary(m));
  // The single load was undone by the first call, so the handle is no longer valid and the second
  // call is refused.
  EXPECT_FALSE(FreeLibrary(m));

  FailLoadLibrary("C:\\WINDOWS\\SYSTEM\\version.dll");
  // The load fault matches the path without regard to case and overrides the one location that
  // otherwise works.
  EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\SYSTEM\\VERSION.dll"), nullptr);
}

}  // namespace
