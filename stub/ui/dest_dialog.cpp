#include "ui/dest_dialog.h"

#include <format/members.h>
#include <format/registry.h>
#include <format/uninstall_log.h>

#include "core/context.h"
#include "core/dialog_state.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/registry.h"
#include "core/text.h"
#include "res/resource.h"

DestDialogState* g_destDialog = nullptr;

namespace {

// The remembered folder, or the empty text when there is none that can be trusted: the value
// must be a string with its terminator inside the buffer.
void ReadRememberedFolder(const char* keyName, char* folder) {
  folder[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD type = 0;
  DWORD size = kTextSize;
  LONG status =
      RegQueryValueExA(key, format::kRememberedFolderValue, nullptr, &type, (BYTE*)folder, &size);
  bool terminated = false;
  if (status == ERROR_SUCCESS && type == REG_SZ && size <= (DWORD)kTextSize) {
    for (DWORD i = 0; i < size && !terminated; ++i) terminated = (folder[i] == 0);
  }
  if (!terminated) folder[0] = 0;
  RegCloseKey(key);
}

bool IsBlank(char c) { return c == ' '; }

// keyName (kTextSize) = the key that remembers the application's folder; false when it does not
// fit.
bool OptionsKey(char* keyName) {
  return text::FormatText(keyName, format::kOptionsKeyPattern, g_context->paths.appName);
}

}  // namespace

void CreatePathDirectories(char* path) {
  if (path[0] == 0) return;
  for (char* p = path; *p != 0; ++p) {
    if (IsDBCSLeadByte((BYTE)*p)) {
      if (p[1] == 0) break;
      ++p;
    } else if (*p == '\\') {
      *p = 0;
      CreateDirectoryA(path, nullptr);
      *p = '\\';
    }
  }
}

void OfferedFolder(char* folder) {
  InstallContext* context = g_context;
  folder[0] = 0;
  if (context->options.hasDestination) {
    text::CopyText(folder, context->options.destination);
    return;
  }
  char keyName[kTextSize];
  if (OptionsKey(keyName)) ReadRememberedFolder(keyName, folder);
  if (folder[0] == 0) text::CopyText(folder, context->ReadGenString("DefDir"));
}

void DestDialogState::InitDestination() {
  InstallContext* context = g_context;
  char buffer[kTextSize];
  context->FormatString(buffer, IDS_DEST_EXPLAIN, context->paths.appName);
  SetDlgItemTextA(window, IDC_EXPLANATION, buffer);
  OfferedFolder(buffer);
  SetDlgItemTextA(window, IDC_FOLDER, buffer);
  CenterOnScreen(window);
}

void DestDialogState::OnDestCommand(WPARAM wParam) {
  if (wParam == IDOK) {
    Accept();
  } else if (wParam == IDCANCEL) {
    ConfirmCancel();
  }
}

void DestDialogState::ConfirmCancel() {
  if (ShowTextMessage(window, IDS_CONFIRM_ABORT, MB_YESNO | MB_ICONQUESTION) == IDYES) {
    g_context->Cancel();
    EndDialog(window, 2);
  }
}

void DestDialogState::Accept() {
  // The field is read into a text buffer, larger than any path, so that a name that is too
  // long is seen as such and not silently cut.
  char typed[kTextSize];
  GetDlgItemTextA(window, IDC_FOLDER, typed, kTextSize);
  typed[kTextSize - 1] = 0;
  UINT refusal = AcceptDestination(typed);
  if (refusal != 0) {
    ShowFailure(window, refusal);
  } else {
    EndDialog(window, 1);
  }
}

UINT AcceptDestination(const char* typed) {
  InstallContext* context = g_context;
  // In this order the compiler puts folder, the buffer used most, at the frame's bottom, where
  // an instruction reaches it with a byte's displacement.
  char log[kPathSize];
  char folder[kPathSize];
  char keyName[kTextSize];
  UINT refusal = 0;
  if (typed[0] == 0 || IsBlank(typed[0])) {
    refusal = IDS_DIR_EMPTY;
  } else {
    // A full path, because the current directory moves while files are installed.
    DWORD full = GetFullPathNameA(typed, kPathSize, folder, nullptr);
    if (full == 0) {
      full = text::CopyPath(folder, typed) ? (DWORD)text::Length(folder) : kPathSize;
    }
    if (full >= (DWORD)kPathSize || !text::AppendBackslash(folder)) refusal = IDS_DIR_TOO_LONG;
  }
  bool keepsLog = false;
  if (refusal == 0) {
    log[0] = 0;
    keepsLog = context->NamesUninstallEntry();
    if (keepsLog && !(text::CopyPath(log, folder, context->paths.appName) &&
                      text::AppendPath(log, format::kLogExtension))) {
      refusal = IDS_DIR_TOO_LONG;
    }
  }
  if (refusal == 0) {
    text::CopyPath(context->paths.targetDir, folder);
    context->LogFormat(IDS_LOG_DESTINATION, folder);
    CreatePathDirectories(folder);
    if (OptionsKey(keyName)) {
      HKEY key = registry::CreateKey(HKEY_CURRENT_USER, keyName);
      if (key != nullptr) {
        registry::SetString(key, format::kRememberedFolderValue, folder);
        RegCloseKey(key);
      }
    }
    // Without a log its path stays empty, and nothing is written to it.
    text::CopyPath(context->paths.logPath, log);
    context->WriteLog(format::kLogRegistrySection, format::kLogAppNameKey, context->paths.appName);
  }
  return refusal;
}

INT_PTR CALLBACK DestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  static const TimerDialogKind kind = {
      (void**)&g_destDialog, sizeof(DestDialogState),
      [](TimerDialogHead* state) { static_cast<DestDialogState*>(state)->InitDestination(); },
      WM_COMMAND,
      [](TimerDialogHead* state, WPARAM wParam) {
        static_cast<DestDialogState*>(state)->OnDestCommand(wParam);
      }};
  return TimerDialogMessage(dialog, message, wParam, kind);
}
