// The message handling shared by the dialogs that keep a record while they are open: the
// timer dialogs, which do their work on a timer, and the destination dialog, on its buttons.
#pragma once
#include <windows.h>

#include "core/dialog_state.h"

// The fields that every such record starts with.
struct TimerDialogHead {
  HWND window;
  UINT_PTR timerId;  // 0 while no timer is set (always, for a dialog without one)
};

// What differs between the dialogs: where the record lives, its size, how the dialog starts
// (given the record with its head set and the rest unset), which message does its work
// (WM_TIMER, a tick; or WM_COMMAND, a button) and what that work is, given the message's wParam.
// The records are plain blocks: nothing is to be destroyed when they are freed.
struct TimerDialogKind {
  void** current;  // the record's global, of the dialog's own record type
  SIZE_T size;
  void (*start)(TimerDialogHead* state);
  UINT event;
  void (*handle)(TimerDialogHead* state, WPARAM wParam);
};

// WM_INITDIALOG makes the record in the kind's global and starts the dialog (out of memory, says
// so and ends the dialog with 2); the kind's event runs its work on the record; WM_DESTROY stops
// the record's timer and frees it. Returns what the dialog procedure returns: 1 for these three
// messages, 0 for any other.
INT_PTR TimerDialogMessage(HWND dialog, UINT message, WPARAM wParam, const TimerDialogKind& kind);
