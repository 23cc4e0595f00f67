// Test control of hostwin's simulated machine: set it up, inject faults and read what the
// program did. Windows paths here follow the same rules as CreateFileA (drive or UNC paths,
// relative ones against the current directory, names matched without regard to letter case).
// Bytes are carried in std::string.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace hostwin {

// ---- The machine ----

// Wipes hostRoot and makes a fresh machine in it: drive C:, the folders C:\WINDOWS,
// C:\WINDOWS\SYSTEM (holding version.dll), C:\TEMP, C:\Downloads, user "User" with its desktop
// and Programs folders, current directory C:\, module path C:\Downloads\setup.exe, code page
// 1252, ComCtl32 version 5.81.4704.1100, an empty registry, no faults and empty records. Handles
// and heap blocks left by an earlier run are released.
void ResetMachine(const std::string& hostRoot);
// Like ResetMachine but keeps the files, the drives made inside the machine and the registry
// already in hostRoot (a second run in the same machine); every setting (user, module path, code
// page, ...) starts again from ResetMachine's defaults.
void OpenMachine(const std::string& hostRoot);
// The host folder of the machine.
std::string MachineRoot();
// Adds drive letter (A-Z) backed by hostDir, or by a folder inside the machine when empty.
void AddDrive(char letter, const std::string& hostDir = "");
// Makes \\server\share exist (an empty folder inside the machine).
void AddShare(const std::string& server, const std::string& share);
// The host path of a Windows path: existing entries found without regard to letter case,
// missing ones spelt as given. "" when the path has no drive or share of the machine.
std::string HostPath(const std::string& winPath);
// The full Windows path, as GetFullPathNameA gives it.
std::string FullPath(const std::string& winPath);

// ---- Folders of the machine (Windows paths, no closing backslash) ----
std::string WindowsDir();            // C:\WINDOWS
std::string SystemDir();             // C:\WINDOWS\SYSTEM
std::string TempDir();               // C:\TEMP (GetTempPathA adds the backslash)
std::string DesktopDir();            // C:\WINDOWS\Profiles\<user>\Desktop
std::string ProgramsDir();           // C:\WINDOWS\Profiles\<user>\Start Menu\Programs
std::string CurrentDir();            // as GetCurrentDirectoryA
// Moves the user's temporary folder (created when missing).
void SetTempDir(const std::string& winPath);

// ---- Files by Windows path ----
// Writes a file, creating missing parent folders; false when it cannot.
bool WriteBytes(const std::string& winPath, const std::string& bytes);
// The file's bytes, or nothing when it is not a readable file.
std::optional<std::string> ReadBytes(const std::string& winPath);
// The lines of a text file whose lines each end with CR LF, without their ends; a last line
// that has none comes back marked "<no line end> ". Empty for a file that cannot be read.
std::vector<std::string> ReadCrlfLines(const std::string& winPath);
bool Exists(const std::string& winPath);      // a file or a folder
bool IsFile(const std::string& winPath);
bool IsDir(const std::string& winPath);
// Creates the folder and its missing parents; false when it cannot.
bool MakeDirs(const std::string& winPath);
// Removes a file or a whole folder tree; false when nothing was there.
bool RemovePath(const std::string& winPath);
// Names (as stored) in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& winPath);
void SetReadOnly(const std::string& winPath, bool readOnly = true);
bool IsReadOnly(const std::string& winPath);
// Bytes of a file that carries version a.b.c.d (a VS_FIXEDFILEINFO), as the version service
// and GetFileVersionInfoA read it; filler goes before it.
std::string VersionedFileBytes(WORD a, WORD b, WORD c, WORD d, const std::string& filler = "");

// ---- Settings ----
// The running program's path (GetModuleFileNameA of no module).
void SetModulePath(const std::string& winPath);
// The whole command line, program included, exactly as GetCommandLineA gives it.
void SetCommandLine(const std::string& line);
// Switches the current user: HKEY_CURRENT_USER, desktop and Programs folders (created).
void SetUserName(const std::string& user);
std::string UserName();
// The ANSI code page (1252 or 932) for IsDBCSLeadByte, CharNextA and the conversions.
void SetCodePage(UINT codePage);
// The version of "ComCtl32.dll" as the version-info calls report it.
void SetComCtl32Version(WORD a, WORD b, WORD c, WORD d);
// No version information for "ComCtl32.dll" (size 0).
void SetComCtl32Absent();

// ---- Random bytes ----
// advapi32's generators (reached through LoadLibraryA of C:\WINDOWS\SYSTEM\advapi32.dll and
// GetProcAddress) serve these bytes first, then a fixed pseudo-random stream that starts anew
// with every machine.
void QueueRandomBytes(const std::string& bytes);
// Which generators advapi32 exports: RtlGenRandom (SystemFunction036, Windows XP on) and
// CryptGenRandom with CryptAcquireContextA/CryptReleaseContext; both by default, neither as on
// Windows 95.
void SetRandomSources(bool rtlGenRandom, bool cryptGenRandom);

// ---- Registry (root HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER = the current user) ----
struct RegValue {
  DWORD type = REG_NONE;
  std::string bytes;  // exactly as stored
};
// Creates the key path (all levels).
void RegSeedKey(HKEY root, const std::string& keyPath);
// Stores a value (creating its key).
void RegSeedValue(HKEY root, const std::string& keyPath, const std::string& name, DWORD type,
                  const std::string& bytes);
// REG_SZ with the text and its terminating zero (length + 1 bytes).
void RegSeedString(HKEY root, const std::string& keyPath, const std::string& name,
                   const std::string& text);
bool RegKeyExists(HKEY root, const std::string& keyPath);
std::optional<RegValue> RegGet(HKEY root, const std::string& keyPath, const std::string& name);
// A REG_SZ value's text up to its first zero; nothing when absent or of another type.
std::optional<std::string> RegGetString(HKEY root, const std::string& keyPath,
                                        const std::string& name);
std::vector<std::string> RegValueNames(HKEY root, const std::string& keyPath);
std::vector<std::string> RegSubKeys(HKEY root, const std::string& keyPath);

// ---- Faults (all cleared by ResetMachine/OpenMachine) ----
// CreateFileA (and every other writer: CopyFileA, MoveFileA, CreateDirectoryA, INI writes, the
// version service, link Save) cannot create or write this path: ERROR_ACCESS_DENIED. Reading and
// deleting still work.
void FailFileCreate(const std::string& winPath);
// No CreateFileA of any kind succeeds on this file: ERROR_ACCESS_DENIED.
void FailFileOpen(const std::string& winPath);
// The file can be created and opened, but WriteFile through a handle on it writes nothing and
// fails with ERROR_DISK_FULL, as on a full disk.
void FailFileWrite(const std::string& winPath);
// VerFindFileA for szFileName fileName (any letter case; "*" for every file) adds these VFF_
// bits, for the next `times` calls (-1: always).
void AddFindFault(const std::string& fileName, DWORD vffBits, int times = -1);
// VerInstallFileA adds these VIF_ bits when its source name, its destination name or the
// szFileName of the latest VerFindFileA is fileName ("*": every call). With VIF_TEMPFILE among
// them the call stops with the temporary copy left, as the real service does; otherwise the
// work is done and the bits are only added to the result.
void AddInstallFault(const std::string& fileName, DWORD vifBits, int times = -1);
// RegCreateKeyExA fails (ERROR_ACCESS_DENIED, nothing created) for this key and every key below.
void FailRegCreate(HKEY root, const std::string& keyPath);
// RegDeleteKeyA fails (ERROR_ACCESS_DENIED) for this very key.
void FailRegDelete(HKEY root, const std::string& keyPath);
// IPersistFile::Save fails (E_ACCESSDENIED, nothing written) for links into this special folder.
void FailLinkSave(int csidl);
// CoCreateInstance fails with hr, for the next `times` calls (-1: always).
void FailCoCreateInstance(HRESULT hr = REGDB_E_CLASSNOTREG, int times = -1);
// LoadLibraryA of this path (compared as full paths, any letter case) fails.
void FailLoadLibrary(const std::string& winPath);
// HeapAlloc fails after `count` more successful allocations (-1: never), for the next `times`
// calls (-1: every call from then on).
void FailHeapAllocAfter(int count, int times = -1);

// ---- Records (cleared by ResetMachine/OpenMachine and ClearRecords) ----
void ClearRecords();

struct VerCall {
  bool install = false;  // false: VerFindFileA, true: VerInstallFileA
  DWORD flags = 0;
  // VerFindFileA: fileName, winDir, appDir. VerInstallFileA: srcFileName, destFileName, srcDir,
  // destDir, curDir (inputs).
  std::string fileName, winDir, appDir;
  std::string srcFileName, destFileName, srcDir, destDir, curDir;
  UINT curDirLenIn = 0, destDirLenIn = 0, tmpFileLenIn = 0;  // length variables given
  // Outputs: VerFindFileA's szCurDir/szDestDir; VerInstallFileA's szTmpFile.
  std::string curDirOut, destDirOut, tmpFileOut;
  UINT curDirLenOut = 0, destDirLenOut = 0, tmpFileLenOut = 0;
  DWORD injected = 0;  // bits added by fault injection
  DWORD result = 0;
};
const std::vector<VerCall>& VerCalls();

// Every LoadLibraryA argument, as given.
const std::vector<std::string>& LoadLibraryCalls();
// advapi32's generators that served bytes, in order: "SystemFunction036", "CryptGenRandom".
const std::vector<std::string>& RandomCalls();

struct CreateFileCall {
  std::string path;      // as given
  std::string fullPath;  // resolved Windows path
  DWORD access = 0, share = 0, disposition = 0, flagsAndAttributes = 0;
  bool ok = false;
  DWORD error = 0;
};
const std::vector<CreateFileCall>& CreateFileCalls();

// DeleteFileA, MoveFileA, CopyFileA, CreateDirectoryA, RemoveDirectoryA, SetCurrentDirectoryA,
// in the order made.
struct FileOp {
  std::string call;          // e.g. "DeleteFileA"
  std::string arg1, arg2;    // as given (arg2: MoveFileA/CopyFileA's new name)
  std::string full1, full2;  // resolved Windows paths
  BOOL flag = FALSE;         // CopyFileA's bFailIfExists
  bool ok = false;
  DWORD error = 0;
};
const std::vector<FileOp>& FileOps();
// Only the ops of one call name, in order.
std::vector<FileOp> FileOpsOf(const std::string& call);

struct IniWrite {
  std::string file;  // as given
  std::optional<std::string> section, key, value;  // nothing for NULL
  bool ok = false;
};
const std::vector<IniWrite>& IniWrites();

// RegCreateKeyExA, RegSetValueExA, RegDeleteKeyA, RegDeleteValueA, in order.
struct RegWrite {
  std::string call;
  std::string root;  // "HKLM" or "HKCU"
  std::string key;   // full key path below the root
  std::string name;  // value name (RegSetValueExA, RegDeleteValueA)
  DWORD type = 0;
  std::string data;  // the bytes given (RegSetValueExA)
  DWORD sam = 0, options = 0, disposition = 0;
  LONG result = 0;
};
const std::vector<RegWrite>& RegWrites();

// COM and shell calls in order: "CoInitialize", "CoUninitialize", "CoCreateInstance",
// "QueryInterface", "SetPath", "SetDescription", "SetWorkingDirectory", "SetArguments",
// "Save", "SaveCompleted", "Release", "SHGetMalloc", "SHGetSpecialFolderLocation",
// "SHGetPathFromIDListA", ...; arg is the main argument as text (a path, an interface name
// "IShellLinkA"/"IPersistFile"/"IUnknown", a CSIDL number in decimal).
struct ComCall {
  std::string call;
  std::string arg;
  HRESULT result = S_OK;
};
const std::vector<ComCall>& ComCalls();

// ---- Counters, to find leaks ----
long OutstandingHeapAllocs();   // HeapAlloc blocks not freed
long HeapAllocCalls();          // HeapAlloc calls since the records were cleared, failed or not
long OutstandingShellAllocs();  // shell IMalloc and CoTaskMemAlloc blocks not freed
long OpenFileHandles();         // CreateFileA and FindFirstFileA handles not closed
long OpenRegKeys();             // registry handles not closed
long LoadedLibraries();         // LoadLibraryA minus FreeLibrary
long LiveComObjects();          // shell-link objects not released
long ComInitDepth();            // CoInitialize minus CoUninitialize
// The ExitProcess code, when it was called.
std::optional<UINT> ExitProcessCode();

// ---- Shell links ----
struct LinkInfo {
  std::string target;  // the target's path (LinkInfo local path, or network path)
  std::string workingDir, arguments, description, iconPath;
  int iconIndex = 0;
  int showCmd = 0;
};
// Reads a Shell Link (.lnk) file: ours, or one written by another implementation.
std::optional<LinkInfo> ReadLinkBytes(const std::string& bytes);
std::optional<LinkInfo> ReadLink(const std::string& winPath);

}  // namespace hostwin
