// COM, special folders and the shell-link object with its .lnk files.
#include <shlobj.h>

#include <cstring>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Runs COM calls, special-folder lookups and .lnk files against a simulated Windows machine and
// checks results, stored bytes and leftover counts. FolderOf turns a folder number into a path,
// and MakeLink drives a shell-link object from creation to Save; the tests read links back with
// ReadLink or ReadLinkBytes. ForeignLink and kWineLink feed the reader bytes that the simulated
// Save did not produce. Calls share one machine state, so COM must be initialised before an object
// is created, and a fault set by a test acts on the calls after it.
class Shell : public MachineTest {};

// The stub defines its own GUID constants; so do the tests.
const GUID kClsidShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Folds an unknown folder number and an id list without a path into "<fail>", so a test compares
// one string. The shell allocates the id list, so it goes back through the shell's IMalloc, and
// Free has to come before that allocator's own Release.
std::string FolderOf(int csidl) {
  LPMALLOC malloc = nullptr;
  EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
  LPITEMIDLIST pidl = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &pidl) != S_OK) return "<fail>";
  char path[MAX_PATH];
  Sentinel(path);
  BOOL ok = SHGetPathFromIDListA(pidl, path);
  malloc->Free(pidl);
  malloc->Release();
  return ok ? path : "<fail>";
}

// Creates a link the way an installer does; returns Save's result.
HRESULT MakeLink(const std::string& target, const std::string& linkPath) {
  IShellLinkA* link = nullptr;
  HRESULT hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA, (void**)&link);
  if (FAILED(hr)) return hr;
  link->SetPath(target.c_str());
  IPersistFile* file = nullptr;
  // This asks the same object for a second interface, which adds a reference. Both pointers must
  // be released before the object goes away, even when Save fails.
  hr = link->QueryInterface(kIidPersistFile, (void**)&file);
  if (SUCCEEDED(hr)) {
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
    hr = file->Save(wide, TRUE);
    // SaveCompleted follows a successful Save alone, and its own result is dropped, so hr still
    // carries what Save returned.
    if (hr == S_OK) file->SaveCompleted(wide);
    file->Release();
  }
  link->Release();
  return hr;
}

TEST_F(Shell, SpecialFoldersBelongToTheUser) {
  EXPECT_EQ(FolderOf(CSIDL_DESKTOPDIRECTORY), "C:\\WINDOWS\\Profiles\\User\\Desktop");
  EXPECT_EQ(FolderOf(CSIDL_PROGRAMS), "C:\\WINDOWS\\Profiles\\User\\Start Menu\\Programs");
  SetUserName("Ann");
  EXPECT_EQ(FolderOf(CSIDL_DESKTOPDIRECTORY), DesktopDir());
  EXPECT_EQ(DesktopDir(), "C:\\WINDOWS\\Profiles\\Ann\\Desktop");
  EXPECT_TRUE(IsDir(ProgramsDir()));
  // No folder has this number, so the lookup fails. The count below then shows that neither this
  // call nor the successful ones left an id list behind.
  EXPECT_EQ(FolderOf(0x7777), "<fail>");
  EXPECT_EQ(OutstandingShellAllocs(), 0);
  char path[MAX_PATH];
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
}

TEST_F(Shell, SavedLinksPointAtTheirTargets) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE is still a success and adds to the depth, which is why the test ends with two
  // CoUninitialize calls.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  WriteBytes("C:\\Apps\\Mine\\my app.exe", "MZ");
  struct Case {
    std::string target, link;
  } cases[] = {
      {"C:\\Apps\\Mine\\my app.exe", DesktopDir() + "\\My App.lnk"},
      {"C:\\Apps\\Mine\\my app.exe", ProgramsDir() + "\\My App.lnk"},
      {"C:\\Apps\\Mine", DesktopDir() + "\\Folder.lnk"},
      {"\\\\server\\share\\tools\\t.exe", DesktopDir() + "\\Net.lnk"},
  };
  // The targets are a file, a folder and a network path that the test never creates, so saving
  // must not depend on what the target is or whether it exists.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(MakeLink(cases[i].target, cases[i].link), S_OK) << "case " << i;
    std::optional<LinkInfo> li = ReadLink(cases[i].link);
    ASSERT_TRUE(li.has_value()) << "case " << i;
    EXPECT_EQ(li->target, cases[i].target) << "case " << i;
  }
  EXPECT_EQ(LiveComObjects(), 0);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(ComInitDepth(), 0);
  EXPECT_EQ(OutstandingShellAllocs(), 0);
}

TEST_F(Shell, CallsAreRecordedInOrder) {
  CoInitialize(nullptr);
  // Drops whatever CoInitialize recorded, so the list starts at the object's creation.
  ClearRecords();
  EXPECT_EQ(MakeLink("C:\\a.exe", DesktopDir() + "\\A.lnk"), S_OK);
  std::vector<std::string> got;
  for (auto& c : ComCalls()) got.push_back(c.call + " " + c.arg);
  // The number after Release is the count that remains: the IPersistFile pointer goes first and
  // leaves 1, then the link pointer leaves 0.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "CoCreateInstance IShellLinkA",
                     "SetPath C:\\a.exe",
                     "QueryInterface IPersistFile",
                     "Save " + DesktopDir() + "\\A.lnk",
                     "SaveCompleted " + DesktopDir() + "\\A.lnk",
                     "Release 1",
                     "Release 0",
                 }));
  CoUninitialize();
}

TEST_F(Shell, FaultsOfLinksAndObjects) {
  CoInitialize(nullptr);
  // The fault is tied to one folder: the desktop save is denied and leaves no file, while the same
  // save under Programs succeeds.
  FailLinkSave(CSIDL_DESKTOPDIRECTORY);
  EXPECT_EQ(MakeLink("C:\\a.exe", DesktopDir() + "\\A.lnk"), E_ACCESSDENIED);
  EXPECT_FALSE(Exists(DesktopDir() + "\\A.lnk"));
  EXPECT_EQ(MakeLink("C:\\a.exe", ProgramsDir() + "\\A.lnk"), S_OK);
  EXPECT_EQ(MakeLink("C:\\a.exe", "C:\\NoFolder\\A.lnk"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // The 1 limits the fault to one creation, so the second attempt at B.lnk goes through.
  FailCoCreateInstance(E_OUTOFMEMORY, 1);
  EXPECT_EQ(MakeLink("C:\\a.exe", ProgramsDir() + "\\B.lnk"), E_OUTOFMEMORY);
  EXPECT_EQ(MakeLink("C:\\a.exe", ProgramsDir() + "\\B.lnk"), S_OK);
  // Starts as a non-null value, so the null check below proves that the failed call cleared the
  // pointer.
  IUnknown* u = (IUnknown*)1;
  EXPECT_EQ(CoCreateInstance(kIidPersistFile, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA, (void**)&u),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(u, nullptr);
  // The class exists here but the requested interface is really a class id, so the error differs
  // from the unregistered class above.
  EXPECT_EQ(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kClsidShellLink, (void**)&u),
            E_NOINTERFACE);
  CoUninitialize();
  EXPECT_EQ(MakeLink("C:\\a.exe", ProgramsDir() + "\\C.lnk"), CO_E_NOTINITIALIZED);
  EXPECT_EQ(LiveComObjects(), 0);
}

TEST_F(Shell, LinkFilesCarryTheirStringsAndLoadBack) {
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  ASSERT_EQ(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA, (void**)&link), S_OK);
  link->SetPath("C:\\Apps\\x.exe");
  link->SetArguments("/quiet");
  link->SetWorkingDirectory("C:\\Apps");
  link->SetDescription("The X");
  IPersistFile* file = nullptr;
  ASSERT_EQ(link->QueryInterface(kIidPersistFile, (void**)&file), S_OK);
  ASSERT_EQ(file->Save(u"C:\\x.lnk", TRUE), S_OK);
  std::string bytes = ReadBytes("C:\\x.lnk").value_or("");
  ASSERT_GE(bytes.size(), 0x4Cu);
  // The first four bytes are the header size 0x4C, low byte first, and the next sixteen are
  // kClsidShellLink as it lies in memory. The explicit length 20 is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(bytes.substr(0, 20), std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20));
  std::optional<LinkInfo> li = ReadLinkBytes(bytes);
  ASSERT_TRUE(li.has_value());
  EXPECT_EQ(li->arguments, "/quiet");
  EXPECT_EQ(li->workingDir, "C:\\Apps");
  EXPECT_EQ(li->description, "The X");
  // The show command was never set, so 1 is the default that Save wrote.
  EXPECT_EQ(li->showCmd, 1);
  file->Release();
  link->Release();

  // A fresh object is asked for IPersistFile first and for IShellLinkA after Load, so the path
  // below can come from the file alone.
  ASSERT_EQ(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidPersistFile, (void**)&file), S_OK);
  ASSERT_EQ(file->Load(u"C:\\x.lnk", STGM_READ), S_OK);
  ASSERT_EQ(file->QueryInterface(kIidShellLinkA, (void**)&link), S_OK);
  char path[MAX_PATH];
  Sentinel(path);
  EXPECT_EQ(link->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_STREQ(path, "C:\\Apps\\x.exe");
  link->Release();
  file->Release();
  EXPECT_EQ(LiveComObjects(), 0);
  CoUninitialize();
}

// Appends the value low byte first whatever the host's byte order: 0x4C becomes 4C 00 00 00.
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += (char)(v >> (8 * i));
}
void Put16(std::string& b, uint16_t v) {
  b += (char)v;
  b += (char)(v >> 8);
}

// A link laid out as other writers do: an item-id list first, a LinkInfo with the optional
// Unicode offsets in its header, and Unicode string data.
std::string ForeignLink() {
  std::string b;
  // The fixed header must come to 0x4C bytes: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 12 = 76. A field
  // added or dropped here shifts every block behind it.
  Put32(b, 0x4C);
  b.append("\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
  Put32(b, 0x1 | 0x2 | 0x4 | 0x80);  // id list, link info, name, Unicode
  Put32(b, 0x20);
  b.append(24, '\0');
  Put32(b, 1234);
  Put32(b, 0);
  Put32(b, 1);
  b.append(12, '\0');
  std::string ids;
  Put16(ids, 6);  // one item of 6 bytes, then the terminator
  ids += "abcd";
  Put16(ids, 0);
  // The stored size is 8, the 6-byte item plus the 2-byte terminator, and does not count its own
  // two bytes.
  Put16(b, (uint16_t)ids.size());
  b += ids;
  // Offsets in this block count from its own start. With the 0x24-byte header and 17 bytes of
  // volume data, the path begins at 53; its 24 bytes put the empty suffix at 77 and the total at
  // 78.
  std::string li(0x24, '\0');
  std::string vol;
  Put32(vol, 0x11);
  Put32(vol, 3);
  Put32(vol, 0);
  Put32(vol, 0x10);
  vol += '\0';
  // Overwrites four bytes in place, so an offset can be filled in once the data before it has been
  // appended.
  auto set32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) li[at + i] = (char)(v >> (8 * i));
  };
  set32(4, 0x24);
  set32(8, 1);
  set32(12, 0x24);
  li += vol;
  set32(16, (uint32_t)li.size());
  li += std::string("C:\\users\\me\\app\\run.exe") + '\0';
  set32(24, (uint32_t)li.size());
  li += '\0';
  set32(0, (uint32_t)li.size());
  b += li;
  // The count is in characters, not bytes: 3 stands before six bytes of UTF-16 text.
  Put16(b, 3);
  for (char c : std::string("Run")) Put16(b, (uint16_t)c);
  Put32(b, 0);
  return b;
}

TEST_F(Shell, ReaderTakesLinksOfOtherWriters) {
  std::optional<LinkInfo> li = ReadLinkBytes(ForeignLink());
  ASSERT_TRUE(li.has_value());
  EXPECT_EQ(li->target, "C:\\users\\me\\app\\run.exe");
  EXPECT_EQ(li->description, "Run");
}

// Written by Wine 8.0's IShellLinkA/IPersistFile::Save for the target "C:\\My Apps\\run me.exe"
// (an existing file), read back with xxd.
const char kWineLink[] =
    "\x4c\x00\x00\x00\x01\x14\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00"
    "\x00\x00\x00\x46\x82\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x44\x00\x00\x00"
    "\x1c\x00\x00\x00\x01\x00\x00\x00\x1c\x00\x00\x00\x2d\x00\x00\x00"
    "\x00\x00\x00\x00\x43\x00\x00\x00\x11\x00\x00\x00\x03\x00\x00\x00"
    "\x00\x00\x00\x43\x10\x00\x00\x00\x00\x43\x3a\x5c\x4d\x79\x20\x41"
    "\x70\x70\x73\x5c\x72\x75\x6e\x20\x6d\x65\x2e\x65\x78\x65\x00\x00"
    "\x00\x00\x00\x00";

TEST_F(Shell, ReaderTakesALinkThatWineWrote) {
  // The explicit length keeps the zero bytes inside the data, and the minus 1 leaves out the
  // terminator that the literal adds.
  std::optional<LinkInfo> li = ReadLinkBytes(std::string(kWineLink, sizeof kWineLink - 1));
  ASSERT_TRUE(li.has_value());
  EXPECT_EQ(li->target, "C:\\My Apps\\run me.exe");
}

TEST_F(Shell, DamagedLinkBytesAreRefusedWithoutACrash) {
  std::string good = ForeignLink();
  // The last four bytes are the closing zero block. The loop stops short of them because a link
  // cut exactly there still holds its whole description, so refusal is demanded just for cuts that
  // lose real data.
  for (size_t n = 0; n < good.size() - 4; ++n)
    EXPECT_FALSE(ReadLinkBytes(good.substr(0, n)).has_value()) << "cut at " << n;
  std::string bad = good;
  // Skips the header, the id-list size, the list and 16 bytes of the block. The low byte of the
  // path offset goes from 53 to 127, past the 78-byte block.
  bad[0x4C + 2 + 8 + 16] = '\x7F';  // a local-path offset far outside the block
  EXPECT_FALSE(ReadLinkBytes(bad).has_value());
  EXPECT_FALSE(ReadLink("C:\\missing.lnk").has_value());
}

}  // namespace
