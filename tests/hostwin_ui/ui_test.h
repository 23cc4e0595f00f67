// Shared pieces of hostwin's UI tests: a fixture with the test resources loaded, and programs
// written as lambdas (WinMain, a window procedure, a dialog procedure) behind plain functions.
#pragma once
#include <hostwin/control.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hwt {

inline std::function<int()> g_program;
inline int WINAPI ProgramEntry(HINSTANCE, HINSTANCE, LPSTR, int) {
  return g_program ? g_program() : 0;
}
// Runs the lambda as the program's WinMain.
inline int Run(std::function<int()> program, int showCmd = SW_SHOWNORMAL) {
  g_program = std::move(program);
  return hostwin::RunWinMain(&ProgramEntry, "", showCmd);
}

// The test window class: the hook handles a message by returning a result, or passes it to
// DefWindowProcA by returning nothing.
using WndHook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
inline WndHook g_wnd;
inline LRESULT CALLBACK TestWndProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_wnd) {
    std::optional<LRESULT> r = g_wnd(h, m, w, l);
    if (r) return *r;
  }
  return DefWindowProcA(h, m, w, l);
}
// Registers "TestMain" (brush: solid blue unless given) and creates an overlapped window.
inline HWND MakeMain(HBRUSH brush = NULL) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = TestWndProc;
  wc.hInstance = hostwin::ModuleInstance();
  wc.hbrBackground = brush ? brush : CreateSolidBrush(RGB(0, 0, 255));
  wc.lpszClassName = "TestMain";
  if (RegisterClassA(&wc) == 0) return NULL;
  return CreateWindowExA(0, "TestMain", "Main", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, hostwin::ModuleInstance(),
                         NULL);
}
// The program's message loop; returns the quit code.
inline int Loop() {
  MSG m;
  m.wParam = 0;
  while (GetMessageA(&m, NULL, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return (int)m.wParam;
}

using DlgHook = std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)>;
inline DlgHook g_dlg;
inline INT_PTR CALLBACK TestDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return g_dlg ? g_dlg(h, m, w, l) : 0;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostwin::ResetUi();
    ASSERT_TRUE(hostwin::LoadResourceFile(HOSTWIN_UI_RES));
    g_program = nullptr;
    g_wnd = nullptr;
    g_dlg = nullptr;
  }
  void TearDown() override {
    g_wnd = nullptr;
    g_dlg = nullptr;
  }
};

inline std::vector<DWORD> TickTimes(HWND window, UINT_PTR id) {
  std::vector<DWORD> t;
  for (const hostwin::TickRecord& r : hostwin::Ticks())
    if (r.window == window && r.id == id) t.push_back(r.time);
  return t;
}

inline std::vector<hostwin::UiErrorKind> ErrorKinds() {
  std::vector<hostwin::UiErrorKind> k;
  for (const hostwin::UiError& e : hostwin::UiErrors()) k.push_back(e.kind);
  return k;
}

}  // namespace hwt
