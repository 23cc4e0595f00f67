// The state that a dialog of the stub keeps while it is open.
#pragma once
#include <windows.h>

#include "core/memory.h"
#include "core/message.h"
#include "res/resource.h"

// Makes the state of a dialog as it opens, in `current`, and starts it; out of memory, says so
// and ends the dialog with 2.
template <typename State>
void OpenDialogState(HWND dialog, State*& current, void (State::*start)()) {
  current = new (heap::kHeap) State(dialog);
  if (current == nullptr) {
    ShowTextMessage(dialog, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    EndDialog(dialog, 2);
    return;
  }
  (current->*start)();
}
