#include "ui/dest_dialog.h"

#include <format/members.h>
#include <format/registry.h>
#include <format/uninstall_log.h>

#include "core/context.h"
#include "core/dialog_state.h"
#include "core/memory.h"
#include "core/message.h"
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

bool OfferedFolder(char* folder) {
  InstallContext* context = g_context;
  folder[0] = 0;
  if (context->options.hasDestination) {
    text::Copy(folder, kTextSize, context->options.destination);
    return true;
  }
  char* keyName = heap::NewArray<char>(kTextSize);
  if (keyName == nullptr) return false;
  if (text::Format(keyName, kTextSize, format::kOptionsKeyPattern, context->paths.appName)) {
    ReadRememberedFolder(keyName, folder);
  }
  heap::Free(keyName);
  if (folder[0] == 0) text::Copy(folder, kTextSize, context->ReadScriptString("Gen", "DefDir"));
  return true;
}

void DestDialogState::InitDestination() {
  InstallContext* context = g_context;
  char* buffer = heap::NewArray<char>(kTextSize);
  if (buffer != nullptr) {
    text::Format(buffer, kTextSize, context->LoadText(IDS_DEST_EXPLAIN), context->paths.appName);
    SetDlgItemTextA(window, IDC_EXPLANATION, buffer);
  }
  if (buffer == nullptr || !OfferedFolder(buffer)) {
    // Without its texts the dialog would offer no folder, or the wrong one.
    heap::Free(buffer);
    ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    EndDialog(window, 2);
    return;
  }
  SetDlgItemTextA(window, IDC_FOLDER, buffer);
  heap::Free(buffer);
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
  char* typed = heap::NewArray<char>(kTextSize);
  UINT refusal = IDS_OUT_OF_MEMORY;
  if (typed != nullptr) {
    GetDlgItemTextA(window, IDC_FOLDER, typed, kTextSize);
    typed[kTextSize - 1] = 0;
    refusal = AcceptDestination(typed);
  }
  heap::Free(typed);
  if (refusal != 0) {
    ShowTextMessage(window, refusal, MB_OK | MB_ICONSTOP);
  } else {
    EndDialog(window, 1);
  }
}

UINT AcceptDestination(const char* typed) {
  InstallContext* context = g_context;
  char* folder = heap::NewArray<char>(kPathSize);
  char* log = heap::NewArray<char>(kPathSize);
  char* keyName = heap::NewArray<char>(kTextSize);
  UINT refusal = 0;
  if (folder == nullptr || log == nullptr || keyName == nullptr) {
    refusal = IDS_OUT_OF_MEMORY;
  } else if (typed[0] == 0 || IsBlank(typed[0])) {
    refusal = IDS_DIR_EMPTY;
  } else {
    // A full path, because the current directory moves while files are installed.
    DWORD full = GetFullPathNameA(typed, kPathSize, folder, nullptr);
    if (full == 0) {
      full = text::Copy(folder, kPathSize, typed) ? (DWORD)text::Length(folder) : kPathSize;
    }
    if (full >= (DWORD)kPathSize ||
        (!text::EndsWithBackslash(folder) && !text::Append(folder, kPathSize, "\\"))) {
      refusal = IDS_DIR_TOO_LONG;
    }
  }
  bool keepsLog = false;
  if (refusal == 0) {
    log[0] = 0;
    keepsLog = context->NamesUninstallEntry();
    if (keepsLog && !(text::Copy(log, kPathSize, folder) &&
                      text::Append(log, kPathSize, context->paths.appName) &&
                      text::Append(log, kPathSize, format::kLogExtension))) {
      refusal = IDS_DIR_TOO_LONG;
    }
  }
  if (refusal == 0) {
    text::Copy(context->paths.targetDir, kPathSize, folder);
    context->LogFormat(IDS_LOG_DESTINATION, folder);
    CreatePathDirectories(folder);
    if (text::Format(keyName, kTextSize, format::kOptionsKeyPattern, context->paths.appName)) {
      HKEY key = nullptr;
      DWORD disposition = 0;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_WRITE, nullptr, &key, &disposition) == ERROR_SUCCESS) {
        RegSetValueExA(key, format::kRememberedFolderValue, 0, REG_SZ, (const BYTE*)folder,
                       (DWORD)text::Length(folder) + 1);
        RegCloseKey(key);
      }
    }
    if (keepsLog) {
      text::Copy(context->paths.logPath, kPathSize, log);
      context->WriteLog(format::kLogRegistrySection, format::kLogAppNameKey, context->paths.appName);
    } else {
      context->paths.logPath[0] = 0;
    }
  }
  heap::Free(folder);
  heap::Free(log);
  heap::Free(keyName);
  return refusal;
}

INT_PTR CALLBACK DestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OpenDialogState(dialog, g_destDialog, &DestDialogState::InitDestination);
      return 1;
    case WM_COMMAND:
      if (g_destDialog != nullptr) g_destDialog->OnDestCommand(wParam);
      return 1;
    case WM_DESTROY:
      heap::Delete(g_destDialog);
      g_destDialog = nullptr;
      return 1;
    default:
      return 0;
  }
}
