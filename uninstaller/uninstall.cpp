// The uninstaller. Started as  "<this program>" "<uninstall log>"  (the unquoted form
// "<this program> <uninstall log>" is accepted too), it asks for confirmation, then
// removes what the log records: the application files of section File and the files
// matching Gen's ForceRm in the log's folder, the shortcuts of section ShortCut from the
// desktop and the Programs folder, the current user's registry keys of section RegFile,
// the application's uninstall entry, the log itself and the folder when it is empty.
// Shared files stay: other programs may use them. No C runtime: Win32 calls only.
#include <windows.h>
#include <shlobj.h>

namespace {

const char kCaption[] = "Uninstallation";
const char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const int kText = 400;

// The second argument of the command line: a quoted argument without its quotes, or
// else the rest of the line without surrounding blanks. Empty when there is none.
void LogPathArgument(char* out, int size) {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  const char* end;
  if (*p == '"') {
    end = ++p;
    while (*end && *end != '"') ++end;
  } else {
    end = p + lstrlenA(p);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  }
  int n = static_cast<int>(end - p);
  if (n >= size) n = 0;  // a path that does not fit is no path
  lstrcpynA(out, p, n + 1);
}

// dir + name into out (size MAX_PATH); false when it does not fit.
bool Join(char* out, const char* dir, const char* name) {
  if (lstrlenA(dir) + lstrlenA(name) >= MAX_PATH) return false;
  lstrcpyA(out, dir);
  lstrcatA(out, name);
  return true;
}

int ReadInt(const char* section, const char* key, const char* log) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, -1, log));
}

// Number of entries of a list section: its Num, or when Num is missing (the copying was
// abandoned) the number of consecutive entries 0, 1, ... that are present.
int EntryCount(const char* section, const char* log) {
  int num = ReadInt(section, "Num", log);
  if (num >= 0) return num;
  char key[16], value[8];
  int n = 0;
  for (;; ++n) {
    wsprintfA(key, "%d", n);
    if (GetPrivateProfileStringA(section, key, "\x01", value, sizeof value, log) == 1 && value[0] == 1) break;
  }
  return n;
}

// Deletes a key of the current user with everything below it.
void DeleteKeyTree(HKEY root, const char* path) {
  HKEY key;
  if (RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
    char sub[MAX_PATH];
    while (RegEnumKeyA(key, 0, sub, sizeof sub) == ERROR_SUCCESS) {
      char full[kText];
      if (lstrlenA(path) + 1 + lstrlenA(sub) >= kText) break;
      wsprintfA(full, "%s\\%s", path, sub);
      DeleteKeyTree(root, full);
    }
    RegCloseKey(key);
  }
  RegDeleteKeyA(root, path);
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

int Uninstall() {
  char log[MAX_PATH], dir[MAX_PATH], path[MAX_PATH], name[MAX_PATH], key[16], text[kText], app[MAX_PATH];
  LogPathArgument(log, MAX_PATH);
  if (!log[0] || GetFileAttributesA(log) == INVALID_FILE_ATTRIBUTES) {
    wsprintfA(text, "The uninstall log \"%s\" cannot be found.", log);
    MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONSTOP);
    return 1;
  }
  lstrcpyA(dir, log);
  for (int i = lstrlenA(dir); i > 0 && dir[i - 1] != '\\'; --i) dir[i - 1] = 0;
  GetPrivateProfileStringA("RegFile", "AppName", "", app, sizeof app, log);

  wsprintfA(text, "Do you want to remove %s and all of its files?", app);
  if (MessageBoxA(nullptr, text, kCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;

  int files = EntryCount("File", log);
  for (int i = 0; i < files; ++i) {
    wsprintfA(key, "%d", i);
    GetPrivateProfileStringA("File", key, "", name, sizeof name, log);
    if (name[0] && Join(path, dir, name)) DeleteFileA(path);
  }
  GetPrivateProfileStringA("Gen", "ForceRm", "", name, sizeof name, log);
  if (name[0] && Join(path, dir, name)) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path, &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && Join(path, dir, found.cFileName))
          DeleteFileA(path);
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
  }
  static const int kFolders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS};
  int links = EntryCount("ShortCut", log);
  for (int folder : kFolders) {
    char base[MAX_PATH];
    if (!SpecialFolder(folder, base)) continue;
    for (int i = 0; i < links; ++i) {
      wsprintfA(key, "%d", i);
      GetPrivateProfileStringA("ShortCut", key, "", name, sizeof name - 4, log);
      if (!name[0]) continue;
      lstrcatA(name, ".lnk");
      if (Join(path, base, name)) DeleteFileA(path);
    }
  }
  int keys = EntryCount("RegFile", log);
  for (int i = 0; i < keys; ++i) {
    wsprintfA(key, "%d", i);
    GetPrivateProfileStringA("RegFile", key, "", text, sizeof text, log);
    if (text[0]) DeleteKeyTree(HKEY_CURRENT_USER, text);
  }
  if (app[0] && lstrlenA(kUninstallRoot) + lstrlenA(app) < kText) {
    wsprintfA(text, "%s%s", kUninstallRoot, app);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, text);
  }
  DeleteFileA(log);
  RemoveDirectoryA(dir);  // only when nothing else is left in it

  wsprintfA(text, "%s has been removed from your computer.", app);
  MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONINFORMATION);
  return 0;
}

}  // namespace

extern "C" void WINAPI UninstallStart() { ExitProcess(static_cast<UINT>(Uninstall())); }
