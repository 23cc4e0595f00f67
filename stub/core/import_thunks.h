// The imports that the stub calls from the most places, each called through a jump of its own
// (import_thunks in core/runtime_win32.cpp): a direct call takes 5 bytes where a call through
// the import address table takes 6 and a relocation, so one 6-byte jump and its relocation pay
// for themselves from four callers on; with three, the code grows by 3 bytes and the
// relocations, which the fuller data section holds, shrink by 4. Windows build only: every
// source file gets this header first (stub/CMakeLists.txt), so that each call of these names is
// the direct one.
#pragma once
#include <windows.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // the headers' dllimport gives way, as intended
extern "C" {
WINBOOL WINAPI CloseHandle(HANDLE) __asm__("_thunk_CloseHandle");
HANDLE WINAPI CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
    __asm__("_thunk_CreateFileA");
WINBOOL WINAPI DeleteFileA(LPCSTR) __asm__("_thunk_DeleteFileA");
WINBOOL WINAPI FreeLibrary(HMODULE) __asm__("_thunk_FreeLibrary");
DWORD WINAPI SetFilePointer(HANDLE, LONG, PLONG, DWORD) __asm__("_thunk_SetFilePointer");
WINBOOL WINAPI ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) __asm__("_thunk_ReadFile");
WINBOOL WINAPI EndDialog(HWND, INT_PTR) __asm__("_thunk_EndDialog");
LONG WINAPI RegCloseKey(HKEY) __asm__("_thunk_RegCloseKey");
int WINAPIV wsprintfA(LPSTR, LPCSTR, ...) __asm__("_thunk_wsprintfA");
WINBOOL WINAPI WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) __asm__("_thunk_WriteFile");
WINBOOL WINAPI IsDBCSLeadByte(BYTE) __asm__("_thunk_IsDBCSLeadByte");
WINBOOL WINAPI SetDlgItemTextA(HWND, int, LPCSTR) __asm__("_thunk_SetDlgItemTextA");
WINBOOL WINAPI SetCurrentDirectoryA(LPCSTR) __asm__("_thunk_SetCurrentDirectoryA");
}
#pragma GCC diagnostic pop
