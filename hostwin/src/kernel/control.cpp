// The test-control side of the simulated machine.
#include <hostwin/ver.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kernel/machine.h"

using namespace hostwin::detail;

namespace hostwin {

namespace {

// Gives the full path without trailing backslashes, or "" when the path can't be normalized. The
// length test keeps a drive root whole: "C:\TEMP\" becomes "C:\TEMP", while "C:\" stays as it is.
std::string Full(const std::string& winPath) {
  std::string full;
  DWORD err;
  if (!NormalizePath(winPath.c_str(), full, err)) return "";
  while (full.size() > 3 && full.back() == '\\') full.pop_back();
  return full;
}

// Both folder paths are worked out afresh on each call, so SetUserName can run this again once the
// new name is stored.
void MakeUserFolders() {
  MakeDirs(DesktopDir());
  MakeDirs(ProgramsDir());
}

// Closes what the previous run left open and clears every fault and record.
void StartFresh(const std::string& hostRoot) {
  Machine& m = M();
  // Descriptors and heap blocks have to be released before the assignment below, which drops the
  // machine's only record of them.
  for (auto& f : m.files) close(f.second.fd);
  ReleaseAllHeapBlocks();
  for (auto& b : m.shellBlocks) std::free(b.first);
  std::map<void*, SIZE_T>().swap(m.shellBlocks);
  // Assigning a default-built Machine resets the fields in one step. A new field needs a line
  // below only if it starts with something other than its default.
  Machine fresh;
  m = fresh;
  // Trailing slashes are cut before the drive paths are built by appending to the root.
  m.root = hostRoot;
  while (m.root.size() > 1 && m.root.back() == '/') m.root.pop_back();
  m.drives['C'] = m.root + "/drives/C";
  m.user = "User";
  m.tempDir = "C:\\TEMP";
  m.modulePath = "C:\\Downloads\\setup.exe";
  // MAKELONG takes the low word first, so these two lines give version 5.81.4704.1100.
  m.comctlMS = MAKELONG(81, 5);
  m.comctlLS = MAKELONG(1100, 4704);
}

// Adds just what is missing, so it suits both an emptied root and one that OpenMachine takes over
// with its files in place.
void Populate() {
  Machine& m = M();
  // MakeDirs creates one level at a time below the drive's host folder, so that folder has to
  // exist before the calls that follow.
  HostMakeDirs(m.drives['C']);
  HostMakeDirs(m.root + "/unc");
  MakeDirs(SystemDir());
  MakeDirs(m.tempDir);
  MakeDirs("C:\\Downloads");
  // An existing version.dll is kept, whatever version it holds; a new one gets 4.0.950.1.
  if (!IsFile(SystemDir() + "\\version.dll"))
    WriteBytes(SystemDir() + "\\version.dll", VersionedFileBytes(4, 0, 950, 1, "MZ"));
  if (!IsFile(SystemDir() + "\\lz32.dll")) WriteBytes(SystemDir() + "\\lz32.dll", "MZ");
  MakeUserFolders();
}

}  // namespace

// Deletes everything under hostRoot. StartFresh goes first because it closes the open files and
// sets the root to delete; the save at the end makes the stored registry match the emptied one.
void ResetMachine(const std::string& hostRoot) {
  StartFresh(hostRoot);
  HostRemoveTree(M().root);
  HostMakeDirs(M().root);
  Populate();
  SaveRegistry();
}

// Keeps the files and registry already under hostRoot. Drives come back from the folder names: "D"
// becomes a drive, "d" or "D2" does not, and a drive that AddDrive mapped to a folder elsewhere is
// not found by this scan.
void OpenMachine(const std::string& hostRoot) {
  StartFresh(hostRoot);
  HostMakeDirs(M().root);
  for (auto& d : HostList(M().root + "/drives"))
    if (d.size() == 1 && d[0] >= 'A' && d[0] <= 'Z') M().drives[d[0]] = M().root + "/drives/" + d;
  LoadRegistry();
  Populate();
}

std::string MachineRoot() { return M().root; }

// Lower-case letters are folded and anything else outside A to Z is ignored. With an empty hostDir
// the drive lands under the root, where OpenMachine finds it again; a letter already in use is
// mapped anew.
void AddDrive(char letter, const std::string& hostDir) {
  if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  std::string dir = hostDir.empty() ? M().root + "/drives/" + std::string(1, letter) : hostDir;
  HostMakeDirs(dir);
  M().drives[letter] = dir;
}

// A share is just a folder under unc, with no entry in the drive table.
void AddShare(const std::string& server, const std::string& share) {
  HostMakeDirs(M().root + "/unc/" + server + "/" + share);
}

// Gives "" when the path doesn't resolve. The entry itself need not exist: WriteBytes resolves
// files it is about to create in the same way.
std::string HostPath(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  return r.ok ? r.host : "";
}

// Unlike Full, this leaves a trailing backslash in place.
std::string FullPath(const std::string& winPath) {
  std::string full;
  DWORD err;
  return NormalizePath(winPath.c_str(), full, err) ? full : "";
}

// The machine's Windows and system folders: every other part of hostwin asks these.
std::string WindowsDir() { return "C:\\WINDOWS"; }
std::string SystemDir() { return WindowsDir() + "\\SYSTEM"; }
std::string TempDir() { return M().tempDir; }
std::string DesktopDir() { return WinUserFolder() + "\\Desktop"; }
std::string ProgramsDir() { return WinUserFolder() + "\\Start Menu\\Programs"; }
std::string CurrentDir() { return M().cwd; }

// A path that can't be normalized leaves the previous folder in force. The stored form has no
// trailing backslash except at a drive root; GetTempPathA adds it.
void SetTempDir(const std::string& winPath) {
  std::string f = Full(winPath);
  if (f.empty()) return;
  M().tempDir = f;
  MakeDirs(f);
}

// Creates missing parent folders, which CreateFileA refuses to do. It fails for a path with no
// parent and for one that names a folder.
bool WriteBytes(const std::string& winPath, const std::string& bytes) {
  Resolved r = Resolve(winPath.c_str());
  if (!r.ok || r.parentHost.empty() || !HostMakeDirs(r.parentHost) || HostIsDir(r.host)) return false;
  return HostWrite(r.host, bytes);
}

// No value means the file couldn't be read; an empty file gives an empty string.
std::optional<std::string> ReadBytes(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  std::string bytes;
  if (!r.ok || !HostRead(r.host, bytes)) return std::nullopt;
  return bytes;
}

// A last line without CRLF is kept but marked: "a\r\nb" gives "a" and "<no line end> b", while
// "a\r\n" gives "a" alone. A lone "\n" stays inside its line. Missing and empty files both give no
// lines.
std::vector<std::string> ReadCrlfLines(const std::string& winPath) {
  std::string text = ReadBytes(winPath).value_or("");
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back("<no line end> " + text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool Exists(const std::string& winPath) { return IsFile(winPath) || IsDir(winPath); }
bool IsFile(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  return r.ok && HostIsFile(r.host);
}
bool IsDir(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  return r.ok && HostIsDir(r.host);
}

// Walks down from the root, accepting folders that exist and stopping at a file in the way. Levels
// made before a failure stay.
bool MakeDirs(const std::string& winPath) {
  std::string f = Full(winPath);
  if (f.empty()) return false;
  PathParts p = SplitFull(f);
  PathParts cur = p;
  // With the names cleared, cur still holds the root part of the path, and the loop adds one level
  // per pass.
  cur.names.clear();
  for (auto& n : p.names) {
    cur.names.push_back(n);
    Resolved r = Resolve(JoinFull(cur).c_str());
    if (!r.ok || HostIsFile(r.host)) return false;
    if (!HostIsDir(r.host) && mkdir(r.host.c_str(), 0755) != 0) return false;
  }
  // For a bare root the loop does nothing, so this check alone decides the result.
  Resolved r = Resolve(f.c_str());
  return r.ok && HostIsDir(r.host);
}

// An empty name means a root, which is refused. A folder goes with all its contents.
bool RemovePath(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  if (!r.ok || r.name.empty() || (!HostIsFile(r.host) && !HostIsDir(r.host))) return false;
  HostRemoveTree(r.host);
  return true;
}

std::vector<std::string> ListDir(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  return r.ok ? HostList(r.host) : std::vector<std::string>();
}

void SetReadOnly(const std::string& winPath, bool readOnly) {
  Resolved r = Resolve(winPath.c_str());
  if (r.ok) HostSetReadOnly(r.host, readOnly);
}

bool IsReadOnly(const std::string& winPath) {
  Resolved r = Resolve(winPath.c_str());
  return r.ok && HostReadOnly(r.host);
}

// Pads filler with zeros to a multiple of four and appends the bare version block, with no
// resource structure around it. "MZ" thus becomes four bytes, followed by the 52-byte block.
std::string VersionedFileBytes(WORD a, WORD b, WORD c, WORD d, const std::string& filler) {
  std::string out = filler;
  while (out.size() % 4) out += '\0';
  VS_FIXEDFILEINFO info;
  std::memset(&info, 0, sizeof info);
  info.dwSignature = VS_FFI_SIGNATURE;
  info.dwStrucVersion = VS_FFI_STRUCVERSION;
  // Each pair goes high word first: 4, 0, 950, 1 gives 0x00040000 here and 0x03B60001 in the next
  // line.
  info.dwFileVersionMS = info.dwProductVersionMS = MAKELONG(b, a);
  info.dwFileVersionLS = info.dwProductVersionLS = MAKELONG(d, c);
  info.dwFileOS = VOS__WINDOWS32;
  info.dwFileType = VFT_DLL;
  out.append((const char*)&info, sizeof info);
  return out;
}

void SetModulePath(const std::string& winPath) { M().modulePath = winPath; }
void SetCommandLine(const std::string& line) { M().commandLine = line; }

// The name is stored before the folders are made. Folders of the earlier user stay.
void SetUserName(const std::string& user) {
  M().user = user;
  MakeUserFolders();
}
std::string UserName() { return M().user; }
void SetCodePage(UINT codePage) { M().codePage = codePage; }

// Also undoes SetComCtl32Absent, which hides the library without forgetting its version numbers.
void SetComCtl32Version(WORD a, WORD b, WORD c, WORD d) {
  M().comctlPresent = true;
  M().comctlMS = MAKELONG(b, a);
  M().comctlLS = MAKELONG(d, c);
}
void SetComCtl32Absent() { M().comctlPresent = false; }

// ---- Registry ----

namespace {
// Walks the key path and creates each missing level. Lookup goes by the folded part, while the
// spelling given is kept as the name of a new node, so a later call in other letter case doesn't
// rename it. Null means the root is unknown.
RegNode* EnsureNode(HKEY root, const std::string& keyPath) {
  std::string tag = RootTag(root);
  if (tag.empty()) return nullptr;
  std::vector<std::string> spelt;
  std::vector<std::string> parts = SplitKey(keyPath, &spelt);
  RegNode* n = &M().registry[tag];
  for (size_t i = 0; i < parts.size(); ++i) {
    auto it = n->subkeys.find(parts[i]);
    if (it == n->subkeys.end()) {
      RegNode fresh;
      fresh.name = spelt[i];
      it = n->subkeys.emplace(parts[i], fresh).first;
    }
    n = &it->second;
  }
  return n;
}
// Looks up without creating, so queries leave the registry unchanged.
RegNode* Node(HKEY root, const std::string& keyPath) {
  std::string tag = RootTag(root);
  return tag.empty() ? nullptr : FindNode(tag, SplitKey(keyPath, nullptr));
}
}  // namespace

void RegSeedKey(HKEY root, const std::string& keyPath) {
  if (EnsureNode(root, keyPath)) SaveRegistry();
}

// Value names match without regard to letter case. An existing value keeps its place and first
// spelling and takes the new type and bytes; the registry is saved in both cases.
void RegSeedValue(HKEY root, const std::string& keyPath, const std::string& name, DWORD type,
                  const std::string& bytes) {
  RegNode* n = EnsureNode(root, keyPath);
  if (!n) return;
  for (auto& v : n->values)
    if (EqualFold(v.name, name)) {
      v.type = type;
      v.bytes = bytes;
      SaveRegistry();
      return;
    }
  n->values.push_back(RegValueEntry{name, type, bytes});
  SaveRegistry();
}

// The closing zero is part of the stored data, so "abc" takes four bytes.
void RegSeedString(HKEY root, const std::string& keyPath, const std::string& name, const std::string& text) {
  RegSeedValue(root, keyPath, name, REG_SZ, text + std::string(1, '\0'));
}

bool RegKeyExists(HKEY root, const std::string& keyPath) { return Node(root, keyPath) != nullptr; }

std::optional<RegValue> RegGet(HKEY root, const std::string& keyPath, const std::string& name) {
  RegNode* n = Node(root, keyPath);
  if (!n) return std::nullopt;
  for (auto& v : n->values)
    if (EqualFold(v.name, name)) return RegValue{v.type, v.bytes};
  return std::nullopt;
}

// Other types give no value, REG_EXPAND_SZ included. Going through c_str drops the closing zero
// and whatever follows the first one.
std::optional<std::string> RegGetString(HKEY root, const std::string& keyPath, const std::string& name) {
  std::optional<RegValue> v = RegGet(root, keyPath, name);
  if (!v || v->type != REG_SZ) return std::nullopt;
  return std::string(v->bytes.c_str());
}

std::vector<std::string> RegValueNames(HKEY root, const std::string& keyPath) {
  std::vector<std::string> out;
  if (RegNode* n = Node(root, keyPath))
    for (auto& v : n->values) out.push_back(v.name);
  return out;
}

// The map is keyed by folded names, so the spelling is taken from the node.
std::vector<std::string> RegSubKeys(HKEY root, const std::string& keyPath) {
  std::vector<std::string> out;
  if (RegNode* n = Node(root, keyPath))
    for (auto& s : n->subkeys) out.push_back(s.second.name);
  return out;
}

// ---- Faults ----

void FailFileCreate(const std::string& winPath) { M().failCreate.push_back(Fold(Full(winPath))); }
// Paths in the file fault lists are full and folded, so a check has to use the same form.
// ClearRecords leaves these lists alone; StartFresh empties them.
void FailFileOpen(const std::string& winPath) { M().failOpen.push_back(Fold(Full(winPath))); }
void FailFileWrite(const std::string& winPath) { M().failWrite.push_back(Fold(Full(winPath))); }
// Just the folded file name is stored, with no folder. A count of zero adds nothing.
void AddFindFault(const std::string& fileName, DWORD bits, int times) {
  if (times) M().findFaults.push_back(VerFault{Fold(fileName), bits, times});
}
void AddInstallFault(const std::string& fileName, DWORD bits, int times) {
  if (times) M().installFaults.push_back(VerFault{Fold(fileName), bits, times});
}
namespace {
// The folded key path as the fault lists hold it.
std::string FaultKey(const std::string& keyPath) {
  std::string joined;
  for (auto& p : SplitKey(keyPath, nullptr)) joined += (joined.empty() ? "" : "\\") + p;
  return joined;
}
}  // namespace
// The tag and the folded path are kept as a pair; an unknown root is ignored.
void FailRegCreate(HKEY root, const std::string& keyPath) {
  if (!RootTag(root).empty()) M().regFaults.push_back({RootTag(root), FaultKey(keyPath)});
}
void FailRegDelete(HKEY root, const std::string& keyPath) {
  if (!RootTag(root).empty()) M().regDeleteFaults.push_back({RootTag(root), FaultKey(keyPath)});
}
void FailLinkSave(int csidl) { M().linkSaveFaults.push_back(csidl); }
// There is one slot for this fault, so a second call replaces the first instead of adding to it.
void FailCoCreateInstance(HRESULT hr, int times) {
  M().coFail = hr;
  M().coFailTimes = times;
}
void FailLoadLibrary(const std::string& winPath) { M().loadLibFaults.push_back(Fold(Full(winPath))); }
void FailHeapAllocAfter(int count, int times) {
  M().heapFailAfter = count;
  M().heapFailTimes = times;
}

// ---- Records ----

void ClearRecords() {
  // Faults, files, registry and open handles stay. A caller still holding a reference from
  // VerCalls or its neighbours sees that list become empty.
  Machine& m = M();
  m.verCalls.clear();
  m.loadLibraryCalls.clear();
  m.randomCalls.clear();
  m.createFileCalls.clear();
  m.fileOps.clear();
  m.iniWrites.clear();
  m.regWrites.clear();
  m.comCalls.clear();
  m.exitCode.reset();
  m.heapAllocCalls = 0;
}

// These accessors return the live lists, so calls made later show up in them, and growth can
// invalidate references to single elements.
const std::vector<VerCall>& VerCalls() { return M().verCalls; }
const std::vector<std::string>& LoadLibraryCalls() { return M().loadLibraryCalls; }
const std::vector<CreateFileCall>& CreateFileCalls() { return M().createFileCalls; }
const std::vector<FileOp>& FileOps() { return M().fileOps; }
// Returns copies in call order, which later calls and ClearRecords don't touch.
std::vector<FileOp> FileOpsOf(const std::string& call) {
  std::vector<FileOp> out;
  for (auto& op : M().fileOps)
    if (op.call == call) out.push_back(op);
  return out;
}
const std::vector<IniWrite>& IniWrites() { return M().iniWrites; }
const std::vector<RegWrite>& RegWrites() { return M().regWrites; }
const std::vector<ComCall>& ComCalls() { return M().comCalls; }

long OutstandingHeapAllocs() { return (long)M().heapBlocks.size(); }
long HeapAllocCalls() { return M().heapAllocCalls; }
long OutstandingShellAllocs() { return (long)M().shellBlocks.size(); }
// Search handles live in a map of their own and count here too, so a missing FindClose shows up.
long OpenFileHandles() { return (long)(M().files.size() + M().finds.size()); }
long OpenRegKeys() { return (long)M().keys.size(); }
// Adds up three separate counters, so a result above zero doesn't tell which kind is still held.
long LoadedLibraries() { return M().libraryRefs + M().advapiRefs + M().cryptContexts; }
long LiveComObjects() { return M().liveComObjects; }
long ComInitDepth() { return M().comInit; }
std::optional<UINT> ExitProcessCode() { return M().exitCode; }

}  // namespace hostwin
