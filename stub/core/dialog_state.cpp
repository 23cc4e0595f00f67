/*
 * Drives a dialog from a zeroed heap record kept in *kind.current between WM_INITDIALOG and
 * WM_DESTROY. The kind supplies the record's size, its start and its event handler.
 */
#include "core/dialog_state.h"

#include "core/timer_dialog.h"

void FailDialog(HWND dialog, UINT id) {
  ShowFailure(dialog, id);
  // EndDialog only marks the dialog to close, so a record stays in place until WM_DESTROY.
  EndDialog(dialog, 2);
}

void StartDialogTimer(HWND dialog, UINT_PTR id, UINT interval, UINT_PTR* timerId) {
  *timerId = SetTimer(dialog, id, interval, nullptr);
  if (*timerId == 0) {
    FailDialog(dialog, IDS_TIMER_FAILED);
  } else {
    CenterOnScreen(dialog);
  }
}

void StopTimer(HWND window, UINT_PTR* timerId) {
  if (*timerId != 0) KillTimer(window, *timerId);
  *timerId = 0;
}

INT_PTR TimerDialogMessage(HWND dialog, UINT message, WPARAM wParam, const TimerDialogKind& kind) {
  TimerDialogHead* state = (TimerDialogHead*)*kind.current;
  if (message == kind.event) {
    // An event may find no record, as after a failed allocation; it still counts as handled.
    if (state != nullptr) kind.handle(state, wParam);
    return 1;
  }
  switch (message) {
    case WM_INITDIALOG:
      state = (TimerDialogHead*)heap::Allocate(kind.size);
      *kind.current = state;
      if (state == nullptr) {
        FailDialog(dialog, IDS_OUT_OF_MEMORY);
      } else {
        state->window = dialog;  // and no timer: the block is all zeros
        kind.start(state);
      }
      return 1;
    case WM_DESTROY:
      if (state != nullptr) {
        // Must come before the free: timerId lives inside the record.
        StopTimer(state->window, &state->timerId);
        heap::Free(state);  // the records are plain blocks
        *kind.current = nullptr;
      }
      return 1;
    default:
      return 0;
  }
}
