// Paths, names and files of the simulated machine.
#include <windows.h>

#include <cstring>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Drives the Win32 path, file, folder and search calls of the simulated machine and compares their
// results, last errors and output buffers with expected values. Helpers such as WriteBytes,
// ReadBytes, ListDir and HostPath prepare and inspect the machine from outside; what WriteBytes
// does is not entered in the lists that FileOps and CreateFileCalls return, so those hold just the
// calls under test. Buffers are filled by Sentinel first, and a surviving '#' shows how far a call
// wrote. GetLastError has to be read before the next simulated call, which may replace it.
class Files : public MachineTest {};

// Resolves a name through GetFullPathNameA. Both kinds of failure, a zero result and a result that
// says the buffer is too small, become "<fail>", so a comparison shows a readable mismatch instead
// of leftover buffer contents.
std::string FullName(const char* in) {
  char buf[MAX_PATH];
  Sentinel(buf);
  DWORD n = GetFullPathNameA(in, MAX_PATH, buf, nullptr);
  if (n == 0 || n >= MAX_PATH) return "<fail>";
  return buf;
}

TEST_F(Files, FullPathsResolveAgainstTheCurrentDirectory) {
  // The folder has to exist before the next line, because SetCurrentDirectoryA refuses missing
  // folders.
  ASSERT_TRUE(MakeDirs("C:\\Work\\Sub"));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"file.txt", "C:\\Work\\file.txt"},
      {".\\Sub\\..\\x", "C:\\Work\\x"},
      {"..\\..\\..\\up", "C:\\up"},
      {"\\rooted", "C:\\rooted"},
      {"C:rel", "C:\\Work\\rel"},
      {"D:rel", "D:\\rel"},
      {"c:/a/b/", "c:\\a\\b\\"},
      {"C:\\a\\\\b", "C:\\a\\b"},
      {"C:\\a\\name. ", "C:\\a\\name"},
      {"\\\\srv\\share\\dir\\..\\f", "\\\\srv\\share\\f"},
      {"C:\\", "C:\\"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(FullName(cases[i].in), cases[i].out) << "case " << i << ": " << cases[i].in;
}

TEST_F(Files, FullPathGivesTheFilePartAndTheSizeNeeded) {
  char buf[MAX_PATH];
  Sentinel(buf);
  LPSTR part = nullptr;
  // On success the result leaves out the terminator: "C:\dir\" is 7 characters and "name.ext" is
  // 8, which makes 15.
  DWORD n = GetFullPathNameA("C:\\dir\\name.ext", MAX_PATH, buf, &part);
  EXPECT_EQ(n, 15u);
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "name.ext");
  Sentinel(buf);
  // A buffer of 15 holds the characters but not the terminator. The call then reports the 16 that
  // it needs and leaves the buffer untouched.
  n = GetFullPathNameA("C:\\dir\\name.ext", 15, buf, &part);
  EXPECT_EQ(n, 16u);  // with its terminator
  EXPECT_EQ(buf[0], '#');
}

TEST_F(Files, NamesMatchExistingEntriesInAnyLetterCase) {
  ASSERT_TRUE(WriteBytes("C:\\Program Files\\App\\ReadMe.TXT", "hello"));
  HANDLE h = CreateFileA("c:\\PROGRAM FILES\\app\\readme.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char data[16] = {0};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, data, sizeof data, &got, nullptr));
  EXPECT_EQ(std::string(data, got), "hello");
  EXPECT_TRUE(CloseHandle(h));
  // A new file keeps its spelling; the existing folders keep theirs.
  h = CreateFileA("C:\\program files\\APP\\New.Dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // CREATE_NEW went through folders typed in other letter case, yet no second folder appears: both
  // files are listed together under the existing one.
  EXPECT_EQ(ListDir("C:\\Program Files\\App"), (std::vector<std::string>{"New.Dat", "ReadMe.TXT"}));
  // HostPath finds entries in any letter case but answers with the spelling stored on the host,
  // whose file system may itself distinguish case.
  EXPECT_EQ(HostPath("c:\\program files\\app\\new.dat"), root_ + "/drives/C/Program Files/App/New.Dat");
}

TEST_F(Files, DoubleByteNamesKeepTheirTrailBackslash) {
  // The code page has to be set before any such path is parsed. Under a single-byte code page the
  // 0x5C would count as a separator and split the name.
  SetCodePage(932);
  // 0x95 0x5C is one character whose second byte is a backslash.
  std::string dir = std::string("C:\\A\x95\x5C", 6);
  EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_EQ(ListDir("C:\\"), (std::vector<std::string>{"A\x95\x5C", "Downloads", "TEMP", "WINDOWS"}));
  // The path now ends in two 0x5C bytes. The first belongs to the character and must stay, while
  // the second is a real separator and may be dropped.
  EXPECT_TRUE(IsDir(dir + "\\"));
  EXPECT_EQ(FullName((dir + "\\f").c_str()), dir + "\\f");
}

TEST_F(Files, UncPathsNeedAShare) {
  DWORD attrs = GetFileAttributesA("\\\\server\\share\\x");
  EXPECT_EQ(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_NETPATH);
  // Once the share is known its root counts as an existing folder, so a folder can be created
  // directly below it.
  AddShare("server", "share");
  EXPECT_TRUE(CreateDirectoryA("\\\\SERVER\\Share\\Apps", nullptr));
  EXPECT_TRUE(IsDir("\\\\server\\share\\apps"));
  // Server and share take the spelling given to AddShare, not the one typed in CreateDirectoryA,
  // while the new folder keeps its own "Apps".
  EXPECT_EQ(HostPath("\\\\server\\share\\apps"), root_ + "/unc/server/share/Apps");
}

TEST_F(Files, CreateDispositions) {
  WriteBytes("C:\\old.txt", "old");
  // The rows build on each other, so their order matters. CREATE_NEW leaves "old" in place,
  // CREATE_ALWAYS empties the file, and OPEN_EXISTING then finds it empty. Likewise the first
  // OPEN_ALWAYS makes new2.txt and the second finds it, which succeeds but still reports
  // ERROR_ALREADY_EXISTS.
  struct Case {
    const char* path;
    DWORD disposition;
    bool ok;
    DWORD error;  // GetLastError after the call
    const char* content;  // afterwards, nullptr: absent
  } cases[] = {
      {"C:\\old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"C:\\old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"C:\\old.txt", OPEN_EXISTING, true, 0, ""},
      {"C:\\new1.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"C:\\new2.txt", OPEN_ALWAYS, true, 0, ""},
      {"C:\\new2.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"C:\\nodir\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\WINDOWS", CREATE_ALWAYS, false, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\WINDOWS", CREATE_NEW, false, ERROR_FILE_EXISTS, nullptr},  // as Wine does
      {"C:\\bad?.txt", CREATE_ALWAYS, false, ERROR_INVALID_NAME, nullptr},
      {"Q:\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    // A value that no row expects. Where a row wants 0, this proves that the successful call
    // clears the last error rather than leaving it alone.
    SetLastError(12345);
    HANDLE h = CreateFileA(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << "case " << i;
    EXPECT_EQ(GetLastError(), c.error) << "case " << i;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // ReadBytes gives no value for a folder as well as for a missing file, which is why the
    // C:\WINDOWS rows carry nullptr too.
    std::optional<std::string> now = ReadBytes(c.path);
    if (c.content) EXPECT_EQ(now.value_or("<absent>"), c.content) << "case " << i;
    else EXPECT_FALSE(now.has_value()) << "case " << i;
  }
  // The refused opens must not leave a handle behind either.
  EXPECT_EQ(OpenFileHandles(), 0);
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = CreateFileA("C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Four back from the end of ten bytes is position 6.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buf[8];
  Sentinel(buf);
  // Eight bytes are asked for but four remain. The read succeeds with the short count, and the '#'
  // after "6789" shows that nothing was written past it.
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 5), "6789#");
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // A position before the start of the file is refused, which is told apart from a valid position
  // by the last error.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 5u);
  EXPECT_TRUE(CloseHandle(h));
  // A closed handle stays invalid: closing it again and reading through it both fail.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
}

TEST_F(Files, TimesAreReadAndSetThroughAHandle) {
  WriteBytes("C:\\f", "x");
  HANDLE w = CreateFileA("C:\\f", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The reader has to share writing, since a handle with write access is already open. In the same
  // way the writer above shares reading.
  HANDLE r = CreateFileA("C:\\f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  const FILETIME y2000 = {0x256D4000u, 0x01BF53EBu};  // 2000-01-01 00:00:00 UTC
  const FILETIME none = {0, 0};
  FILETIME got[3];
  EXPECT_TRUE(SetFileTime(w, nullptr, &none, &y2000));  // a zero time leaves that one as it is
  EXPECT_TRUE(GetFileTime(r, &got[0], &got[1], &got[2]));
  // Just the write time was set, yet all three times read back as that value: the simulated
  // machine shows one time for creation, access and writing.
  for (const FILETIME& t : got) {
    EXPECT_EQ(t.dwHighDateTime, y2000.dwHighDateTime);
    EXPECT_EQ(t.dwLowDateTime, y2000.dwLowDateTime);
  }
  // The search must see the new time while both handles are still open.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("C:\\f", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(found.ftLastWriteTime.dwLowDateTime, y2000.dwLowDateTime);
  EXPECT_FALSE(SetFileTime(r, nullptr, nullptr, &y2000)) << "a handle for reading only";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GetFileTime(w, nullptr, nullptr, &got[0])) << "a handle for writing only";
  CloseHandle(w);
  CloseHandle(r);
  EXPECT_FALSE(GetFileTime(r, nullptr, nullptr, &got[0]));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(Files, AccessAndShareModesAreEnforced) {
  WriteBytes("C:\\f", "x");
  HANDLE r = CreateFileA("C:\\f", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  DWORD n;
  // The handle lacks write access, so this is ERROR_ACCESS_DENIED. The conflicts between handles
  // further down give ERROR_SHARING_VIOLATION instead.
  EXPECT_FALSE(WriteFile(r, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  HANDLE r2 = CreateFileA("C:\\F", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(r2, INVALID_HANDLE_VALUE);
  // Two readers get along, but neither of them shares writing, so a writer is refused whatever it
  // shares itself.
  HANDLE w = CreateFileA("C:\\f", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileA("C:\\f"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  // Both readers have to be closed before the deletion can succeed, as neither was opened with
  // FILE_SHARE_DELETE.
  CloseHandle(r);
  CloseHandle(r2);
  EXPECT_TRUE(DeleteFileA("C:\\f"));
}

TEST_F(Files, ReadOnlyFilesRefuseWritesDeletesAndReplacing) {
  WriteBytes("C:\\ro.txt", "keep");
  WriteBytes("C:\\src.txt", "new");
  SetReadOnly("C:\\ro.txt");
  EXPECT_EQ(CreateFileA("C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // Read access alone does not help here: CREATE_ALWAYS would empty the file, so the attribute
  // blocks it.
  EXPECT_EQ(CreateFileA("C:\\ro.txt", GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // FALSE allows an existing target to be replaced, but the read-only attribute still wins and the
  // contents stay "keep".
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\ro.txt", FALSE));
  EXPECT_EQ(ReadBytes("C:\\ro.txt").value_or(""), "keep");
  HANDLE h = CreateFileA("C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  SetReadOnly("C:\\ro.txt", false);
  EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
}

TEST_F(Files, CopyMoveAndDeleteAreRecordedInOrder) {
  WriteBytes("C:\\a.txt", "A");
  WriteBytes("C:\\b.txt", "B");
  // From here the calls can use relative names, so the records show whether they were resolved.
  // This call is itself the first record.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  EXPECT_FALSE(CopyFileA("a.txt", "b.txt", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyFileA("a.txt", "b.txt", FALSE));
  // MoveFileA does not replace an existing target, and "B.TXT" counts as the existing b.txt.
  EXPECT_FALSE(MoveFileA("a.txt", "B.TXT"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileA("a.txt", "c.txt"));
  EXPECT_TRUE(MoveFileA("c.txt", "C.TXT"));  // a change of letter case only
  EXPECT_FALSE(DeleteFileA("a.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadBytes("C:\\b.txt").value_or(""), "A");
  // The listing is in byte order, so capitals come before small letters and "b.txt" is last.
  EXPECT_EQ(ListDir("C:\\"), (std::vector<std::string>{"C.TXT", "Downloads", "TEMP", "WINDOWS", "b.txt"}));
  // Failed calls are recorded as well as successful ones. Full paths keep the typed letter case,
  // as in C:\B.TXT, and the second path is empty for calls that take one path.
  struct Want {
    const char* call;
    const char* full1;
    const char* full2;
    bool ok;
  } want[] = {
      {"SetCurrentDirectoryA", "C:\\", "", true},
      {"CopyFileA", "C:\\a.txt", "C:\\b.txt", false},
      {"CopyFileA", "C:\\a.txt", "C:\\b.txt", true},
      {"MoveFileA", "C:\\a.txt", "C:\\B.TXT", false},
      {"MoveFileA", "C:\\a.txt", "C:\\c.txt", true},
      {"MoveFileA", "C:\\c.txt", "C:\\C.TXT", true},
      {"DeleteFileA", "C:\\a.txt", "", false},
  };
  const auto& ops = FileOps();
  // This has to stop the test on a mismatch, because the loop uses the index of ops to read want.
  ASSERT_EQ(ops.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].call, want[i].call) << "op " << i;
    EXPECT_EQ(ops[i].full1, want[i].full1) << "op " << i;
    EXPECT_EQ(ops[i].full2, want[i].full2) << "op " << i;
    EXPECT_EQ(ops[i].ok, want[i].ok) << "op " << i;
  }
  // Beside the full path a record keeps the argument as typed. The flag of this first copy is its
  // TRUE, which forbids replacing the target.
  EXPECT_EQ(ops[1].arg1, "a.txt");
  EXPECT_TRUE(ops[1].flag);
}

TEST_F(Files, FoldersOneLevelAtATimeAndOnlyEmptyOnesRemoved) {
  EXPECT_FALSE(CreateDirectoryA("C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(CreateDirectoryA("C:\\a", nullptr));
  EXPECT_FALSE(CreateDirectoryA("C:\\A\\", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CreateDirectoryA("C:\\a\\b\\", nullptr));
  WriteBytes("C:\\a\\b\\f", "");
  EXPECT_FALSE(RemoveDirectoryA("C:\\a\\b"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  // With the file gone, being the current directory is the one reason left for refusing the
  // removal.
  DeleteFileA("C:\\a\\b\\f");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\a\\b"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\a\\b"));  // the current directory
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(RemoveDirectoryA("c:\\A\\b\\"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(RemoveDirectoryA("C:\\a"));  // holds the current directory
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  // Leaving the folder lifts the refusal, and the same removal then succeeds.
  SetCurrentDirectoryA("C:\\");
  EXPECT_TRUE(RemoveDirectoryA("C:\\a\\b"));
  EXPECT_FALSE(IsDir("C:\\a\\b"));
}

TEST_F(Files, CurrentDirectoryRejectsMissingFoldersAndFiles) {
  WriteBytes("C:\\file", "");
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing"));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\file"));
  EXPECT_TRUE(SetCurrentDirectoryA("c:\\windows\\"));
  // The final separator is dropped, but the typed letter case is kept although the folder is named
  // WINDOWS.
  EXPECT_EQ(CurrentDir(), "c:\\windows");
}

TEST_F(Files, FolderGettersAndTheirBufferSizes) {
  // The lambdas give the getters one signature. GetTempPathA takes its size first, so its
  // arguments are swapped, and its folder is the one that ends in a backslash.
  struct Case {
    const char* name;
    std::string value;
    DWORD (*get)(char*, DWORD);
  } cases[] = {
      {"windows", "C:\\WINDOWS", [](char* b, DWORD n) { return (DWORD)GetWindowsDirectoryA(b, n); }},
      {"system", "C:\\WINDOWS\\SYSTEM", [](char* b, DWORD n) { return (DWORD)GetSystemDirectoryA(b, n); }},
      {"temp", "C:\\TEMP\\", [](char* b, DWORD n) { return GetTempPathA(n, b); }},
      {"module", "C:\\Downloads\\setup.exe", [](char* b, DWORD n) { return GetModuleFileNameA(nullptr, b, n); }},
  };
  for (const Case& c : cases) {
    char buf[MAX_PATH];
    Sentinel(buf);
    EXPECT_EQ(c.get(buf, MAX_PATH), c.value.size()) << c.name;
    EXPECT_EQ(std::string(buf), c.value) << c.name;
    // The terminator stands at index value.size(), so the byte after it must still be '#'.
    EXPECT_EQ(buf[c.value.size() + 1], '#') << c.name;
  }
  char buf[8];
  Sentinel(buf);
  // C:\WINDOWS has 10 characters, so the call asks for 11 with the terminator and writes nothing
  // into the 8 bytes.
  EXPECT_EQ(GetWindowsDirectoryA(buf, 8), 11u);
  EXPECT_EQ(buf[0], '#');
  // As Wine: a module path that does not fit with its terminator fills the buffer without one,
  // and the result is the buffer size.
  struct Cut {
    DWORD size, result;
    std::string written;
  } cuts[] = {{0, 0, ""}, {1, 1, "C"}, {8, 8, "C:\\Downl"}, {22, 22, "C:\\Downloads\\setup.exe"},
              {23, 22, std::string("C:\\Downloads\\setup.exe\0", 23)}};
  // The module path has 22 characters. Sizes 22 and 23 both return 22, but only the second leaves
  // room for the terminator, so the last error is what tells a cut path from a whole one.
  for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; ++i) {
    char module[32];
    Sentinel(module);
    // Clears what the previous row left, so that the row that fits can be expected to show 0.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, module, cuts[i].size), cuts[i].result) << "case " << i;
    EXPECT_EQ(GetLastError(), cuts[i].size < 23 ? (DWORD)ERROR_INSUFFICIENT_BUFFER : 0u) << "case " << i;
    // Compares one byte more than the call should write. That byte must be '#', and for size 0 it
    // is the very first one.
    EXPECT_EQ(std::string(module, cuts[i].written.size() + 1), cuts[i].written + "#") << "case " << i;
  }
}

TEST_F(Files, TheTemporaryFolderAndDrivesCanBeMoved) {
  SetTempDir("C:\\users\\ann\\Temp\\");
  char buf[MAX_PATH];
  Sentinel(buf);
  EXPECT_EQ(GetTempPathA(MAX_PATH, buf), 18u);
  EXPECT_STREQ(buf, "C:\\users\\ann\\Temp\\");
  // The test made none of these folders: after SetTempDir the whole path exists.
  EXPECT_TRUE(IsDir(buf));
  // A drive may be backed by a host folder that is not below the machine's root.
  std::string outside = root_ + "-drive-e";
  AddDrive('e', outside);
  EXPECT_TRUE(WriteBytes("E:\\f.txt", "e"));
  EXPECT_EQ(HostPath("e:\\F.TXT"), outside + "/f.txt");
}

TEST_F(Files, FindListsMatchesWithDotEntries) {
  // WriteBytes also makes the missing folder C:\d.
  WriteBytes("C:\\d\\one.txt", "1");
  WriteBytes("C:\\d\\Two.TXT", "22");
  WriteBytes("C:\\d\\three.dat", "");
  MakeDirs("C:\\d\\sub");
  // Collects the names that match a pattern. With no match it returns at once, so the caller can
  // still read the error of FindFirstFileA. Otherwise the last error is checked before FindClose,
  // which could change it.
  auto find = [](const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    FindClose(h);
    return names;
  };
  using V = std::vector<std::string>;
  // "*.*" also matches names without a dot, such as "sub", and the entries "." and "..".
  EXPECT_EQ(find("C:\\d\\*.*"), (V{".", "..", "Two.TXT", "one.txt", "sub", "three.dat"}));
  EXPECT_EQ(find("c:\\D\\*.txt"), (V{"Two.TXT", "one.txt"}));
  // Each '?' stands for at most one character here, so "Two" matches but the five letters of
  // "three" do not.
  EXPECT_EQ(find("C:\\d\\t??.*"), (V{"Two.TXT"}));
  EXPECT_EQ(find("C:\\d\\none*"), V{});
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("C:\\d\\two.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 2u);
  EXPECT_EQ(fd.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  FindClose(h);
  EXPECT_EQ(OpenFileHandles(), 0);
}

// As under Wine: a name that is not a valid 8.3 name gets a short name, and a pattern that
// matches only the short one finds the file too (report.tmpl for *.tmp).
TEST_F(Files, FindAlsoMatchesShortNames) {
  for (const char* name : {"a.tmp", "README", "report.tmpl", "Long Name.txt"}) WriteBytes(std::string("C:\\d\\") + name, "");
  std::vector<std::string> longNames, shortNames;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("C:\\d\\*.tmp", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    longNames.push_back(fd.cFileName);
    shortNames.push_back(fd.cAlternateFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  // This must end the test on a mismatch, since the lines below index the second entry.
  ASSERT_EQ(longNames, (std::vector<std::string>{"a.tmp", "report.tmpl"}));
  // "a.tmp" is already a valid 8.3 name, so its short name field stays empty.
  EXPECT_EQ(shortNames[0], "");
  // Eight characters, a dot and three more make 12. The three between "REPO~" and ".TMP" are not
  // checked, so the test does not depend on how they are chosen.
  EXPECT_EQ(shortNames[1].size(), 12u) << shortNames[1];
  EXPECT_EQ(shortNames[1].substr(0, 5), "REPO~");
  EXPECT_EQ(shortNames[1].substr(8), ".TMP");
  h = FindFirstFileA("C:\\d\\long name.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_EQ(std::string(fd.cAlternateFileName).substr(0, 5), "LONG~");
  // A pattern with ".*" also finds a name that has no extension.
  h = FindFirstFileA("C:\\d\\README.*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(fd.cAlternateFileName), "");
  EXPECT_FALSE(FindNextFileA(h, &fd));
  FindClose(h);
}

TEST_F(Files, InjectedFileFaults) {
  FailFileCreate("C:\\TEMP\\0");
  FailFileOpen("c:\\temp\\locked");
  WriteBytes("C:\\TEMP\\locked", "x");
  // WriteBytes gets past the faults set above, so the file exists although creating it through the
  // simulated calls is refused.
  WriteBytes("C:\\TEMP\\0", "old");
  EXPECT_EQ(CreateFileA("C:\\TEMP\\0", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  HANDLE h = CreateFileA("C:\\TEMP\\0", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);  // reading still works
  CloseHandle(h);
  // The fault was set as c:\temp\locked, so faults match paths in any letter case. Unlike the
  // creation fault, this one refuses reading too.
  EXPECT_EQ(CreateFileA("C:\\TEMP\\LOCKED", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  const auto& calls = CreateFileCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "C:\\TEMP\\0");
  EXPECT_EQ(calls[0].access, (DWORD)GENERIC_WRITE);
  EXPECT_EQ(calls[0].disposition, (DWORD)CREATE_ALWAYS);
  EXPECT_FALSE(calls[0].ok);
  EXPECT_TRUE(calls[1].ok);
  EXPECT_EQ(calls[2].fullPath, "C:\\TEMP\\LOCKED");
  EXPECT_FALSE(CreateDirectoryA("C:\\TEMP\\0\\", nullptr));
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\locked", "C:\\TEMP\\0", FALSE));
  EXPECT_TRUE(DeleteFileA("C:\\TEMP\\0"));  // deleting is not creating
  // The target was deleted just above, so an existing file cannot be what makes this move fail.
  EXPECT_FALSE(MoveFileA("C:\\TEMP\\locked", "C:\\TEMP\\0"));

  FailFileWrite("c:\\temp\\FULL");
  h = CreateFileA("C:\\TEMP\\full", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "made as on a full disk";
  DWORD n = 1;
  // Writing zero bytes succeeds even on the full disk; the fault strikes once there is data to
  // store.
  EXPECT_TRUE(WriteFile(h, "", 0, &n, nullptr));
  EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
  // The failed write leaves the created file in place, empty.
  EXPECT_EQ(ReadBytes("C:\\TEMP\\full").value_or("<none>"), "");
}

TEST_F(Files, OverlongPathsFail) {
  std::string longName = "C:\\" + std::string(300, 'a');
  EXPECT_EQ(CreateFileA(longName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
  // At 253 characters this path is below MAX_PATH (260), but Windows limits new folders to less,
  // as an 8.3 file name must still fit inside them.
  EXPECT_FALSE(CreateDirectoryA(("C:\\" + std::string(250, 'b')).c_str(), nullptr));
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(nullptr));
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Files, OpenMachineKeepsFilesAndNewDrivesWork) {
  WriteBytes("C:\\kept.txt", "k");
  AddDrive('D');
  WriteBytes("D:\\d.txt", "d");
  // Reopening the same root keeps the files and the added drive, whereas ResetMachine below
  // removes them.
  OpenMachine(root_);
  EXPECT_EQ(ReadBytes("C:\\kept.txt").value_or(""), "k");
  EXPECT_EQ(ReadBytes("d:\\D.TXT").value_or(""), "d");
  EXPECT_TRUE(FileOps().empty());
  ResetMachine(root_);
  EXPECT_FALSE(Exists("C:\\kept.txt"));
}

}  // namespace

namespace {

// Every path call takes odd names without harm (run under the sanitizers to see overruns).
TEST_F(Files, OddNamesAreRefusedOrHandledWithoutHarm) {
  // Makes 0x95 a lead byte, so the names that end in it break off in the middle of a character.
  SetCodePage(932);
  std::string longest(5000, 'x');
  const char* odd[] = {nullptr, "", "\\", "\\\\", "\\\\server", "\\\\server\\", "C:", ":", "C:\\..\\..",
                       "\x95", "C:\\\x95", "C:\\a\\\x95", "*", "C:\\*\\x", "con", "C:\\a\\.\\..\\.",
                       longest.c_str(), "C:\\TEMP\\", "C:\\TEMP\\\\\\\\"};
  // No results are compared, since the names differ in what they may do. What counts is that each
  // call returns, that no handle stays open and that the system folders survive.
  for (size_t i = 0; i < sizeof odd / sizeof odd[0]; ++i) {
    const char* p = odd[i];
    char buf[MAX_PATH];
    LPSTR part = nullptr;
    GetFullPathNameA(p, MAX_PATH, buf, &part);
    HANDLE h = CreateFileA(p, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    GetFileAttributesA(p);
    DeleteFileA(p);
    CopyFileA(p, p, FALSE);
    MoveFileA(p, p);
    MoveFileA("C:\\none", p);
    RemoveDirectoryA(p);
    // Creation follows removal on purpose of order: "C:\TEMP\" is among the names, and if the
    // removal succeeds, this call puts the folder back before the final checks.
    CreateDirectoryA(p, nullptr);
    WIN32_FIND_DATAA fd;
    h = FindFirstFileA(p, &fd);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    LoadLibraryA(p);
    char s[64];
    GetPrivateProfileStringA("a", "b", "", s, sizeof s, p);
    WritePrivateProfileStringA("a", "b", "c", p);
    DWORD ignored;
    GetFileVersionInfoSizeA(p, &ignored);
    // VerFindFileA reads these sizes and writes back lengths, so they are set anew for each name.
    UINT cl = MAX_PATH, dl = MAX_PATH;
    char cur[MAX_PATH], dest[MAX_PATH], tmp[MAX_PATH];
    VerFindFileA(0, p, p, p, cur, &cl, dest, &dl);
    UINT tl = MAX_PATH;
    VerInstallFileA(0, "x", "y", p, p, p, tmp, &tl);
    // A name that is accepted here becomes the current directory for the following rounds, where
    // relative names then resolve against it.
    SetCurrentDirectoryA(p);
  }
  EXPECT_EQ(OpenFileHandles(), 0);
  EXPECT_TRUE(IsDir("C:\\TEMP"));
  EXPECT_TRUE(IsDir("C:\\WINDOWS\\SYSTEM"));
}

}  // namespace
