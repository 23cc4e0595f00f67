/*
 * Paints a full-window backdrop and drives the installation from inside a window procedure.
 * WM_CREATE allocates one zeroed record, and a timer tick then starts the current step through
 * OnTimer. The step's end comes back as a posted kStepMessage, where OnStepMessage either advances
 * and reopens the gate or destroys the window. WM_DESTROY frees the record, so no method may touch
 * a member once DestroyWindow has returned.
 */
#include "ui/main_window.h"

#include "core/context.h"
#include "core/dialog_state.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/text.h"
#include "core/version_service.h"
#include "res/resource.h"
#include "ui/dest_dialog.h"

// Non-null exactly while the record lives; RunMainWindow reads it after its loop to tell whether
// the window still has to be destroyed.
MainWindowState* g_mainWindow = nullptr;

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
  static const char library[] = "ComCtl32.dll";
  const version::Service* service = version::Load();
  if (service == nullptr) return true;
  DWORD handle = 0;
  DWORD size = service->getInfoSize(library, &handle);
  if (size == 0) return true;
  BYTE* block = heap::NewArray<BYTE>(size);
  if (block == nullptr) return true;
  bool result = true;
  void* value = nullptr;
  UINT length = 0;
  if (service->getInfo(library, 0, size, block) &&
      service->queryValue(block, "\\", &value, &length) && value != nullptr &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* info = (const VS_FIXEDFILEINFO*)value;
    DWORD ms = info->dwFileVersionMS;
    DWORD ls = info->dwFileVersionLS;
    // The low half counts only when the high halves are equal: 5.80 (0x00050050) passes whatever
    // follows, 4.71 (0x00040047) fails, and 4.72.2106.3 fails on 0x083A0003.
    result = ms > kMinimumComCtlMS || (ms == kMinimumComCtlMS && ls >= kMinimumComCtlLS);
  }
  // value points into block, so the comparison has to be finished before this.
  heap::Free(block);
  return result;
}

void WarnOfOldCommonControls(HWND owner) {
  if (!CheckCommonControlsVersion()) ShowFailure(owner, IDS_OLD_COMCTL);
}

void MainWindowState::OnCreate() {
  WarnOfOldCommonControls(window);
  timerId = SetTimer(window, kStepTimerId, kStepTimerInterval, nullptr);
  ready.Open();  // for the first step, where the record starts
  // A close that came during the warning is taken as soon as the window is made.
  if (closeRequested) PostMessageA(window, WM_CLOSE, 0, 0);
}

bool MainWindowState::OnClose() {
  // An open gate means that no step is running, so no dialog's record depends on the window.
  if (ready.IsOpen()) return false;
  closeRequested = true;
  return true;
}

void MainWindowState::OnTimer() {
  if (!ready.Enter()) return;
  switch (step) {
    case kStepDestination:
      RunDialogStep(IDD_DESTINATION, DestDialogProc, 0);
      break;
    case kStepCopy:
      RunDialogStep(IDD_PROGRESS, g_installSteps.copyDialog, IDS_COPY_FAILED);
      break;
    case kStepShortcuts:
      EndStep(g_installSteps.createShortcuts(g_context));
      break;
    case kStepFinish: {
      // A close kept during the success box changes nothing: this step posts no kStepMessage, so
      // closeRequested is not read again and the outcome stays kExitDone.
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

void MainWindowState::RunDialogStep(int templateId, DLGPROC procedure, int abortMessage) {
  INT_PTR r = DialogBoxParamA(g_context->instance, MAKEINTRESOURCEA(templateId), window,
                              procedure, 0);
  if (r == 2) {
    // Posted directly because EndStep(0) would mean done, while a cancelled destination dialog
    // must abort with message 0.
    PostMessageA(window, kStepMessage, kStepAbort, abortMessage);
  } else {
    EndStep(0);
  }
}

void MainWindowState::EndStep(int failure) {
  // Posted rather than sent, so OnTimer has returned before the handler may free the record.
  PostMessageA(window, kStepMessage, failure != 0 ? kStepAbort : kStepDone, failure);
}

void MainWindowState::OnStepMessage(WPARAM wParam, LPARAM lParam) {
  if (wParam == kStepAbort) {
    HWND own = window;
    if (lParam != 0) ShowFailure(own, (UINT)lParam);
    DestroyWindow(own);  // frees this record
  } else if (wParam == kStepDone) {
    // Looked at only after a successful step; an abort takes the branch above, so a failure is not
    // turned into a cancellation.
    if (closeRequested) {
      g_context->Cancel();  // the step is done and nothing has failed
      DestroyWindow(window);  // frees this record
      return;
    }
    // After step 0 this gives 1, which the next tick starts; it stops at 3, as the last step posts
    // no end.
    step = InstallStep((BYTE)(step + 1));
    ready.Open();
  }
}

void MainWindowState::OnPaint(HDC dc) {
  InstallContext* context = g_context;
  char line[kTextSize];
  LOGFONTA font;
  BYTE* raw = (BYTE*)&font;
  // Fields not set below must be zero, which asks the font mapper for its defaults.
  for (unsigned i = 0; i < sizeof font; ++i) raw[i] = 0;
  font.lfHeight = kTitleHeight;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
  text::Copy(font.lfFaceName, (int)sizeof font.lfFaceName, context->LoadText(IDS_FONT_FACE));

  HFONT title = CreateFontIndirectA(&font);
  HGDIOBJ previous = SelectObject(dc, title);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  context->FormatString(line, IDS_TITLE, context->paths.appName);
  TextOutA(dc, kTitleX, kTitleY, line, text::Length(line));

  font.lfHeight = kNoticeHeight;
  // The new font is selected first, which hands back the title font; a font must not be deleted
  // while a DC holds it.
  DeleteObject(SelectObject(dc, CreateFontIndirectA(&font)));
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
  const char* notice = context->LoadText(IDS_NOTICE);
  // The point is the text's lower right corner: a 1920 by 1080 client area puts it at (1890,
  // 1060).
  TextOutA(dc, client.right - kNoticeRightMargin, client.bottom - kNoticeBottomMargin, notice,
           text::Length(notice));
  DeleteObject(SelectObject(dc, previous));
}

void MainWindowState::OnDestroy() {
  StopTimer(window, &timerId);
  g_context->DeleteMemberFiles();
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MainWindowState* state = g_mainWindow;
  switch (message) {
    case WM_CREATE:
      // The global is set before OnCreate because the warning box there dispatches messages to
      // this procedure, and a WM_CLOSE among them needs the record.
      state = g_mainWindow = (MainWindowState*)heap::Allocate(sizeof(MainWindowState));
      if (state == nullptr) {
        ShowFailure(window, IDS_OUT_OF_MEMORY);
        return -1;  // no window: the run ends and cleans up
      }
      state->window = window;
      state->OnCreate();
      return 0;
    case WM_DESTROY:
      if (state != nullptr) {
        state->OnDestroy();
        heap::Free(state);
        // Later messages such as WM_NCDESTROY then find no record, and ReleaseWindowRecords does
        // not free it twice.
        g_mainWindow = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      if (GetUpdateRect(window, nullptr, FALSE)) {
        PAINTSTRUCT paint;
        // Called even without a record, since BeginPaint validates the region and Windows would
        // otherwise keep sending WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        if (state != nullptr) state->OnPaint(dc);
        EndPaint(window, &paint);
      }
      return 0;
    case WM_TIMER:
      if (state != nullptr) state->OnTimer();
      return 0;
    case kStepMessage:
      if (state != nullptr) state->OnStepMessage(wParam, lParam);
      return 0;
    case WM_CLOSE:
      if (state != nullptr && state->OnClose()) return 0;
      // Closed while it waits for the next step: the user ends the installation.
      if (state != nullptr) g_context->Cancel();
      // The default handling destroys the window, which leads to WM_DESTROY above.
      return DefWindowProcA(window, message, wParam, lParam);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
