#include "core/dialog_state.h"

void FailDialog(HWND dialog, UINT id) {
  ShowFailure(dialog, id);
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
