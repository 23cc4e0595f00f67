// State of the simulated machine shared by hostwin's kernel-side sources, and the path and host
// file helpers that they build on.
#pragma once
#include <hostwin/control_machine.h>
#include <shlobj.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hostwin::detail {

struct RegValueEntry {
  std::string name;
  DWORD type = REG_NONE;
  std::string bytes;
};
struct RegNode {
  std::string name;  // as first created
  std::map<std::string, RegNode> subkeys;  // by folded name
  std::vector<RegValueEntry> values;        // in the order first set
};

struct OpenFile {
  int fd = -1;
  std::string host;
  std::string full;
  DWORD access = 0;
  DWORD share = 0;
  bool deleteOnClose = false;
};
// A file that LZOpenFileA opened for reading: its expanded bytes and how far LZCopy read.
struct LzFile {
  std::string bytes;
  size_t next = 0;
};
struct FindState {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};
struct KeyHandle {
  std::string tag;                // registry root tree
  std::vector<std::string> path;  // folded names below the root
  REGSAM sam = 0;
};
struct VerFault {
  std::string name;  // folded; "*" for all
  DWORD bits = 0;
  int times = -1;
};

struct Machine {
  std::string root;                     // host folder
  std::map<char, std::string> drives;   // upper-case letter -> host folder
  std::string cwd = "C:\\";
  std::string modulePath;
  std::optional<std::string> commandLine;
  std::string user;
  std::string tempDir;
  UINT codePage = 1252;
  bool comctlPresent = true;
  DWORD comctlMS = 0, comctlLS = 0;
  DWORD lastError = 0;
  std::map<std::string, DWORD> extraAttributes;  // host path -> attributes besides read-only
  unsigned tempCounter = 0;

  // Handles.
  uintptr_t nextHandle = 0x1000;
  std::map<uintptr_t, OpenFile> files;
  std::map<uintptr_t, FindState> finds;
  std::map<uintptr_t, KeyHandle> keys;
  long libraryRefs = 0;  // version.dll
  long advapiRefs = 0;   // advapi32.dll through LoadLibraryA
  long lzRefs = 0;       // lz32.dll
  std::map<INT, LzFile> lzFiles;  // LZOpenFileA's handles

  // advapi32's generators: which exist, the bytes queued for them, then a fixed stream.
  bool rtlGenRandom = true, cryptGenRandom = true;
  std::string randomQueue;
  uint64_t randomState = 0x9E3779B97F4A7C15ull;
  long cryptContexts = 0;

  // Registry trees by root tag ("HKLM", "HKCR", "HKU", "HKCU:<folded user>").
  std::map<std::string, RegNode> registry;

  // Faults.
  std::vector<std::string> failCreate, failOpen, failWrite;  // folded full paths
  std::vector<VerFault> findFaults, installFaults;
  std::vector<std::pair<std::string, std::string>> regFaults;  // tag, folded key path
  std::vector<std::pair<std::string, std::string>> regDeleteFaults;  // tag, folded key path
  std::vector<int> linkSaveFaults;
  HRESULT coFail = S_OK;
  int coFailTimes = 0;
  std::vector<std::string> loadLibFaults;  // folded full paths
  long heapFailAfter = -1;
  long heapFailTimes = -1;
  long heapAllocCalls = 0;
  std::string lastFindName;  // folded szFileName of the latest VerFindFileA

  // Records.
  std::vector<VerCall> verCalls;
  std::vector<std::string> loadLibraryCalls;
  std::vector<std::string> randomCalls;
  std::vector<CreateFileCall> createFileCalls;
  std::vector<FileOp> fileOps;
  std::vector<IniWrite> iniWrites;
  std::vector<RegWrite> regWrites;
  std::vector<ComCall> comCalls;
  std::optional<UINT> exitCode;

  // Counters.
  std::set<void*> heapBlocks;
  std::map<void*, SIZE_T> shellBlocks;
  long liveComObjects = 0;
  long comInit = 0;
};

Machine& M();

// Set GetLastError's value.
void SetError(DWORD e);

// ---- Text ----
bool IsLead(BYTE b);                    // lead byte in the current code page
std::string Fold(const std::string& s);  // upper-case ASCII letters outside double-byte chars
bool EqualFold(const std::string& a, const std::string& b);
std::string ToHex(const std::string& bytes);
bool FromHex(const std::string& hex, std::string& bytes);

// ---- Paths ----
// GetFullPathNameA's string work; false with an error code for a path without a root.
bool NormalizePath(const char* in, std::string& full, DWORD& err);
// Components of a normalized full path: root ("C:" or "\\server\share") and names.
struct PathParts {
  std::string root;
  std::vector<std::string> names;
  bool unc = false;
};
PathParts SplitFull(const std::string& full);
std::string JoinFull(const PathParts& p);
// Resolves a path for a file operation: validated names, length within MAX_PATH, mapped host
// path. On failure err holds the Win32 error.
struct Resolved {
  bool ok = false;
  DWORD err = 0;
  std::string full;  // without a closing backslash (except a drive root "C:\")
  std::string host;
  std::string parentHost;  // host folder of the parent ("" for a root)
  std::string name;        // last component ("" for a root)
};
Resolved Resolve(const char* path);
// The folder of a full path ("" for a root) and its last name.
std::string ParentOf(const std::string& full);
std::string BaseName(const std::string& full);
std::string JoinPath(const std::string& dir, const std::string& name);  // dir + "\" + name

// ---- Host files ----
bool HostIsDir(const std::string& host);
bool HostIsFile(const std::string& host);
bool HostReadOnly(const std::string& host);
void HostSetReadOnly(const std::string& host, bool ro);
bool HostRead(const std::string& host, std::string& bytes);
bool HostWrite(const std::string& host, const std::string& bytes);
bool HostMakeDirs(const std::string& host);
void HostRemoveTree(const std::string& host);
std::vector<std::string> HostList(const std::string& host);  // names, sorted
bool IsOpen(const std::string& host);  // some handle is open on it
// Some handle is open on it without FILE_SHARE_DELETE, which blocks deleting and renaming it.
bool DeleteBlocked(const std::string& host);

// Faults on a full path.
bool CreateBlocked(const std::string& full);
bool OpenBlocked(const std::string& full);
bool WriteBlocked(const std::string& full);

// Writes a whole file through the machine's rules (read-only, faults, parent present);
// used by the INI writer, the version service and link Save.
bool MachineWriteFile(const std::string& full, const std::string& bytes, DWORD& err);
bool MachineReadFile(const std::string& full, std::string& bytes, DWORD& err);

// ---- Registry ----
void SaveRegistry();
void LoadRegistry();
std::string RootTag(HKEY root);  // "" for a handle that is not a root
// Folded names of a key path (spelt: the names as given).
std::vector<std::string> SplitKey(const std::string& path, std::vector<std::string>* spelt);
RegNode* FindNode(const std::string& tag, const std::vector<std::string>& path);

// ---- Version service and shell helpers ----
std::string WinUserFolder();  // C:\WINDOWS\Profiles\<user>
bool SpecialFolderPath(int csidl, std::string& path);
// Expands an SZDD image into out as Wine's version service does: whatever the data yields, up
// to where it ends, whatever length its header declares. False when in does not start with a
// whole header (the service then copies it as it stands).
bool ExpandSzdd(const std::string& in, std::string& out);
bool FindFixedInfo(const std::string& bytes, VS_FIXEDFILEINFO& info);
std::string WriteLinkFile(const std::string& target, const std::string& workDir,
                          const std::string& args, const std::string& desc,
                          const std::string& icon, int iconIndex, int showCmd);

// Frees every HeapAlloc block still live (a new machine starts with none).
void ReleaseAllHeapBlocks();

// advapi32's export of this name (its random generators), or null.
FARPROC AdvapiProc(const char* name);

// A handle value not used before.
uintptr_t NewHandle();

}  // namespace hostwin::detail
