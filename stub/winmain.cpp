// The program's entry, and the one place that sees every folder: it reads the command line,
// joins the main window to the installation's steps, then runs the extraction, the setup
// script, the main window and its message loop; or, under /S, the same steps one after another
// with no window and no timer. Every way out removes the run's temporary folder and returns the
// run's outcome: 0 installed, 1 cancelled, 2 failed.
#include <windows.h>
#include <objbase.h>

#include <format/members.h>

#include "core/command_line.h"
#include "core/context.h"
#include "core/lz_service.h"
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

extern const InstallSteps g_installSteps = {CopyDialogProc, CreateScriptShortcuts};

namespace {

// Shown when not even the context can be had; uses no buffer of its own.
void ReportNoMemory(HINSTANCE instance) {
  char caption[64];
  char message[64];
  LoadResourceText(instance, IDS_CAPTION, caption, sizeof caption);
  LoadResourceText(instance, IDS_OUT_OF_MEMORY, message, sizeof message);
  MessageBoxA(nullptr, message, caption, MB_OK | MB_ICONSTOP);
}

// Whether the command line holds /S; needs no memory but the stack.
bool AsksForSilence() {
  RunOptions options;
  ReadCommandLine(GetCommandLineA(), &options);
  return options.silent;
}

// Registers the class, creates the main window and runs the loop until the window is gone.
void RunMainWindow(InstallContext* context) {
  WNDCLASSA windowClass = {};  // no style, extra bytes or menu
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = context->instance;
  windowClass.hIcon = LoadIconA(context->instance, MAKEINTRESOURCEA(IDI_STUB));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(RGB(0, 0, 255));
  windowClass.lpszClassName = kMainWindowClass;
  if (RegisterClassA(&windowClass) == 0) return;

  context->mainWindow = CreateWindowExA(0, kMainWindowClass, context->paths.appName,
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                        context->instance, nullptr);
  if (context->mainWindow != nullptr) {
    ShowWindow(context->mainWindow, SW_SHOWMAXIMIZED);
    UpdateWindow(context->mainWindow);
    CoInitialize(nullptr);
    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0 && got != -1) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // A loop that failed leaves the window behind; its destruction does the clean-up.
    if (g_mainWindow != nullptr) DestroyWindow(context->mainWindow);
    CoUninitialize();
  }
  UnregisterClassA(kMainWindowClass, context->instance);
}

// The installation's steps in the order the main window runs them, each started as soon as the
// one before has ended: the destination from the command line, the copying, the shortcuts.
// Returns the string id of the failure that ended them, or 0 after the success message.
UINT RunSilently(InstallContext* context) {
  WarnOfOldCommonControls(nullptr);
  char folder[kTextSize];
  OfferedFolder(folder);
  UINT failure = AcceptDestination(folder);
  if (failure == 0) {
    CopyDialogState copy(nullptr);
    if (copy.RunToEnd() == 2) failure = IDS_COPY_FAILED;
  }
  if (failure == 0) {
    CoInitialize(nullptr);
    failure = (UINT)CreateScriptShortcuts(context);
    CoUninitialize();
  }
  if (failure == 0) {
    context->outcome = format::kExitDone;
    ShowTextMessage(nullptr, IDS_SUCCESS, MB_OK | MB_ICONINFORMATION);
  }
  return failure;
}

// Shows string id, then, after a blank line, the options.
void ShowUsage(InstallContext* context, UINT id, const char* value) {
  char message[2 * kTextSize];
  message[0] = 0;
  if (id != 0) {
    text::Format(message, 2 * kTextSize, context->LoadText(id), value);
    text::Append(message, 2 * kTextSize, "\n\n");
  }
  text::Append(message, 2 * kTextSize, context->LoadText(IDS_USAGE));
  ShowMessage(nullptr, message, MB_OK | (id != 0 ? MB_ICONSTOP : MB_ICONINFORMATION));
}

// The run as the command line asks for it; the outcome is left in the context.
void Run(InstallContext* context) {
  const RunOptions& options = context->options;
  if (!context->OpenRunLog()) {
    ShowFormatted(nullptr, IDS_LOG_FAILED, options.logFile, MB_OK | MB_ICONSTOP);
    return;
  }
  if (options.unknown[0] != 0) {
    ShowUsage(context, IDS_BAD_OPTION, options.unknown);
    return;
  }
  if (options.help) {
    ShowUsage(context, 0, "");
    context->outcome = format::kExitDone;  // nothing asked for has failed
    return;
  }
  int extracted = 2;
  if (options.silent) {
    ExtractDialogState extraction(nullptr);
    extracted = extraction.ExtractPayload();
  } else {
    extracted = (int)DialogBoxParamA(context->instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                     ExtractDialogProc, 0);
  }
  if (extracted != 1) return;
  UINT failure = ExpandSetupScript(context);
  if (failure == 0) {
    text::CopyPath(context->paths.appName, context->ReadGenString(format::kScriptAppNameKey));
    if (options.silent) {
      failure = RunSilently(context);
    } else {
      RunMainWindow(context);
    }
  }
  // No window is left to own the box: the extraction has ended, or the main window is not made.
  if (failure != 0) ShowFailure(nullptr, failure);
}

// Every window's record is freed when its window is destroyed; one whose window never got that
// far (the system tore the run down) is freed here, so that no run leaves one to the next.
// The records have nothing to destroy but their blocks, so one loop frees them all.
void ReleaseWindowRecords() {
  static_assert(__has_trivial_destructor(ExtractDialogState) &&
                    __has_trivial_destructor(DestDialogState) &&
                    __has_trivial_destructor(CopyDialogState) &&
                    __has_trivial_destructor(MainWindowState),
                "a record with a destructor needs heap::Delete");
  void** const records[] = {(void**)&g_extractDialog, (void**)&g_destDialog, (void**)&g_copyDialog,
                            (void**)&g_mainWindow};
  for (void** record : records) {
    heap::Free(*record);
    *record = nullptr;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  InstallContext* context = new (heap::kHeap) InstallContext(instance);
  if (context == nullptr || !context->IsUsable()) {
    heap::Delete(context);
    if (!AsksForSilence()) ReportNoMemory(instance);
    return format::kExitFailed;
  }
  g_context = context;
  ReadCommandLine(GetCommandLineA(), &context->options);
  Run(context);
  ReleaseWindowRecords();
  context->RemoveTempFolder();
  version::Release();
  lz::Release();
  int outcome = context->outcome;
  g_context = nullptr;
  heap::Delete(context);  // and with it the run's log
  return outcome;
}
