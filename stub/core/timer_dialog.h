// The message handling shared by the dialogs that do their work on a timer.
#pragma once
#include <windows.h>

#include "core/dialog_state.h"

// The fields that every timer dialog's record starts with.
struct TimerDialogHead {
  HWND window;
  UINT_PTR timerId;  // 0 while no timer is set
};

// What differs between the timer dialogs: where the record lives, how it is made (null when
// there is no memory for it), how the dialog starts, and what a tick does.
struct TimerDialogKind {
  void** current;  // the record's global, of the dialog's own record type
  TimerDialogHead* (*make)(HWND dialog);
  void (*start)(TimerDialogHead* state);
  void (*tick)(TimerDialogHead* state);
};

// WM_INITDIALOG makes the record in the kind's global and starts the dialog (out of memory, says
// so and ends the dialog with 2); WM_TIMER runs a tick of its record; WM_DESTROY stops the
// record's timer and frees it. Returns what the dialog procedure returns: 1 for these three
// messages, 0 for any other.
INT_PTR TimerDialogMessage(HWND dialog, UINT message, const TimerDialogKind& kind);
