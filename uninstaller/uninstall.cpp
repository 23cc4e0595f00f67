// The uninstaller. Started as  "<this program>" "<uninstall log>"  (or unquoted, where both
// may hold blanks), followed by options (/S: no question and no box; /LOG=file: each removal
// and every message appended to file), it asks for confirmation, then removes what the log
// records and nothing else: the application files of section File and the files matching Gen's ForceRm, all inside
// the log's folder; the shortcuts of section ShortCut from the desktop and the Programs folder;
// the current user's registry keys of section RegFile; then the application's uninstall entry,
// the log itself and the folder when it is empty. Entries that would reach outside these bounds
// are skipped and named. When anything stays, it is named, and the log and the entry stay too,
// so that a second run finishes the job. Shared files stay: other programs may use them.
// No C runtime: Win32 calls only.
#include "uninstall.h"

#include <shlobj.h>

#include <format/exit_codes.h>
#include <format/names.h>
#include <format/registry.h>
#include <format/uninstall_log.h>

namespace {

const char kCaption[] = "Uninstallation";
const int kText = 400;            // a registry path or a message line
const int kEntry = MAX_PATH + 1;  // a name read from the log: one more than a path holds,
                                  // so that a name cut by the read is seen as too long
const int kListSize = 2048;       // each list of names in the final message
const int kMaxKeyDepth = 512;     // the registry's own bound on nesting

// Keys directly below Software that many programs share.
const char* const kSharedSoftwareKeys[] = {"Microsoft", "Classes", "Policies", "Wow6432Node"};

// The names for the final message, one a line, each whole or not at all; those that do not fit
// are counted.
struct NameList {
  char text[kListSize];
  int length;
  int count;
  int omitted;

  void Clear() {
    text[0] = 0;
    length = count = omitted = 0;
  }
  void Add(const char* head, const char* tail = "") {
    ++count;
    int h = lstrlenA(head), t = lstrlenA(tail);
    if (length + h + t + 1 >= kListSize) {
      ++omitted;
      return;
    }
    lstrcpyA(text + length, head);
    lstrcpyA(text + length + h, tail);
    length += h + t;
    text[length++] = '\n';
    text[length] = 0;
  }
};

NameList g_stayed;   // what could not be removed
NameList g_skipped;  // entries of the log that reach outside what was installed

// The options that follow the log's path.
struct Options {
  bool silent;              // /S
  char logFile[MAX_PATH];   // /LOG=, empty when not given
  char unknown[kText];      // the first option not understood, empty when none
};

Options g_options;
HANDLE g_runLog = INVALID_HANDLE_VALUE;

// Writes text to the run's log, "\r\n" for each "\n".
void WriteLines(const char* text) {
  DWORD written;
  for (const char* p = text; *p;) {
    const char* end = p;
    while (*end && *end != '\n') ++end;
    WriteFile(g_runLog, p, static_cast<DWORD>(end - p), &written, nullptr);
    if (!*end) break;
    WriteFile(g_runLog, "\r\n", 2, &written, nullptr);
    p = end + 1;
  }
}

// Appends head, tail and a line end to the run's log, when there is one.
void Record(const char* head, const char* tail = "") {
  if (g_runLog == INVALID_HANDLE_VALUE) return;
  WriteLines(head);
  WriteLines(tail);
  DWORD written;
  WriteFile(g_runLog, "\r\n", 2, &written, nullptr);
}

// Every message goes to the log; under /S nowhere else, and the answer is IDOK.
int Say(const char* text, UINT type) {
  Record(text);
  if (g_options.silent) return IDOK;
  return MessageBoxA(nullptr, text, kCaption, type);
}

// The uninstall log: its full path, its folder (ending in a backslash), and its long name.
struct Log {
  char path[MAX_PATH];
  char dir[MAX_PATH];
  char name[MAX_PATH];
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

bool IsFile(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// a + b + c into out (MAX_PATH); false when it does not fit.
bool Join(char* out, const char* a, const char* b, const char* c = "") {
  int n = lstrlenA(a);
  int m = lstrlenA(b);
  if (n + m + lstrlenA(c) >= MAX_PATH) return false;
  lstrcpyA(out, a);
  lstrcpyA(out + n, b);
  lstrcpyA(out + n + m, c);
  return true;
}

// The argument at p into out (MAX_PATH): a quoted one without its quotes, else the rest of the
// line without trailing blanks. False when it is empty or does not fit.
bool TakeArgument(const char* p, char* out) {
  const char* end;
  if (*p == '"') {
    end = ++p;
    while (*end && *end != '"') ++end;
  } else {
    end = p + lstrlenA(p);
    while (end > p && IsBlank(end[-1])) --end;
  }
  int n = static_cast<int>(end - p);
  if (n == 0 || n >= MAX_PATH) return false;
  lstrcpynA(out, p, n + 1);
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether s begins with name (lower case), letters compared without regard to case.
bool StartsWith(const char* s, const char* name) {
  for (; *name; ++s, ++name)
    if (Lower(*s) != *name) return false;
  return true;
}

// Takes the options off the end of line into g_options: each last argument, quoted or not,
// that starts with '/'. One that is not understood is kept in unknown (the first of them).
void TakeOptions(char* line) {
  g_options.silent = false;
  g_options.logFile[0] = g_options.unknown[0] = 0;
  for (;;) {
    int end = lstrlenA(line);
    while (end > 0 && IsBlank(line[end - 1])) --end;
    line[end] = 0;
    int start = end;
    bool quoted = false;
    while (start > 0 && (quoted || !IsBlank(line[start - 1])))
      if (line[--start] == '"') quoted = !quoted;
    char arg[kText];
    int n = 0;
    for (int i = start; i < end && n < kText - 1; ++i)
      if (line[i] != '"') arg[n++] = line[i];
    arg[n] = 0;
    if (arg[0] != '/') return;
    if (lstrcmpiA(arg, format::kUninstallerSilentOption) == 0) {
      g_options.silent = true;
    } else if (StartsWith(arg, "/log=") && arg[5] && lstrlenA(arg + 5) < MAX_PATH) {
      lstrcpyA(g_options.logFile, arg + 5);
    } else {
      lstrcpyA(g_options.unknown, arg);
    }
    line[start] = 0;
  }
}

// The log's path from the command line into out (MAX_PATH). After a quoted program name it is
// the next argument. An unquoted program name may hold blanks itself, so the log is the first
// tail after a blank that names a file, or else the first tail (for the message). False when
// there is no argument.
bool LogArgument(const char* line, char* out) {
  const char* p = SkipBlanks(line);
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
    return TakeArgument(SkipBlanks(p), out);
  }
  const char* first = nullptr;
  while (*p) {
    if (!IsBlank(*p)) {
      ++p;
      continue;
    }
    p = SkipBlanks(p);
    if (!*p) break;
    if (!first) first = p;
    if (TakeArgument(p, out) && IsFile(out)) return true;
  }
  return first && TakeArgument(first, out);
}

// Fills log from the path given; false when nothing is there. (A folder is there: it is
// refused as a log that names no application.)
bool OpenLog(const char* given, Log& log) {
  char* filePart = nullptr;
  DWORD n = GetFullPathNameA(given, MAX_PATH, log.path, &filePart);
  if (n == 0 || n >= MAX_PATH || !filePart || GetFileAttributesA(log.path) == INVALID_FILE_ATTRIBUTES)
    return false;
  lstrcpynA(log.dir, log.path, static_cast<int>(filePart - log.path) + 1);
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(log.path, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  lstrcpyA(log.name, found.cFileName);
  return true;
}

// The lead-byte test of the ANSI code page, for format's name rules.
bool IsAnsiLeadByte(uint8_t b) { return IsDBCSLeadByte(b) != 0; }

// A name or pattern that can only stand for something directly inside the folder it is joined
// to: the installer's plain-name rule (format::IsPlainName) in the ANSI code page.
bool IsPlainName(const char* name) { return format::IsPlainName(name, IsAnsiLeadByte); }

// A registry path below the current user that belongs to one application: two or more names,
// none empty, and neither one of the keys directly below Software that programs share nor a
// key inside one of them (those hold the system's and every program's settings).
bool IsApplicationKey(const char* path) {
  char names[kText];
  lstrcpynA(names, path, kText);
  const char* second = nullptr;
  int count = 0;
  for (char* p = names;;) {
    char* start = p;
    while (*p && *p != '\\') p = CharNextA(p);
    if (p == start) return false;
    bool last = *p == 0;
    *p = 0;
    if (++count == 2) second = start;
    if (last) break;
    ++p;
  }
  if (count < 2) return false;
  if (lstrcmpiA(names, "Software") == 0)
    for (const char* shared : kSharedSoftwareKeys)
      if (lstrcmpiA(second, shared) == 0) return false;
  return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameChar(const char* a, const char* b) {
  int n = static_cast<int>(CharNextA(a) - a);
  if (n != static_cast<int>(CharNextA(b) - b)) return false;
  return n == 1 ? Upper(*a) == Upper(*b) : a[0] == b[0] && a[1] == b[1];
}

// The whole name against the pattern: '*' any run of characters, '?' one character, letters
// without regard to case. Backtracks only to the last '*', so it takes time linear in the
// product of the lengths whatever the pattern.
bool Wild(const char* pattern, const char* name) {
  const char* afterStar = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      afterStar = ++pattern;
      resume = name;
    } else if (*pattern && (*pattern == '?' || SameChar(pattern, name))) {
      pattern = CharNextA(pattern);
      name = CharNextA(name);
    } else if (afterStar) {
      pattern = afterStar;
      name = resume = CharNextA(resume);
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return !*pattern;
}

// A long name against a pattern as Windows matches long names, where a final ".*" also takes
// a name without a dot. The file search also matches short names, so its finds pass this first.
bool Matches(const char* pattern, const char* name) {
  if (Wild(pattern, name)) return true;
  int n = lstrlenA(pattern);
  for (const char* p = name; *p; ++p)
    if (*p == '.') return false;
  if (n < 2 || pattern[n - 2] != '.' || pattern[n - 1] != '*') return false;
  char base[MAX_PATH];
  lstrcpynA(base, pattern, n - 1);
  return Wild(base, name);
}

// Whether path names the log itself, in whatever spelling the file system accepts for it.
bool IsTheLog(const Log& log, const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  char full[MAX_PATH];
  return Join(full, log.dir, found.cFileName) && lstrcmpiA(full, log.path) == 0;
}

// Deletes folder + name + suffix; names it when it stays. A file that is not there is gone.
void RemoveFile(const char* folder, const char* name, const char* suffix = "") {
  char path[MAX_PATH];
  if (!Join(path, folder, name, suffix)) {
    g_stayed.Add(folder, name);
    return;
  }
  if (DeleteFileA(path)) {
    Record("Removed ", path);
  } else if (IsFile(path)) {
    g_stayed.Add(path);
  }
}

// Deletes subkey name of parent with everything below it, through handles relative to each
// parent, so that no path is ever built. Each subkey is tried once: one that stays is passed
// over, so the walk ends whatever cannot be deleted. False when anything stays.
bool DeleteKeyTree(HKEY parent, const char* name, int depth) {
  HKEY key;
  LONG opened = RegOpenKeyExA(parent, name, 0, KEY_READ | KEY_WRITE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened == ERROR_SUCCESS) {
    char sub[MAX_PATH];
    DWORD index = 0;
    while (depth < kMaxKeyDepth) {
      LONG r = RegEnumKeyA(key, index, sub, sizeof sub);
      if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) break;
      if (r != ERROR_SUCCESS || !DeleteKeyTree(key, sub, depth + 1)) ++index;
    }
    RegCloseKey(key);
  }
  LONG deleted = RegDeleteKeyA(parent, name);
  return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

// The file-system path of a special folder, ending in a backslash; false when unknown.
bool SpecialFolder(int csidl, char* out) {
  LPITEMIDLIST list = nullptr;
  IMalloc* alloc = nullptr;
  bool ok = false;
  if (SHGetMalloc(&alloc) == S_OK && SHGetSpecialFolderLocation(nullptr, csidl, &list) == S_OK) {
    ok = SHGetPathFromIDListA(list, out) && lstrlenA(out) < MAX_PATH - 1;
    if (ok) lstrcatA(out, "\\");
    alloc->Free(list);
  }
  if (alloc) alloc->Release();
  return ok;
}

// Names the log's entry "[section] key=value" among those skipped.
void Skip(const char* section, const char* key, const char* value) {
  char head[48];
  wsprintfA(head, "[%s] %s=", section, key);
  g_skipped.Add(head, value);
}

// Number of entries of a list section: the keys 0, 1, ... that are present, and no more than
// its Num when it has one. A log holds every key below its Num (an entry that the script left
// empty is written empty), so the first missing key ends the list however large Num claims to
// be; a list without Num, left by a stopped installation, ends there too.
UINT EntryCount(const char* section, const char* log) {
  UINT num = GetPrivateProfileIntA(section, format::kLogCountKey, -1, log);
  char key[16], value[4];
  UINT n = 0;
  for (; n < num; ++n) {
    wsprintfA(key, "%u", n);
    if (GetPrivateProfileStringA(section, key, "\x01", value, sizeof value, log) == 1 && value[0] == 1)
      break;
  }
  return n;
}

// Entry k of a list section into out (kEntry); false when it is empty. One too long to be a
// name, or failing the check given, is skipped and named.
bool ReadEntry(const char* section, UINT k, char* out, const char* log, bool (*check)(const char*)) {
  char key[16];
  wsprintfA(key, "%u", k);
  DWORD n = GetPrivateProfileStringA(section, key, "", out, kEntry, log);
  if (n == 0) return false;
  if (n < MAX_PATH && check(out)) return true;
  Skip(section, key, out);
  return false;
}

void RemoveFiles(const Log& log) {
  char name[kEntry], path[MAX_PATH];
  UINT files = EntryCount(format::kLogFileSection, log.path);
  for (UINT i = 0; i < files; ++i) {
    if (!ReadEntry(format::kLogFileSection, i, name, log.path, IsPlainName)) continue;
    if (!Join(path, log.dir, name) || !IsTheLog(log, path)) RemoveFile(log.dir, name);
  }
  if (GetPrivateProfileStringA(format::kLogGenSection, format::kLogForceRmKey, "", name, kEntry,
                               log.path) == 0)
    return;
  if (!IsPlainName(name) || !Join(path, log.dir, name)) {
    Skip(format::kLogGenSection, format::kLogForceRmKey, name);
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && Matches(name, found.cFileName) &&
        lstrcmpiA(found.cFileName, log.name) != 0)
      RemoveFile(log.dir, found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

void RemoveShortcuts(const Log& log) {
  static const int kFolders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS};
  char folders[2][MAX_PATH], name[kEntry];
  bool known[2];
  for (int f = 0; f < 2; ++f) known[f] = SpecialFolder(kFolders[f], folders[f]);
  UINT links = EntryCount(format::kLogShortcutSection, log.path);
  for (UINT i = 0; i < links; ++i) {
    if (!ReadEntry(format::kLogShortcutSection, i, name, log.path, IsPlainName)) continue;
    for (int f = 0; f < 2; ++f)
      if (known[f]) RemoveFile(folders[f], name, format::kShortcutExtension);
  }
}

void RemoveKeys(const Log& log) {
  char path[kEntry];
  UINT keys = EntryCount(format::kLogRegistrySection, log.path);
  for (UINT i = 0; i < keys; ++i) {
    if (!ReadEntry(format::kLogRegistrySection, i, path, log.path, IsApplicationKey)) continue;
    if (DeleteKeyTree(HKEY_CURRENT_USER, path, 0)) {
      Record("Removed HKEY_CURRENT_USER\\", path);
    } else {
      g_stayed.Add("HKEY_CURRENT_USER\\", path);
    }
  }
}

// True when the uninstall entry names a folder of its own as its InstallLocation, and that
// folder is not the log's: the same application was installed again elsewhere since, and the
// entry now belongs to that installation. An entry without the value is taken as this one's.
bool EntryIsElsewhere(const char* entry, const Log& log) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char location[MAX_PATH], full[MAX_PATH];
  DWORD type = 0, size = sizeof location;
  LONG read = RegQueryValueExA(key, format::kInstallLocationValue, nullptr, &type,
                               reinterpret_cast<BYTE*>(location), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ || size == 0) return false;
  location[size < sizeof location ? size : sizeof location - 1] = 0;
  char* filePart = nullptr;
  DWORD n = GetFullPathNameA(location, MAX_PATH - 1, full, &filePart);
  if (n == 0 || n >= MAX_PATH - 1) return false;
  if (full[n - 1] != '\\') lstrcatA(full, "\\");
  return lstrcmpiA(full, log.dir) != 0;
}

// Once everything else has gone: the uninstall entry, then the log and the folder. An entry
// that another installation of the same application has taken over stays as it is.
void RemoveRecord(const Log& log, const char* app) {
  DWORD attributes = GetFileAttributesA(log.path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    g_stayed.Add(log.path);  // tried first, so that the entry does not go without it
    return;
  }
  char entry[kText];
  bool ok = format::UninstallEntryKey(entry, kText, app, IsAnsiLeadByte);
  if (ok && EntryIsElsewhere(entry, log)) {
    Record("Kept HKEY_LOCAL_MACHINE\\", entry);
    Record("  (it names another installation's folder)");
  } else if (!ok || !DeleteKeyTree(HKEY_LOCAL_MACHINE, entry, 0)) {
    g_stayed.Add("HKEY_LOCAL_MACHINE\\", entry);
    return;
  } else {
    Record("Removed HKEY_LOCAL_MACHINE\\", entry);
  }
  if (!DeleteFileA(log.path) && IsFile(log.path)) {
    g_stayed.Add(log.path);
    return;
  }
  Record("Removed ", log.path);
  if (RemoveDirectoryA(log.dir)) Record("Removed ", log.dir);  // only when nothing else is in it
}

// Appends a list of names, with a line for those that did not fit.
void PutList(char* text, const NameList& list) {
  lstrcatA(text, list.text);
  if (list.omitted) wsprintfA(text + lstrlenA(text), "(and %d more)\n", list.omitted);
}

int Uninstall() {
  static Log log;
  static char text[2 * kListSize + 1024];
  static char line[4 * MAX_PATH];
  char given[MAX_PATH], app[kEntry];
  g_stayed.Clear();
  g_skipped.Clear();
  lstrcpynA(line, GetCommandLineA(), sizeof line);
  TakeOptions(line);
  if (g_options.logFile[0]) {
    g_runLog = CreateFileA(g_options.logFile, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_runLog == INVALID_HANDLE_VALUE) {
      wsprintfA(text, "The log file \"%s\" cannot be opened.", g_options.logFile);
      Say(text, MB_OK | MB_ICONSTOP);
      return format::kExitFailed;
    }
    SetFilePointer(g_runLog, 0, nullptr, FILE_END);
  }
  if (g_options.unknown[0]) {
    wsprintfA(text, "The option %s is not understood. Options: %s removes with no question and no "
                    "message, /LOG=file appends to file what is removed and what stays.",
              g_options.unknown, format::kUninstallerSilentOption);
    Say(text, MB_OK | MB_ICONSTOP);
    return format::kExitFailed;
  }
  if (!LogArgument(line, given)) given[0] = 0;
  if (!OpenLog(given, log)) {
    wsprintfA(text, "The uninstall log \"%s\" cannot be found.", given);
    Say(text, MB_OK | MB_ICONSTOP);
    return format::kExitFailed;
  }
  // The application's name is the first thing an installation writes into its log, and it
  // names the uninstall entry: a single key below the list of installed programs.
  DWORD n = GetPrivateProfileStringA(format::kLogRegistrySection, format::kLogAppNameKey, "", app,
                                     kEntry, log.path);
  if (n == 0 || n >= MAX_PATH || !IsPlainName(app)) {
    wsprintfA(text, "\"%s\" is not an uninstall log.", log.path);
    Say(text, MB_OK | MB_ICONSTOP);
    return format::kExitFailed;
  }

  if (!g_options.silent) {
    wsprintfA(text, "Do you want to remove %s and all of its files?", app);
    if (Say(text, MB_YESNO | MB_ICONQUESTION) != IDYES) {
      Record("The removal was cancelled.");
      return format::kExitCancelled;
    }
  }

  RemoveFiles(log);
  RemoveShortcuts(log);
  RemoveKeys(log);
  if (!g_stayed.count) RemoveRecord(log, app);

  if (g_stayed.count) {
    wsprintfA(text, "%s could not be removed completely. These stay:\n\n", app);
    PutList(text, g_stayed);
    lstrcatA(text, "\nA file may be read-only or in use. The uninstall log and the entry in the list "
                   "of installed programs are kept: run the uninstallation again once these can "
                   "be removed.");
  } else {
    wsprintfA(text, "%s has been removed from your computer.", app);
  }
  if (g_skipped.count) {
    lstrcatA(text, "\n\nThese entries of the uninstall log were skipped: they name something "
                   "outside the application's folder, or a registry key that other programs "
                   "share.\n\n");
    PutList(text, g_skipped);
  }
  UINT icon = g_stayed.count || g_skipped.count ? MB_ICONEXCLAMATION : MB_ICONINFORMATION;
  Say(text, MB_OK | icon);
  return g_stayed.count ? format::kExitFailed : format::kExitDone;
}

}  // namespace

int WINAPI UninstallMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int code = Uninstall();
  if (g_runLog != INVALID_HANDLE_VALUE) CloseHandle(g_runLog);
  g_runLog = INVALID_HANDLE_VALUE;
  return code;
}
