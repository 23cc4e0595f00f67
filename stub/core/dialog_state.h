// The state that a dialog of the stub keeps while it is open.
#pragma once
#include <windows.h>

#include "core/memory.h"
#include "core/message.h"
#include "res/resource.h"

// Shows failure id (ShowFailure) and ends the dialog with 2.
void FailDialog(HWND dialog, UINT id);

// Sets the dialog's timer, into *timerId, and centres the dialog (CenterOnScreen). Without a
// timer no work would ever run and the dialog could not be left: it says so and fails then.
void StartDialogTimer(HWND dialog, UINT_PTR id, UINT interval, UINT_PTR* timerId);

// Kills the window's timer *timerId when it is set, and clears it.
void StopTimer(HWND window, UINT_PTR* timerId);
