// The message handling shared by the dialogs that do their work on a timer.
#pragma once
#include <windows.h>

#include "core/dialog_state.h"
#include "core/memory.h"

// WM_INITDIALOG makes the dialog's state in `current` (or, out of memory, says so and ends the
// dialog with 2) and starts it; WM_TIMER runs a step of it; WM_DESTROY stops its timer and frees
// it. Returns what the dialog procedure returns: 1 for these three messages, 0 for any other.
template <typename State, State*& current, void (State::*start)(), void (State::*step)(),
          void (State::*stop)()>
INT_PTR TimerDialogMessage(HWND dialog, UINT message) {
  State* state = current;
  switch (message) {
    case WM_INITDIALOG:
      OpenDialogState(dialog, current, start);
      return 1;
    case WM_TIMER:
      if (state != nullptr) (state->*step)();
      return 1;
    case WM_DESTROY:
      if (state != nullptr) {
        (state->*stop)();
        heap::Delete(state);
        current = nullptr;
      }
      return 1;
    default:
      return 0;
  }
}
