// What the C and C++ runtimes would otherwise provide to the Windows build: the process entry,
// the global allocation functions over the process heap, and the memory functions that the
// compiler may call on its own. Allocation returns null on failure; callers check for it.
#include <windows.h>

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

void* operator new(__SIZE_TYPE__ size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* operator new[](__SIZE_TYPE__ size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void operator delete(void* p) noexcept {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p) noexcept {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, __SIZE_TYPE__) noexcept {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p, __SIZE_TYPE__) noexcept {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}

// The process starts here. The command line is not read and the window is always shown
// maximised, so WinMain gets neither.
extern "C" void WinMainCRTStartup() {
  ExitProcess((UINT)WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR) "", SW_SHOWDEFAULT));
}
