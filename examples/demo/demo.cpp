// RavelDemo.exe: the demo application. A window that shows the greeting of the shared
// library (found in the system folder) and the first line of ReadMe.txt beside the
// program; F1 shows the greeting in a box, Escape closes. Counts its starts under
// HKCU\Software\Ravelpod Demo, which the uninstaller removes again.
// No C runtime: its own entry, Win32 calls only.
#include <windows.h>

extern "C" const char* WINAPI RavdemoGreeting();

namespace {

const char kClass[] = "RavelpodDemoWindow";
const char kTitle[] = "Ravelpod Demo";
const char kSettingsKey[] = "Software\\Ravelpod Demo";

char g_readme[200];
DWORD g_runs;

void ReadFirstLine() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  char* slash = path;
  for (char* p = path; *p; ++p)
    if (*p == '\\') slash = p;
  if (slash - path + 12 >= MAX_PATH) return;
  lstrcpyA(slash + 1, "ReadMe.txt");
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    lstrcpyA(g_readme, "(ReadMe.txt is missing)");
    return;
  }
  DWORD got = 0;
  ReadFile(f, g_readme, sizeof g_readme - 1, &got, nullptr);
  CloseHandle(f);
  g_readme[got] = 0;
  for (DWORD i = 0; i < got; ++i)
    if (g_readme[i] == '\r' || g_readme[i] == '\n') { g_readme[i] = 0; break; }
}

// Counts this start in the registry; 0 when the key cannot be written.
DWORD CountRun() {
  HKEY key;
  DWORD runs = 0, size = sizeof runs, type = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 0;
  if (RegQueryValueExA(key, "Runs", nullptr, &type, reinterpret_cast<BYTE*>(&runs), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    runs = 0;
  ++runs;
  RegSetValueExA(key, "Runs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&runs), sizeof runs);
  RegCloseKey(key);
  return runs;
}

void Paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  SetBkMode(dc, TRANSPARENT);
  const char* greeting = RavdemoGreeting();
  TextOutA(dc, 20, 20, greeting, lstrlenA(greeting));
  TextOutA(dc, 20, 50, g_readme, lstrlenA(g_readme));
  char line[80];
  wsprintfA(line, "Started %lu time(s). F1: about, Esc: close.", g_runs);
  TextOutA(dc, 20, 80, line, lstrlenA(line));
  EndPaint(w, &ps);
}

LRESULT CALLBACK DemoWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE) DestroyWindow(w);
      if (wp == VK_F1) MessageBoxA(w, RavdemoGreeting(), "About Ravelpod Demo", MB_OK | MB_ICONINFORMATION);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

int Run(HINSTANCE instance) {
  ReadFirstLine();
  g_runs = CountRun();
  WNDCLASSA wc;
  char* raw = reinterpret_cast<char*>(&wc);
  for (unsigned i = 0; i < sizeof wc; ++i) raw[i] = 0;
  wc.lpfnWndProc = DemoWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClass;
  if (!RegisterClassA(&wc)) return 1;
  HWND w = CreateWindowExA(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           520, 180, nullptr, nullptr, instance, nullptr);
  if (!w) return 1;
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);
  MSG m;
  int r;
  while ((r = GetMessageA(&m, nullptr, 0, 0)) != 0 && r != -1) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return r == -1 ? 1 : static_cast<int>(m.wParam);
}

}  // namespace

extern "C" void WINAPI DemoStart() { ExitProcess(static_cast<UINT>(Run(GetModuleHandleA(nullptr)))); }
