// What the C and C++ runtimes would otherwise provide to the Windows build: the process entry
// and the memory functions that the compiler may call on its own. The stub allocates through
// heap:: alone: there is no global operator new or delete, so a plain new or delete does not
// link, and no class has a virtual destructor, whose deleting form would name one.
#include <windows.h>

#include "core/memory.h"

extern "C" void* memset(void* destination, int value, __SIZE_TYPE__ count) {
  unsigned char* d = (unsigned char*)destination;
  while (count-- != 0) *d++ = (unsigned char)value;
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, __SIZE_TYPE__ count) {
  unsigned char* d = (unsigned char*)destination;
  const unsigned char* s = (const unsigned char*)source;
  while (count-- != 0) *d++ = *s++;
  return destination;
}

extern "C" void* memmove(void* destination, const void* source, __SIZE_TYPE__ count) {
  unsigned char* d = (unsigned char*)destination;
  const unsigned char* s = (const unsigned char*)source;
  if (d < s) {
    while (count-- != 0) *d++ = *s++;
  } else {
    while (count-- != 0) d[count] = s[count];
  }
  return destination;
}

extern "C" int memcmp(const void* a, const void* b, __SIZE_TYPE__ count) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (; count != 0; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

extern "C" __SIZE_TYPE__ strlen(const char* s) {
  __SIZE_TYPE__ n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The jumps that core/import_thunks.h names, each through the import address table.
__asm__(".section .text$thunks,\"x\"\n"
        "_thunk_CloseHandle: jmp *__imp__CloseHandle@4\n"
        "_thunk_CreateFileA: jmp *__imp__CreateFileA@28\n"
        "_thunk_DeleteFileA: jmp *__imp__DeleteFileA@4\n"
        "_thunk_FreeLibrary: jmp *__imp__FreeLibrary@4\n"
        "_thunk_SetFilePointer: jmp *__imp__SetFilePointer@16\n"
        "_thunk_ReadFile: jmp *__imp__ReadFile@20\n"
        "_thunk_EndDialog: jmp *__imp__EndDialog@8\n"
        "_thunk_RegCloseKey: jmp *__imp__RegCloseKey@4\n"
        "_thunk_wsprintfA: jmp *__imp__wsprintfA\n"
        "_thunk_WriteFile: jmp *__imp__WriteFile@20\n"
        "_thunk_IsDBCSLeadByte: jmp *__imp__IsDBCSLeadByte@4\n"
        "_thunk_SetDlgItemTextA: jmp *__imp__SetDlgItemTextA@12\n"
        "_thunk_SetCurrentDirectoryA: jmp *__imp__SetCurrentDirectoryA@4\n"
        ".globl _thunk_CloseHandle, _thunk_CreateFileA, _thunk_DeleteFileA, _thunk_FreeLibrary\n"
        ".globl _thunk_SetFilePointer, _thunk_ReadFile, _thunk_EndDialog, _thunk_RegCloseKey\n"
        ".globl _thunk_wsprintfA, _thunk_WriteFile, _thunk_IsDBCSLeadByte, _thunk_SetDlgItemTextA\n"
        ".globl _thunk_SetCurrentDirectoryA\n"
        ".text\n");

// The image's own first byte, which the linker places at its base: the module handle of the
// executable, moved with the image by its relocation wherever the loader maps it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// The process starts here. The installer reads its command line with GetCommandLineA and always
// shows its window maximised, so WinMain gets neither.
extern "C" void WinMainCRTStartup() {
  ExitProcess((UINT)WinMain((HINSTANCE)&__ImageBase, nullptr, (LPSTR) "", SW_SHOWDEFAULT));
}
