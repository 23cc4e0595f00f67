#include "ui/main_window.h"

#include "core/context.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/text.h"
#include "core/version_service.h"
#include "res/resource.h"
#include "ui/dest_dialog.h"

MainWindowState* g_mainWindow = nullptr;
InstallSteps g_installSteps = {nullptr, nullptr};

namespace {
const DWORD kMinimumComCtlMS = 0x00040048;  // 4.72
const DWORD kMinimumComCtlLS = 0x083A0004;  // 2106.4
const LONG kTitleHeight = 48;
const LONG kNoticeHeight = 28;
const int kTitleX = 50;
const int kTitleY = 30;
const int kNoticeRightMargin = 30;
const int kNoticeBottomMargin = 20;
}  // namespace

bool CheckCommonControlsVersion() {
  const char library[] = "ComCtl32.dll";
  DWORD size = version::GetInfoSize(library);
  if (size == 0) return true;
  BYTE* block = heap::NewArray<BYTE>(size);
  if (block == nullptr) return true;
  bool result = true;
  void* value = nullptr;
  UINT length = 0;
  if (version::GetInfo(library, size, block) &&
      version::QueryValue(block, "\\", &value, &length) && value != nullptr &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* info = (const VS_FIXEDFILEINFO*)value;
    DWORD ms = info->dwFileVersionMS;
    DWORD ls = info->dwFileVersionLS;
    result = ms > kMinimumComCtlMS || (ms == kMinimumComCtlMS && ls >= kMinimumComCtlLS);
  }
  heap::Free(block);
  return result;
}

void MainWindowState::OnCreate() {
  if (!CheckCommonControlsVersion()) ShowTextMessage(window, IDS_OLD_COMCTL, MB_OK | MB_ICONSTOP);
  timerId = SetTimer(window, kStepTimerId, kStepTimerInterval, nullptr);
  step = kStepDestination;
  ready.Open();
  // A close that came during the warning is taken as soon as the window is made.
  if (closeRequested) PostMessageA(window, WM_CLOSE, 0, 0);
}

bool MainWindowState::OnClose() {
  if (ready.IsOpen()) return false;
  closeRequested = true;
  return true;
}

void MainWindowState::OnTimer() {
  if (!ready.Enter()) return;
  switch (step) {
    case kStepDestination:
      RunDestinationStep();
      break;
    case kStepCopy:
      RunCopyStep();
      break;
    case kStepShortcuts:
      RunShortcutStep();
      break;
    case kStepFinish: {
      HWND own = window;
      g_context->outcome = format::kExitDone;
      ShowTextMessage(own, IDS_SUCCESS, MB_OK | MB_ICONINFORMATION);
      DestroyWindow(own);  // frees this record
      break;
    }
    default:
      break;
  }
}

void MainWindowState::RunDestinationStep() {
  INT_PTR r = DialogBoxParamA(g_context->instance, MAKEINTRESOURCEA(IDD_DESTINATION), window,
                              DestDialogProc, 0);
  if (r == 2) {
    PostMessageA(window, kStepMessage, kStepAbort, 0);
  } else {
    PostMessageA(window, kStepMessage, kStepDone, 0);
  }
}

void MainWindowState::RunCopyStep() {
  INT_PTR r = DialogBoxParamA(g_context->instance, MAKEINTRESOURCEA(IDD_PROGRESS), window,
                              g_installSteps.copyDialog, 0);
  if (r == 2) {
    PostMessageA(window, kStepMessage, kStepAbort, IDS_COPY_FAILED);
  } else {
    PostMessageA(window, kStepMessage, kStepDone, 0);
  }
}

void MainWindowState::RunShortcutStep() {
  int failure = g_installSteps.createShortcuts(g_context);
  if (failure != 0) {
    PostMessageA(window, kStepMessage, kStepAbort, (LPARAM)failure);
  } else {
    PostMessageA(window, kStepMessage, kStepDone, 0);
  }
}

void MainWindowState::OnStepMessage(WPARAM wParam, LPARAM lParam) {
  if (wParam == kStepAbort) {
    HWND own = window;
    if (lParam != 0) ShowTextMessage(own, (UINT)lParam, MB_OK | MB_ICONSTOP);
    DestroyWindow(own);  // frees this record
  } else if (wParam == kStepDone) {
    if (closeRequested) {
      g_context->Cancel();  // the step is done and nothing has failed
      DestroyWindow(window);  // frees this record
      return;
    }
    step = InstallStep((BYTE)(step + 1));
    ready.Open();
  }
}

void MainWindowState::OnPaint(HDC dc) {
  InstallContext* context = g_context;
  char* line = heap::NewArray<char>(kTextSize);
  if (line == nullptr) return;
  LOGFONTA font;
  BYTE* raw = (BYTE*)&font;
  for (unsigned i = 0; i < sizeof font; ++i) raw[i] = 0;
  font.lfHeight = kTitleHeight;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
  text::Copy(font.lfFaceName, (int)sizeof font.lfFaceName, context->LoadText(IDS_FONT_FACE));

  HFONT title = CreateFontIndirectA(&font);
  HGDIOBJ previous = SelectObject(dc, title);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  text::Format(line, kTextSize, context->LoadText(IDS_TITLE), context->paths.appName);
  TextOutA(dc, kTitleX, kTitleY, line, text::Length(line));

  font.lfHeight = kNoticeHeight;
  HFONT notice = CreateFontIndirectA(&font);
  DeleteObject(SelectObject(dc, notice));
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
  text::Copy(line, kTextSize, context->LoadText(IDS_NOTICE));
  TextOutA(dc, client.right - kNoticeRightMargin, client.bottom - kNoticeBottomMargin, line,
           text::Length(line));
  heap::Free(line);
  DeleteObject(SelectObject(dc, previous));
}

void MainWindowState::OnDestroy() {
  if (timerId != 0) KillTimer(window, timerId);
  timerId = 0;
  g_context->DeleteMemberFiles();
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      g_mainWindow = new (heap::kHeap) MainWindowState(window);
      if (g_mainWindow == nullptr) {
        ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
        return -1;  // no window: the run ends and cleans up
      }
      g_mainWindow->OnCreate();
      return 0;
    case WM_DESTROY:
      if (g_mainWindow != nullptr) {
        g_mainWindow->OnDestroy();
        heap::Delete(g_mainWindow);
        g_mainWindow = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      if (GetUpdateRect(window, nullptr, FALSE)) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (g_mainWindow != nullptr) g_mainWindow->OnPaint(dc);
        EndPaint(window, &paint);
      }
      return 0;
    case WM_TIMER:
      if (g_mainWindow != nullptr) g_mainWindow->OnTimer();
      return 0;
    case kStepMessage:
      if (g_mainWindow != nullptr) g_mainWindow->OnStepMessage(wParam, lParam);
      return 0;
    case WM_CLOSE:
      if (g_mainWindow != nullptr && g_mainWindow->OnClose()) return 0;
      // Closed while it waits for the next step: the user ends the installation.
      if (g_mainWindow != nullptr) g_context->Cancel();
      return DefWindowProcA(window, message, wParam, lParam);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
