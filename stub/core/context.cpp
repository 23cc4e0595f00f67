#include "core/context.h"

#include <format/members.h>

#include "core/entropy.h"
#include "core/memory.h"
#include "core/text.h"
#include "res/resource.h"

InstallContext* g_context = nullptr;

namespace {
// Private temporary folders are named with this prefix and 16 hexadecimal digits of random
// bytes, so that no other user can know the name before the folder exists; a name that is
// taken already is never entered, another one is drawn.
const char kTempFolderPrefix[] = "rpsetup";
const int kTempFolderRandomBytes = 8;
const int kTempFolderAttempts = 100;

// dst += the random bytes in hexadecimal, two lower-case digits each. False when it did not fit.
bool AppendHex(char* dst, int size, const BYTE (&bytes)[kTempFolderRandomBytes]) {
  char digits[2 * kTempFolderRandomBytes + 1];
  for (int i = 0; i < kTempFolderRandomBytes; ++i) wsprintfA(digits + 2 * i, "%02x", bytes[i]);
  return text::Append(dst, size, digits);
}
}  // namespace

InstallContext::InstallContext(HINSTANCE moduleInstance) {
  // Every field starts at zero (no members, window, buffers, options or temporary folder) but
  // these four: one clearing of the whole record is shorter than a store for each field.
  __builtin_memset((void*)this, 0, sizeof *this);
  instance = moduleInstance;
  outcome = format::kExitFailed;
  runLog = INVALID_HANDLE_VALUE;
  logAppend = INVALID_HANDLE_VALUE;
  // One block: the five paths, then the text buffer.
  pathBlock = heap::NewArray<char>(5 * kPathSize + kTextSize);
  if (pathBlock == nullptr) return;
  // Empty, as the texts are: the block is all zeros.
  paths.appName = pathBlock;
  paths.tempDir = pathBlock + kPathSize;
  paths.targetDir = pathBlock + 2 * kPathSize;
  paths.logPath = pathBlock + 3 * kPathSize;
  paths.scriptPath = pathBlock + 4 * kPathSize;
  textBuffer = pathBlock + 5 * kPathSize;
  // A path that does not fit comes back cut and unterminated: it names some other file.
  DWORD n = GetModuleFileNameA(nullptr, paths.targetDir, kPathSize);
  if (n >= (DWORD)kPathSize) n = 0;
  paths.targetDir[n] = 0;
  ownsTempFolder = CreateTempFolder();
}

InstallContext::~InstallContext() {
  CloseRunLog();
  if (logAppend != INVALID_HANDLE_VALUE) CloseHandle(logAppend);
  heap::Free(pathBlock);
}

bool InstallContext::CreateTempFolder() {
  char* dir = paths.tempDir;
  DWORD n = GetTempPathA(kPathSize, dir);
  if (n == 0 || n >= (DWORD)kPathSize) {
    dir[0] = 0;
    return false;
  }
  dir[n] = 0;
  if (!text::AppendBackslash(dir)) return false;
  int base = text::Length(dir);
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt) {
    dir[base] = 0;
    // Room is kept for the member names ("%d", up to 7 digits) and the terminator.
    BYTE random[kTempFolderRandomBytes];
    entropy::Fill(random, sizeof random);
    if (!text::Append(dir, kPathSize - 8, kTempFolderPrefix) ||
        !AppendHex(dir, kPathSize - 8, random)) {
      break;
    }
    if (CreateDirectoryA(dir, nullptr)) {
      text::AppendPath(dir, "\\");
      return true;
    }
  }
  dir[base] = 0;  // no folder of our own: tempDir shows where it was to be
  return false;
}

void InstallContext::DeleteTempFile(char* path, int baseLength, const char* name) {
  path[baseLength] = 0;
  if (name[0] != 0 && text::AppendPath(path, name)) DeleteFileA(path);
}

void InstallContext::DeleteMemberFiles() {
  if (!ownsTempFolder) return;
  char path[kPathSize];
  text::CopyPath(path, paths.tempDir);
  int base = text::Length(path);
  if (paths.scriptPath[0] != 0) {
    const char* extra = ReadGenString(format::kScriptRegFileSection);
    if (text::IsPlainName(extra)) DeleteTempFile(path, base, extra);
  }
  char name[16];
  for (LONG i = 0; i < memberCount; ++i) {
    text::FormatNumber(name, sizeof name, i);
    DeleteTempFile(path, base, name);
  }
}

void InstallContext::RemoveTempFolder() {
  if (!ownsTempFolder) return;
  DeleteMemberFiles();
  char path[kPathSize];
  WIN32_FIND_DATAA found;
  text::CopyPath(path, paths.tempDir);
  int base = text::Length(path);
  // The folder is this run's alone, so whatever else was left in it goes too: the scratch
  // name of the script, a temporary copy of the version service.
  if (text::AppendPath(path, "*")) {
    HANDLE search = FindFirstFileA(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          found.cFileName[sizeof found.cFileName - 1] = 0;
          DeleteTempFile(path, base, found.cFileName);
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
  }
  // A folder that is the current directory cannot be removed, and installing a file makes its
  // destination current, which during the script's expansion is this folder.
  DWORD n = GetTempPathA(kPathSize, path);
  if (n != 0 && n < (DWORD)kPathSize) SetCurrentDirectoryA(path);
  RemoveDirectoryA(paths.tempDir);
  ownsTempFolder = false;
}

const char* LoadResourceText(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (LoadStringA(instance, id, buffer, size) <= 0) buffer[0] = 0;
  buffer[size - 1] = 0;
  return buffer;
}

const char* InstallContext::LoadText(UINT id) {
  return LoadResourceText(instance, id, textBuffer, kTextSize);
}

bool InstallContext::FormatString(char* dst, UINT id, const char* value) {
  return text::FormatText(dst, LoadText(id), value);
}

const char* InstallContext::ReadScriptString(const char* section, const char* key,
                                             const char* fallback) {
  if (fallback == nullptr) fallback = "";
  GetPrivateProfileStringA(section, key, fallback, textBuffer, kTextSize, paths.scriptPath);
  textBuffer[kTextSize - 1] = 0;
  return textBuffer;
}

const char* InstallContext::ReadGenString(const char* key) {
  return ReadScriptString(format::kScriptGenSection, key);
}

UINT InstallContext::ReadScriptInt(const char* section, const char* key) {
  return GetPrivateProfileIntA(section, key, 0, paths.scriptPath);
}

bool InstallContext::NamesUninstallEntry() {
  return text::IsPlainName(ReadGenString(format::kScriptUninstallKey)) &&
         text::IsPlainName(ReadGenString(format::kScriptAppNameKey));
}

void InstallContext::WriteLog(const char* section, const char* key, const char* value) {
  if (paths.logPath[0] == 0) return;
  if (logAppend != INVALID_HANDLE_VALUE && lstrcmpiA(section, appendSection) != 0) {
    CloseHandle(logAppend);
    logAppend = INVALID_HANDLE_VALUE;
  }
  if (logAppend == INVALID_HANDLE_VALUE) {
    WritePrivateProfileStringA(section, key, value, paths.logPath);
    return;
  }
  // One write for each line, so that the log never ends in part of one.
  char line[512];
  DWORD written;  // set by the call, never read
  WriteFile(logAppend, line, (DWORD)wsprintfA(line, "%s%.15s=%.400s\r\n", appendHeader, key, value),
            &written, nullptr);
  appendHeader[0] = 0;
}

bool InstallContext::AppendLogSection(const char* section) {
  if (paths.logPath[0] == 0) return false;
  char names[kTextSize];
  // A list of the log's sections cut to fit may have left the section out.
  bool absent = GetPrivateProfileStringA(nullptr, nullptr, "", names, kTextSize, paths.logPath) <
                (DWORD)kTextSize - 2;
  for (const char* name = names; absent && *name != 0; name += text::Length(name) + 1) {
    absent = lstrcmpiA(name, section) != 0;
  }
  if (!absent) return false;
  // A system that keeps INI files in memory writes out and forgets what it holds of the log,
  // so that its next INI call on it reads the lines appended here.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, paths.logPath);
  HANDLE log = CreateFileA(paths.logPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return false;
  // Reads the last byte, which leaves the file at its end; an empty file stays at its start, and
  // reads nothing. A last line without its end gets one, as the INI calls would give it.
  char last = '\n';
  DWORD got;  // set by the call, never read
  SetFilePointer(log, -1, nullptr, FILE_END);
  ReadFile(log, &last, 1, &got, nullptr);
  static const char kHeader[] = "\r\n[%.20s]\r\n";
  wsprintfA(appendHeader, last == '\n' ? kHeader + 2 : kHeader, section);
  logAppend = log;
  appendSection = section;
  return true;
}

void InstallContext::WriteLogNumber(const char* section, const char* key, long value) {
  char number[16];
  text::FormatNumber(number, sizeof number, value);
  WriteLog(section, key, number);
}

bool InstallContext::OpenRunLog() {
  if (options.logFile[0] == 0) return true;
  if (text::Length(options.logFile) >= kPathSize) return false;
  runLog = CreateFileA(options.logFile, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (runLog == INVALID_HANDLE_VALUE) return false;
  SetFilePointer(runLog, 0, nullptr, FILE_END);
  return true;
}

void InstallContext::CloseRunLog() {
  if (runLog != INVALID_HANDLE_VALUE) CloseHandle(runLog);
  runLog = INVALID_HANDLE_VALUE;
}

void InstallContext::Log(const char* line) {
  if (runLog == INVALID_HANDLE_VALUE) return;
  DWORD written;  // set by each call, never read
  const char* piece = line;
  for (const char* p = line;; ++p) {
    if (*p != '\n' && *p != 0) continue;
    int length = (int)(p - piece);
    if (length > 0 && piece[length - 1] == '\r') --length;
    WriteFile(runLog, piece, (DWORD)length, &written, nullptr);
    WriteFile(runLog, "\r\n", 2, &written, nullptr);
    if (*p == 0) break;
    piece = p + 1;
  }
}

void InstallContext::LogText(UINT id) {
  if (runLog != INVALID_HANDLE_VALUE) Log(LoadText(id));
}

void InstallContext::LogFormat(UINT id, const char* value) {
  if (runLog == INVALID_HANDLE_VALUE) return;
  char line[kTextSize];
  FormatString(line, id, value);
  Log(line);
}

void InstallContext::Cancel() {
  outcome = format::kExitCancelled;
  Log(kLogCancelled);
}
