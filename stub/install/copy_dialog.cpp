#include "install/copy_dialog.h"

#include <format/uninstall_log.h>

#include "core/context.h"
#include "core/message.h"
#include "core/text.h"
#include "core/timer_dialog.h"
#include "install/file_installer.h"
#include "res/resource.h"

CopyDialogState* g_copyDialog = nullptr;

namespace {

// The size in bytes of the file name in folder; 0 when it cannot be found. path is kTextSize.
unsigned long long InstalledSize(const char* folder, const char* name, char* path) {
  WIN32_FIND_DATAA found;
  if (!text::CopyText(path, folder) || !text::AppendText(path, name) || !FindFile(path, &found)) {
    return 0;
  }
  ULARGE_INTEGER size;
  size.LowPart = found.nFileSizeLow;
  size.HighPart = found.nFileSizeHigh;
  return size.QuadPart;
}

}  // namespace

void CopyDialogState::InitCopyDialog() {
  Reset(window);
  StartDialogTimer(window, kCopyTimerId, kCopyTimerInterval, &timerId);
}

void CopyDialogState::End(int value) {
  result = value;
  if (window != nullptr) EndDialog(window, value);
}

int CopyDialogState::RunToEnd() {
  while (result == 0) {
    CopyPhase before = phase;
    int member = memberIndex;
    CopyTick();
    // A unit moves the copying on (to the next phase, or the next member: an entry moves on
    // with its member) or ends it; one that did neither could not get its memory, and with no
    // timer to try it again later the copying ends here.
    if (result == 0 && phase == before && memberIndex == member) {
      ShowFailure(window, IDS_OUT_OF_MEMORY);
      End(2);
    }
  }
  return result;
}

void CopyDialogState::CopyTick() {
  if (!ready.Enter()) return;
  if (phase == kPhaseRegister) {
    RegisterUninstaller();
  } else if (phase == kPhaseEnd) {
    End(1);
  } else {
    InstallSectionItem(phase == kPhaseShared);  // or kPhaseApp: no phase comes after the end
  }
  ready.Open();
}

bool CopyDialogState::HasMemberLeft() {
  if (memberIndex < g_context->memberCount) return true;
  ShowFailure(window, IDS_PACKAGE_DAMAGED);
  End(2);
  return false;
}

void CopyDialogState::InstallSectionItem(bool shared) {
  InstallContext* context = g_context;
  const char* section = shared ? format::kScriptSysSection : format::kScriptFileSection;
  // The count is read again at every tick; under /S, where nothing can change the script
  // between two, at the first of the section.
  if (itemIndex == 0 || !context->options.silent) {
    sectionCount = context->ReadScriptInt(section, format::kScriptCountKey);
  }
  UINT count = sectionCount;
  char name[kPathSize];
  char message[kTextSize];
  char key[16];
  text::FormatNumber(key, sizeof key, itemIndex);
  if ((UINT)itemIndex >= count) {
    NextPhase();
    if (shared) {
      itemIndex = 0;
      // Under /S nothing waits on the pace of the copying: the application files' entries go
      // to the end of the log a line at a time.
      if (context->options.silent) context->AppendLogSection(format::kLogFileSection);
    } else {
      context->WriteLog(format::kLogFileSection, format::kLogCountKey, key);
      RecordInstalledSize();
    }
  } else if (HasMemberLeft()) {  // a count beyond the payload records nothing for the entry
    int failure = 0;
    if (!text::CopyPath(name, context->ReadScriptString(section, key))) {
      failure = IDS_NAME_TOO_LONG;
    }
    // Recorded before the attempt, so the uninstaller knows of a file even when it is half done.
    if (!shared && failure == 0) context->WriteLog(format::kLogFileSection, key, name);
    if (window != nullptr) {
      context->FormatString(message, IDS_COPYING, name);
      SetDlgItemTextA(window, IDC_STATUS, message);
    }
    if (failure == 0) {
      failure = InstallFile(context, memberIndex, name, shared ? SharedFile : AppFile);
    }
    if (failure == 0) {
      if (!shared) installedBytes += InstalledSize(context->paths.targetDir, name, message);
      context->LogFormat(IDS_LOG_INSTALLED, name);
    } else if (failure == IDS_OUT_OF_MEMORY && shared) {
      // A shared file is not passed over for want of memory: the same entry is tried again at
      // the next tick.
      return;
    } else {
      // The entry's text and the failure's: a shared file is passed over, an application file
      // asks.
      context->FormatString(message, shared ? IDS_LOG_SHARED_PASSED : IDS_CANNOT_COPY_FILE, name);
      text::AppendText(message, context->LoadText(failure));
      if (shared) {
        context->Log(message);
      } else {
        int answer = ShowMessage(window, message, MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
        if (answer == IDABORT) {
          End(2);
          return;
        }
        // Retry: the same entry from the same member at the next tick.
        if (answer != IDIGNORE && answer != 0) return;
      }
    }
    ++memberIndex;
    ++itemIndex;
  }
}

INT_PTR CALLBACK CopyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  static const TimerDialogKind kind = {
      (void**)&g_copyDialog, sizeof(CopyDialogState),
      [](TimerDialogHead* state) { static_cast<CopyDialogState*>(state)->InitCopyDialog(); },
      WM_TIMER,
      [](TimerDialogHead* state, WPARAM) { static_cast<CopyDialogState*>(state)->CopyTick(); }};
  return TimerDialogMessage(dialog, message, wParam, kind);
}
