// The main window: the maximised blue backdrop behind every dialog, which drives the
// installation as four steps started one at a time by its timer.
//
// Step protocol: steps 0 to 2 end by posting kStepMessage to the window, wParam kStepAbort
// (lParam a string-table id to show, or 0) or kStepDone. StepDone re-arms the sequence; the next
// step starts at the next tick. StepAbort closes the window. Destroying the window deletes the
// temporary member files and ends the message loop.
//
// A close request (WM_CLOSE) is honoured at once while the window waits for a tick. One that
// comes while a step runs (only another program can send it then: the window is disabled under
// the step's dialogs and boxes) is kept until the step has ended, because destroying the window
// would free the records of the dialogs that are still working; the window then closes as it
// would have, without starting another step.
#pragma once
#include <windows.h>

#include "core/context.h"
#include "core/step_gate.h"

const char kMainWindowClass[] = "Ravelpod";
const UINT_PTR kStepTimerId = 1;
const UINT kStepTimerInterval = 1000;  // milliseconds
const UINT kStepMessage = WM_APP;
const WPARAM kStepAbort = 1;
const WPARAM kStepDone = 2;

enum InstallStep : BYTE {
  kStepDestination = 0,
  kStepCopy = 1,
  kStepShortcuts = 2,
  kStepFinish = 3,
};

// The work of steps 1 and 2 lies in install/, which the user interface does not include; the
// program's entry, which sees both, defines the table.
struct InstallSteps {
  DLGPROC copyDialog;                           // the copy dialog, run by step 1
  int (*createShortcuts)(InstallContext* context);  // step 2: 0, or the string id of a failure
};

extern const InstallSteps g_installSteps;

// A plain block from heap::Allocate, all zeros but its window: the first step, the gate shut
// until OnCreate opens it, no timer, no close asked for.
struct MainWindowState {

  void OnCreate();
  // True when the close is kept for the end of the running step; false when the window may be
  // destroyed now.
  bool OnClose();
  // Starts the current step unless one is running or the sequence has ended.
  void OnTimer();
  void OnStepMessage(WPARAM wParam, LPARAM lParam);
  void OnPaint(HDC dc);
  // Stops the timer and deletes the temporary files.
  void OnDestroy();
  // Runs the dialog of a step (the destination, the copying) modally and posts the step's end:
  // a dialog that ended with 2 aborts the installation, with abortMessage (0 for none).
  void RunDialogStep(int templateId, DLGPROC procedure, int abortMessage);
  // Posts the end of a step: done when failure is 0, else an abort that shows string failure.
  void EndStep(int failure);

  HWND window;
  InstallStep step;
  StepGate ready;
  UINT_PTR timerId;
  bool closeRequested;  // a close came while a step ran
};

extern MainWindowState* g_mainWindow;

// True when the common-controls library is 4.72.2106.4 or later, or its version is unknown.
bool CheckCommonControlsVersion();
// Shows the warning about an old common-controls library, owned by owner, when
// CheckCommonControlsVersion fails.
void WarnOfOldCommonControls(HWND owner);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
