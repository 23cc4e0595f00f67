// The copy dialog: installs the uninstaller, the shared files and the application files, one
// unit of work per tick of its timer, and ends with 1 when all are done or with 2 when the user
// abandoned the copying.
#pragma once
#include <format/members.h>
#include <windows.h>

#include "core/step_gate.h"
#include "core/timer_dialog.h"

const UINT_PTR kCopyTimerId = 11;
const UINT kCopyTimerInterval = 1000;  // milliseconds

// Phases of the copy dialog, in the order in which they run.
enum CopyPhase : BYTE {
  kPhaseRegister = 0,  // the uninstaller, its registry entry and the first log entries
  kPhaseShared = 1,    // section "Sys", into the system folder
  kPhaseApp = 2,       // section "File", into the destination folder
  kPhaseEnd = 3,
};

struct CopyDialogState : TimerDialogHead {
  // dialog is null for an unattended run, which RunToEnd drives without a timer.
  // Every field starts at zero (the registration phase, no timer, no entry made, nothing
  // installed) but the window, the open gate and the first member after the script: one
  // clearing of the whole record is shorter than a store for each field.
  explicit CopyDialogState(HWND dialog) : ready(1) { Reset(dialog); }

  // The state of a copying that has not started, for the dialog window or none.
  void Reset(HWND dialog) {
    __builtin_memset((void*)this, 0, sizeof *this);
    window = dialog;
    ready.Open();
    memberIndex = format::kFirstMemberAfterScript;
  }

  // Reset for the dialog, then its timer.
  void InitCopyDialog();
  // Runs every unit of work one after another, as fast as they go: 1 when all are done, 2 when
  // the copying was abandoned (a failed application file, or a unit that could not work at all).
  int RunToEnd();
  // Does one unit of work of the current phase; a tick that comes while one is running (from
  // the nested loop of a message box) does nothing.
  void CopyTick();
  // One entry of "Sys" (shared) or "File", or the end of that section.
  void InstallSectionItem(bool shared);
  // The whole of the registration phase; always moves on to the next phase.
  void RegisterUninstaller();
  void NextPhase() { phase = CopyPhase(phase + 1); }
  // True when the payload holds memberIndex; otherwise the package is damaged: says so and ends
  // the dialog as an abort.
  bool HasMemberLeft();
  // Sets the uninstall entry's EstimatedSize to installedBytes, in KiB rounded up, when phase 0
  // made the entry.
  void RecordInstalledSize();
  // Ends the copying with 1 or 2, and the dialog when there is one.
  void End(int value);

  StepGate ready;
  CopyPhase phase;
  int memberIndex;   // the member that the next file comes from
  int itemIndex;     // the entry of the current section that the next tick handles
  int result;        // 0 while copying, then 1 or 2
  bool entryMade;    // phase 0 made the uninstall entry
  UINT sectionCount; // entries of the current section, as last read from the script
  unsigned long long installedBytes;  // of the application files installed so far
};

extern CopyDialogState* g_copyDialog;

INT_PTR CALLBACK CopyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
