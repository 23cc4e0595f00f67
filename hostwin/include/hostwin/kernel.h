// hostwin kernel services: memory, strings and code pages, errors, files and folders of the
// simulated machine, modules and INI files. Same names, prototypes and constant values as Win32
// (ANSI functions); every call works on the machine that hostwin/control_machine.h sets up.
#pragma once
#include <hostwin/wintypes.h>

// ---- Error codes (GetLastError, registry results) ----
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_CURRENT_DIRECTORY 16L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_BAD_NETPATH 53L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NOACCESS 998L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

// ---- Memory ----
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008

HANDLE WINAPI GetProcessHeap(void);
// Blocks are counted until freed (hostwin::OutstandingHeapAllocs); HEAP_ZERO_MEMORY zero-fills.
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// FALSE (ERROR_INVALID_PARAMETER) for a pointer that is not a live block; TRUE for NULL.
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

inline void hostwin_fill_memory(void* d, SIZE_T n, BYTE v) {
  BYTE* p = (BYTE*)d;
  for (SIZE_T i = 0; i < n; ++i) p[i] = v;
}
inline void hostwin_move_memory(void* d, const void* s, SIZE_T n) {
  BYTE* dp = (BYTE*)d;
  const BYTE* sp = (const BYTE*)s;
  if (dp < sp)
    for (SIZE_T i = 0; i < n; ++i) dp[i] = sp[i];
  else
    for (SIZE_T i = n; i > 0; --i) dp[i - 1] = sp[i - 1];
}
#define ZeroMemory(d, n) hostwin_fill_memory((d), (n), 0)
#define FillMemory(d, n, v) hostwin_fill_memory((d), (n), (BYTE)(v))
#define CopyMemory(d, s, n) hostwin_move_memory((d), (s), (n))
#define MoveMemory(d, s, n) hostwin_move_memory((d), (s), (n))

// ---- Strings (NULL pointers are treated as Windows' exception handlers would: no crash) ----
int WINAPI lstrlenA(LPCSTR lpString);
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
// Copies at most iMaxLength - 1 characters and always terminates (when iMaxLength > 0).
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
// Letters compare without regard to case. Returns <0, 0, >0.
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
// Steps over a whole double-byte character of the current code page; stays on the terminator.
LPSTR WINAPI CharNextA(LPCSTR lpsz);
// The Win32 subset: %% %c %C %s %S %d %i %u %x %X with flags '-', '0', '#', a width, a precision,
// and the size prefixes 'l', 'w' and 'h' (numbers are always 32-bit LONG/DWORD; on s and c, 'l' or
// 'w' and the capitals mean wide characters, 'h' single bytes). Writes at most 1024 bytes
// including the terminating zero; returns the characters written, or 1024 when the output was cut.
// Results agree with Wine's wsprintfA.
int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);

// ---- Code pages ----
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_COMPOSITECHECK 0x00000200
#define WC_DEFAULTCHAR 0x00000040
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Code pages 1252 and 932 (the test's choice through hostwin::SetCodePage) and UTF-8.
// cchWideChar 0 asks for the size; a short buffer gives 0 and ERROR_INSUFFICIENT_BUFFER.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
// Nonzero for a lead byte of the current ANSI code page (932: 0x81-0x9F and 0xE0-0xFC).
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);

// ---- Errors and process ----
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
// The command line the program was started with (hostwin::SetCommandLine); until one is set,
// the module path in quotes, as Wine gives it for a program started without arguments.
LPSTR WINAPI GetCommandLineA(void);
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetCurrentThreadId(void);
// Recorded (hostwin::ExitProcessCode), then the host process exits with that code.
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

// ---- Files and folders ----
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// A 64-bit unsigned number, or its two 32-bit halves.
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_EXECUTE 0x20000000
#define GENERIC_ALL 0x10000000

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100

#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// Paths: "C:\..." on a drive of the machine, "\\server\share\..." on a share, anything else
// relative to the current directory; '/' counts as '\'; names are matched without regard to
// letter case. Access and share modes are enforced between the handles open on one file.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);
BOOL WINAPI CloseHandle(HANDLE hObject);
// The file's last-write time, to the second as FindFirstFileA gives it; the creation and
// last-access times are the same. Needs a handle opened for reading.
BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime);
// Sets the last-write and last-access times that are given (not null and not zero); the
// creation time is not kept. Needs a handle opened for writing.
BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                        const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime);

// Copies the attributes with the data; FALSE for a read-only destination.
BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// Fails (ERROR_ALREADY_EXISTS) when the new name exists.
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
// Fails for a read-only file (ERROR_ACCESS_DENIED) and an open one (ERROR_SHARING_VIOLATION).
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
// One level only: fails when the folder exists or its parent is missing.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Only an empty folder that is not the current directory.
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
// Wildcards '*' and '?' in the last component ("*.*" matches every name), matched against the
// long name and, for a name that is not a valid 8.3 name, its short name as well (which
// cAlternateFileName gives), as Wine does; "." and ".." are listed for folders other than a
// drive's root.
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// Folder getters return the length without the terminator, or the size needed (with it) when the
// buffer is too small, leaving the buffer untouched. GetTempPathA's result ends in '\'.
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName);
// Pure string work: resolves against the current directory, folds "." and "..", '/' to '\'.
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                              LPSTR* lpFilePart);

// ---- Modules ----
typedef INT_PTR(WINAPI* FARPROC)();
// hModule NULL: the running program (hostwin::SetModulePath). A short buffer gets the path cut
// to nSize - 1 characters and terminated; the result is then nSize (ERROR_INSUFFICIENT_BUFFER).
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Only "<system folder>\version.dll", by its full path in any letter case, loads; every call is
// recorded (hostwin::LoadLibraryCalls).
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// ---- INI files ----
// Section and key names match without regard to letter case, blanks around names and values
// are trimmed, one pair of matching quotes around a value is removed, only the first section of a
// name and the first line of a key count. The value is cut to
// nSize - 1 characters; the result is the number of characters copied.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// The leading decimal number of the value (sign allowed), 0 when it has none, nDefault when the
// key is absent or empty.
UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                  LPCSTR lpFileName);
// Creates the file and the section when missing, replaces the key's line or adds one at the
// section's end; every other line stays byte for byte. New lines end in CR LF. A NULL
// lpString removes the key, a NULL lpKeyName the section.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName);
