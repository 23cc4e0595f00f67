/*
 * Builds installers, runs the stub's WinMain over hostwin's simulated machine and turns hostwin's
 * records into values that tests can compare. SetUp picks the host folders and makes the machine;
 * a test then places an installer, queues options and user actions, calls Run and reads what it
 * left. The readers store nothing themselves: they query hostwin's records when called, so use
 * them before the machine or the UI is made fresh again. TearDown looks for leaked resources and
 * deletes the host folders of a test that passed.
 */
#include "stub_support/stub_support.h"

#include <format/installer.h>
#include <ravelpod/pack.h>
#include <szdd/szdd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace stubsupport {

const char kSetupPath[] = "C:\\Downloads\\setup.exe";
const char kMainClass[] = "Ravelpod";

namespace {

std::string Lower(std::string s) {
  // The cast matters for bytes from 0x80: where char is signed they are negative, and std::tolower
  // is undefined for such values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

bool StartsWithText(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// Makes file contents readable in a failure message: "A\r\n" comes out as A\x0D\x0A. A backslash
// is printed as it is, so the result is for reading and cannot be turned back into bytes.
std::string Printable(const std::string& s) {
  std::ostringstream out;
  // Taken as unsigned so that c >> 4 stays within 0..15 and can index kHex; a negative char would
  // index before the table.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out << c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  return out.str();
}

}  // namespace

// Adds a '\r' before each '\n' without looking at what precedes it, so text that already has
// "\r\n" would get "\r\r\n". Pass it "\n" line ends only.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string PackMember(const std::string& contents) {
  std::vector<uint8_t> packed =
      szdd::Compress(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
  return std::string(packed.begin(), packed.end());
}

std::string Le32(uint32_t value) {
  uint8_t field[format::kSizeFieldBytes];
  format::WriteLe32(field, value);
  // Built from a pointer range so that zero bytes survive: 1 gives the bytes 01 00 00 00, not a
  // string cut at the first zero.
  return std::string(field, field + sizeof field);
}

std::string StubImage() { return std::string(96, 'Z'); }

// Stores the members untouched, so a caller that wants them compressed passes them through
// PackMember first. Layout::Packed is the fall-through of the choice below: a new enumerator
// without a branch of its own would also be built WithIntegrity.
std::string AssembleInstaller(const std::vector<std::string>& storedMembers,
                              const std::string& image, Layout layout) {
  std::vector<std::vector<uint8_t>> members;
  for (const std::string& m : storedMembers) members.emplace_back(m.begin(), m.end());
  std::vector<uint8_t> bytes =
      ravelpod::AssembleInstaller(std::vector<uint8_t>(image.begin(), image.end()), members,
                                  layout == Layout::Plain              ? ravelpod::Layout::Plain
                                  : layout == Layout::PaddedAfterImage ? ravelpod::Layout::PaddedAfterImage
                                                                       : ravelpod::Layout::WithIntegrity);
  return std::string(bytes.begin(), bytes.end());
}

// ---- INI ----

const Ini::Section* Ini::Find(const std::string& section) const {
  // The result points into sections, so it is valid only while this Ini lives and its sections are
  // unchanged; do not call Find on a temporary and keep the pointer.
  for (const Section& s : sections) {
    if (SameText(s.name, section)) return &s;
  }
  return nullptr;
}

// Tells an empty value from a missing one: "Key=" gives "", an absent key gives nullopt. The key
// is lowered because ParseIni stores keys in lower case.
std::optional<std::string> Ini::Get(const std::string& section, const std::string& key) const {
  const Section* s = Find(section);
  if (s == nullptr) return std::nullopt;
  auto it = s->keys.find(Lower(key));
  if (it == s->keys.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Ini::Keys(const std::string& section) const {
  std::vector<std::string> out;
  if (const Section* s = Find(section)) {
    for (const auto& kv : s->keys) out.push_back(kv.first);
  }
  return out;
}

std::map<std::string, std::string> Ini::Entries(const std::string& section) const {
  const Section* s = Find(section);
  return s ? s->keys : std::map<std::string, std::string>();
}

// Sections whose names differ only in case are merged under the first spelling, and the first
// value of a repeated key wins. For example [Files], A = 1, [files], a=2, B=x=y gives one section
// "Files" with a -> "1" and b -> "x=y".
Ini ParseIni(const std::string& text) {
  Ini ini;
  ini.exists = true;
  std::istringstream in(text);
  std::string line;
  Ini::Section* current = nullptr;
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // A string of blanks only has no first character to keep, and substr with npos as its start
    // would throw.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    // getline removes only the '\n', and trim leaves '\r' alone, so without this the values of a
    // CRLF file would end in '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t.front() == '[') {
      size_t close = t.find(']');
      // For "[Sys]" close is 4, so three characters from index 1 are taken. Without a closing
      // bracket the rest of the line is the name; text after the bracket is ignored.
      std::string name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = nullptr;
      for (Ini::Section& s : ini.sections) {
        if (SameText(s.name, name)) current = &s;
      }
      if (current == nullptr) {
        ini.sections.push_back(Ini::Section{name, {}});
        // Taken after push_back, which may move the whole vector and leave older pointers into it
        // dangling.
        current = &ini.sections.back();
      }
      continue;
    }
    size_t eq = t.find('=');
    // Drops lines without '=' and entries that stand before the first section header.
    if (eq == std::string::npos || current == nullptr) continue;
    std::string key = Lower(trim(t.substr(0, eq)));
    if (current->keys.count(key) == 0) current->keys[key] = trim(t.substr(eq + 1));
  }
  return ini;
}

Ini ReadIni(const std::string& winPath) {
  std::optional<std::string> bytes = hostwin::ReadBytes(winPath);
  // A missing file leaves exists false; an empty file gives exists true and no sections.
  return bytes ? ParseIni(*bytes) : Ini();
}

std::string Text(UINT id) {
  char buffer[1024];
  int n = LoadStringA(hostwin::ModuleInstance(), id, buffer, sizeof buffer);
  // LoadStringA returns the length without the terminator, or 0 when there is no such string, so a
  // missing entry reads as "". Text beyond 1023 characters is cut to fit the buffer.
  return n > 0 ? std::string(buffer, n) : std::string();
}

bool SameName(const std::string& a, const std::string& b) { return SameText(a, b); }

// ---- The fixture ----

void StubScenario::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The slashes in the names of parameterized tests would otherwise make subfolders:
  // "Copy/Small.Runs/0" becomes "Copy_Small.Runs_0".
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  }
  // The process id keeps test processes that run at the same time out of each other's folders.
  hostRoot_ = std::string(STUB_SUPPORT_MACHINES) + "/" + name + "-" + std::to_string(getpid());
  packRoot_ = hostRoot_ + ".pack";
  FreshMachine();
}

void StubScenario::FreshMachine() {
  hostwin::ResetMachine(hostRoot_);
  FreshUi();
  hostwin::SetModulePath(kSetupPath);
}

// The kept files include the installer placed earlier, so a second run can start without packaging
// again.
void StubScenario::ReopenMachine() {
  hostwin::OpenMachine(hostRoot_);
  FreshUi();
  hostwin::SetModulePath(kSetupPath);
}

void StubScenario::FreshUi() {
  hostwin::ResetUi();
  // A failed ASSERT returns from this function only, so FreshMachine and ReopenMachine still go on
  // to set the module path.
  ASSERT_TRUE(hostwin::LoadResourceFile(STUB_RES_PATH)) << STUB_RES_PATH;
}

void StubScenario::TearDown() {
  // Whatever the stub opened during a run must be closed when WinMain has returned.
  EXPECT_EQ(hostwin::OpenFileHandles(), 0) << "file handles left open";
  // These are EXPECTs so that one leak does not hide the next and the cleanup at the end is still
  // reached.
  EXPECT_EQ(hostwin::OpenRegKeys(), 0) << "registry keys left open";
  EXPECT_EQ(hostwin::LiveComObjects(), 0) << "shell-link objects not released";
  EXPECT_EQ(hostwin::OutstandingShellAllocs(), 0) << "shell allocations not freed";
  EXPECT_EQ(hostwin::ComInitDepth(), 0) << "CoInitialize without CoUninitialize";
  EXPECT_EQ(hostwin::LoadedLibraries(), 0) << "libraries not freed";
  EXPECT_EQ(hostwin::OutstandingHeapAllocs(), 0) << "heap blocks not freed";
  // The class's background brush lives as long as the process; nothing else may.
  long brushes = 0;
  // Counts the registered classes with brushIsColor set, one allowed object for each. With one
  // such class, one live GDI object passes and two fail.
  for (const hostwin::ClassRecord& c : hostwin::RegisteredClasses()) brushes += c.brushIsColor;
  EXPECT_LE(hostwin::LiveGdiObjects(), brushes) << "GDI objects left";
  // Comes after the leak checks so that a leak counts as a failure too. A failed test's folders
  // stay on disk; errors while deleting are ignored and do not fail the test.
  if (!HasFailure()) {
    std::error_code ignored;
    std::filesystem::remove_all(hostRoot_, ignored);
    std::filesystem::remove_all(packRoot_, ignored);
  }
}

namespace {

bool WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the state is tested, because a buffered write may fail only when it reaches the
  // disk. A file that could not be opened also gives false.
  return static_cast<bool>(out.flush());
}

}  // namespace

// Writes the members to host files, runs the packager on them and copies its output to the module
// path. Each ASSERT leaves only this function, so after a failure no new installer is placed, yet
// the calling test goes on unless it checks for that.
void StubScenario::Package(const std::string& script, const std::vector<std::string>& members) {
  // One role past the members given shows whether the script names more of them.
  std::vector<ravelpod::PlannedMember> roles = ravelpod::MemberRoles(script, members.size() + 2);
  // Role 0 is the script itself. With two members four roles are requested: 0 for the script, 1
  // and 2 for the members, and 3, which must be "unused"; a script that names three files gives it
  // a real role.
  ASSERT_EQ(roles.back().role, "unused")
      << "the script names more than the " << members.size() << " members given";
  std::error_code ignored;
  // Clears the files of an earlier Package call in the same test, which could otherwise stand in
  // for a member. create_directories below also returns false for a folder that already exists.
  std::filesystem::remove_all(packRoot_, ignored);
  const std::string files = packRoot_ + "/files";
  ASSERT_TRUE(std::filesystem::create_directories(files));
  std::map<std::string, std::string> written;  // lower-case name -> contents
  for (size_t k = 0; k < members.size(); ++k) {
    const ravelpod::PlannedMember& role = roles[k + 1];
    ASSERT_NE(role.role, "unused") << "member " << k + 1 << " is not named by the script";
    // Names that are no file name are left for the packager to refuse.
    if (role.name.empty() || role.name.find_first_of("/\\") != std::string::npos) {
      continue;
    }
    auto seen = written.find(Lower(role.name));
    // A script may name one file twice. Equal contents are accepted and only the first spelling is
    // written; different contents fail, since the packager could read just one of them.
    if (seen != written.end()) {
      ASSERT_EQ(seen->second, members[k])
          << role.role << " \"" << role.name << "\": one file cannot hold two contents";
      continue;
    }
    written[Lower(role.name)] = members[k];
    ASSERT_TRUE(WriteHostFile(files + "/" + role.name, members[k])) << role.name;
  }
  ravelpod::PackOptions options;
  options.script = packRoot_ + "/setup.ini";
  options.stub = packRoot_ + "/stub.bin";
  options.from_dir = files;
  options.output = packRoot_ + "/setup.exe";
  options.threads = 1;
  ASSERT_TRUE(WriteHostFile(options.script, script));
  ASSERT_TRUE(WriteHostFile(options.stub, StubImage()));
  std::string error = ravelpod::Pack(options);
  ASSERT_EQ(error, "") << "the packager refuses this installer";
  std::vector<uint8_t> installer;
  ASSERT_EQ(ravelpod::ReadWholeFile(options.output, &installer), "");
  PlaceInstaller(std::string(installer.begin(), installer.end()));
}

void StubScenario::PackageAsGiven(const std::string& script,
                                  const std::vector<std::string>& members) {
  // The script goes first because it is member 0; the given members follow as 1, 2 and so on.
  std::vector<std::string> stored = {PackMember(script)};
  for (const std::string& m : members) stored.push_back(PackMember(m));
  PlaceInstaller(AssembleInstaller(stored));
}

void StubScenario::PlaceInstaller(const std::string& bytes) {
  ASSERT_TRUE(hostwin::WriteBytes(kSetupPath, bytes));
}

void StubScenario::SetOptions(const std::string& options) {
  hostwin::SetCommandLine("\"" + std::string(kSetupPath) + "\" " + options);
}

// The kinds in allowed are permitted, not required: one that does not occur is no failure. Unused
// scripted actions fail the test even when a stop is allowed.
int StubScenario::Run(std::vector<hostwin::UiErrorKind> allowed) {
  int code = hostwin::RunWinMain(WinMain);
  bool stopAllowed = false;
  for (hostwin::UiErrorKind k : allowed) {
    // Allowing either of these kinds also waives the check that the run was not stopped; allowing
    // any other kind does not.
    stopAllowed = stopAllowed || k == hostwin::UiErrorKind::Stuck ||
                  k == hostwin::UiErrorKind::TimeLimit;
  }
  if (!stopAllowed) EXPECT_FALSE(hostwin::RunStopped()) << "the run was stopped";
  for (const hostwin::UiError& e : hostwin::UiErrors()) {
    if (std::find(allowed.begin(), allowed.end(), e.kind) != allowed.end()) continue;
    ADD_FAILURE() << "hostwin UI error kind " << static_cast<int>(e.kind) << " at " << e.time
                  << " ms: " << e.detail;
  }
  EXPECT_EQ(hostwin::PendingActions(), 0u) << "scripted actions left over";
  return code;
}

// Only queues the two actions, in the order the user would perform them, so call it before Run.
void StubScenario::AcceptFolder(const std::string& folder) {
  hostwin::TypeText(kFolderField, folder, hostwin::kThink, kDestTemplate);
  hostwin::PressEnter(hostwin::kThink, kDestTemplate);
}

void StubScenario::AcceptOffered() { hostwin::PressEnter(hostwin::kThink, kDestTemplate); }

void StubScenario::CancelAndConfirm() {
  hostwin::PressEscape(hostwin::kThink, kDestTemplate);
  hostwin::AnswerBox(IDYES);
}

std::string StubScenario::RunTempDir() {
  // The closing backslash keeps out a sibling folder whose name merely begins like the temporary
  // folder's.
  std::string temp = hostwin::TempDir() + "\\";
  std::string last;
  for (const hostwin::FileOp& op : hostwin::FileOpsOf("CreateDirectoryA")) {
    // Attempts that failed are passed over, and each later success replaces the one before.
    if (op.ok && StartsWithText(op.full1, temp)) last = op.full1 + "\\";
  }
  return last;
}

// None of the bytes is zero. A literal with \x00 in it would be cut there when converted to
// std::string, so such bytes need an explicit length.
const std::string StubScenario::kTempFolderBytes = "\x01\x23\x45\x67\x89\xab\xcd\xef";

// Only predicts the name and creates nothing. The default bytes give rpsetup0123456789abcdef:
// 0x89, for instance, adds '8' from its high half, then '9'.
std::string StubScenario::QueueTempFolder(const std::string& randomBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name = hostwin::TempDir() + "\\rpsetup";
  for (unsigned char b : randomBytes) {
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  hostwin::QueueRandomBytes(randomBytes);
  return name;
}

const hostwin::WindowRecord* StubScenario::MainRecord() {
  for (const hostwin::WindowRecord& w : hostwin::CreatedWindows()) {
    if (w.className == kMainClass) return &w;
  }
  return nullptr;
}

HWND StubScenario::MainHandle() {
  const hostwin::WindowRecord* w = MainRecord();
  return w ? w->window : NULL;
}

std::vector<DWORD> StubScenario::TickTimes(UINT_PTR timerId) {
  std::vector<DWORD> out;
  for (const hostwin::TickRecord& t : hostwin::Ticks()) {
    if (t.id == timerId) out.push_back(t.time);
  }
  return out;
}

std::vector<hostwin::DialogRecord> StubScenario::DialogsOf(int templateId) {
  std::vector<hostwin::DialogRecord> out;
  for (const hostwin::DialogRecord& d : hostwin::Dialogs()) {
    if (d.templateId == templateId) out.push_back(d);
  }
  return out;
}

std::vector<std::string> StubScenario::BoxTexts() {
  std::vector<std::string> out;
  for (const hostwin::BoxRecord& b : hostwin::Boxes()) out.push_back(b.text);
  return out;
}

std::string StubScenario::ControlText(const hostwin::DialogRecord& dialog, int controlId) {
  for (const hostwin::ControlRecord& c : dialog.controls) {
    if (c.id == controlId) return c.text;
  }
  return "";
}

std::vector<hostwin::PostRecord> StubScenario::StepPosts() {
  std::vector<hostwin::PostRecord> out;
  HWND main = MainHandle();
  for (const hostwin::PostRecord& p : hostwin::PostedMessages()) {
    // WM_APP numbers are private to each window, so the handle is compared as well; the same
    // number posted to another window is no step message.
    if (p.message == kStepMessage && p.window == main) out.push_back(p);
  }
  return out;
}

std::vector<hostwin::IniWrite> StubScenario::IniWritesTo(const std::string& winPath) {
  std::vector<hostwin::IniWrite> out;
  std::string full = hostwin::FullPath(winPath);
  for (const hostwin::IniWrite& w : hostwin::IniWrites()) {
    if (SameText(hostwin::FullPath(w.file), full)) out.push_back(w);
  }
  return out;
}

// Walks the calls in order and remembers the name of the latest find. Find "a.dll" followed by an
// install from "1" gives {1, a.dll}; installs from "0", the script, are skipped. Several installs
// after one find all carry that find's name, and an install before any find gets "".
std::vector<MemberUse> StubScenario::MemberUses() {
  std::vector<MemberUse> out;
  std::string lastFind;
  for (const hostwin::VerCall& c : hostwin::VerCalls()) {
    if (!c.install) {
      lastFind = c.fileName;
    } else if (c.srcFileName != "0") {
      out.push_back(MemberUse{c.srcFileName, lastFind});
    }
  }
  return out;
}

std::vector<hostwin::VerCall> StubScenario::Installs() {
  std::vector<hostwin::VerCall> out;
  for (const hostwin::VerCall& c : hostwin::VerCalls()) {
    if (c.install) out.push_back(c);
  }
  return out;
}

std::vector<std::string> StubScenario::TempEntries() {
  return hostwin::ListDir(hostwin::TempDir());
}

std::vector<hostwin::FileOp> StubScenario::OpsOutsideTemp(const std::string& call) {
  std::vector<hostwin::FileOp> out;
  std::string temp = hostwin::TempDir();
  for (const hostwin::FileOp& op : hostwin::FileOpsOf(call)) {
    if (!StartsWithText(op.full1, temp)) out.push_back(op);
  }
  return out;
}

::testing::AssertionResult StubScenario::FileHolds(const std::string& winPath,
                                                   const std::string& bytes) {
  std::optional<std::string> got = hostwin::ReadBytes(winPath);
  if (!got) return ::testing::AssertionFailure() << winPath << " is not there";
  // All bytes are compared, but the message shows only the first 80 of each side; the two sizes
  // help when the difference lies further on.
  if (*got != bytes) {
    return ::testing::AssertionFailure()
           << winPath << " holds \"" << Printable(got->substr(0, 80)) << "\" ("
           << got->size() << " bytes), not \"" << Printable(bytes.substr(0, 80)) << "\" ("
           << bytes.size() << " bytes)";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StubScenario::TempFolderEmpty() {
  std::vector<std::string> left = hostwin::ListDir(hostwin::TempDir());
  if (left.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << "left in " << hostwin::TempDir() << ":";
  for (const std::string& n : left) r << " " << n;
  return r;
}

::testing::AssertionResult StubScenario::LinkTo(const std::string& linkPath,
                                                const std::string& target) {
  // Checked in this order so that the message tells an absent file, an unreadable link and a wrong
  // target apart. Targets are compared without regard to letter case.
  if (!hostwin::IsFile(linkPath)) return ::testing::AssertionFailure() << "no link " << linkPath;
  std::optional<hostwin::LinkInfo> info = hostwin::ReadLink(linkPath);
  if (!info) return ::testing::AssertionFailure() << linkPath << " is not a readable link";
  if (!SameText(info->target, target)) {
    return ::testing::AssertionFailure()
           << linkPath << " points at \"" << info->target << "\", not \"" << target << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Must stay in the namespace of MemberUse: GoogleTest finds it by argument-dependent lookup and
// would otherwise print the raw bytes of the object.
std::ostream& operator<<(std::ostream& out, const MemberUse& use) {
  return out << "{member " << use.member << " as " << use.fileName << "}";
}

}  // namespace stubsupport
