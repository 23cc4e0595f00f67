// The program's entry, and the one place that sees every folder: it joins the main window to
// the installation's steps, then runs the extraction, the setup script, the main window and its
// message loop. Every way out removes the run's temporary folder and returns 0.
#include <windows.h>
#include <objbase.h>

#include "core/context.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/text.h"
#include "core/version_service.h"
#include "install/copy_dialog.h"
#include "install/shortcut.h"
#include "payload/extract.h"
#include "payload/script.h"
#include "res/resource.h"
#include "ui/dest_dialog.h"
#include "ui/main_window.h"

namespace {

// Shown when not even the context can be had; uses no buffer of its own.
void ReportNoMemory(HINSTANCE instance) {
  char caption[64];
  char message[64];
  if (LoadStringA(instance, IDS_CAPTION, caption, sizeof caption) <= 0) caption[0] = 0;
  if (LoadStringA(instance, IDS_OUT_OF_MEMORY, message, sizeof message) <= 0) message[0] = 0;
  MessageBoxA(nullptr, message, caption, MB_OK | MB_ICONSTOP);
}

// Registers the class, creates the main window and runs the loop until the window is gone.
int RunMainWindow(InstallContext* context) {
  WNDCLASSA windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = context->instance;
  windowClass.hIcon = LoadIconA(context->instance, MAKEINTRESOURCEA(IDI_STUB));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(RGB(0, 0, 255));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kMainWindowClass;
  if (RegisterClassA(&windowClass) == 0) return 0;

  context->mainWindow = CreateWindowExA(0, kMainWindowClass, context->paths.appName,
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                        context->instance, nullptr);
  int exitCode = 0;
  if (context->mainWindow != nullptr) {
    ShowWindow(context->mainWindow, SW_SHOWMAXIMIZED);
    UpdateWindow(context->mainWindow);
    CoInitialize(nullptr);
    MSG message;
    message.wParam = 0;
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0 && got != -1) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (got == 0) exitCode = (int)message.wParam;
    // A loop that failed leaves the window behind; its destruction does the clean-up.
    if (g_mainWindow != nullptr) DestroyWindow(context->mainWindow);
    CoUninitialize();
  }
  UnregisterClassA(kMainWindowClass, context->instance);
  return exitCode;
}

// Every window's record is freed when its window is destroyed; one whose window never got that
// far (the system tore the run down) is freed here, so that no run leaves one to the next.
void ReleaseWindowRecords() {
  heap::Delete(g_extractDialog);
  g_extractDialog = nullptr;
  heap::Delete(g_destDialog);
  g_destDialog = nullptr;
  heap::Delete(g_copyDialog);
  g_copyDialog = nullptr;
  heap::Delete(g_mainWindow);
  g_mainWindow = nullptr;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int exitCode = 0;
  InstallContext* context = new (heap::kHeap) InstallContext(instance);
  if (context == nullptr || !context->IsUsable()) {
    heap::Delete(context);
    ReportNoMemory(instance);
    return 0;
  }
  g_context = context;
  g_installSteps.copyDialog = CopyDialogProc;
  g_installSteps.createShortcuts = CreateScriptShortcuts;
  if (DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ExtractDialogProc, 0) ==
      1) {
    UINT failure = ExpandSetupScript(context);
    if (failure != 0) {
      // No window is left to own the box: the extraction dialog has ended.
      ShowTextMessage(nullptr, failure, MB_OK | MB_ICONSTOP);
    } else {
      text::Copy(context->paths.appName, kPathSize, context->ReadScriptString("Gen", "AppName"));
      exitCode = RunMainWindow(context);
    }
  }
  ReleaseWindowRecords();
  context->RemoveTempFolder();
  version::Release();
  g_context = nullptr;
  heap::Delete(context);
  return exitCode;
}
