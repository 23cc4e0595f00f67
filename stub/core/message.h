// The one way the installer shows a message box, and the placement shared by its dialogs.
#pragma once
#include <windows.h>

// Shows text in a modal box owned by owner, captioned "Installation Wizard", with the given
// MessageBoxA type; returns the button chosen, or 0 when no box could be shown. The text goes
// to the run's log as well; under /S it goes there only, and the answer is Abort for
// Abort/Retry/Ignore, No for Yes/No and OK otherwise. text must not be the context's
// textBuffer: the caption is loaded into it first.
int ShowMessage(HWND owner, const char* text, UINT type);

// ShowMessage with string-table entry id as the text, for an entry without "%" (ShowFormatted
// with nothing to put in, which leaves such a text as it stands).
int ShowTextMessage(HWND owner, UINT id, UINT type);

// ShowTextMessage of a failure or an abort: one "OK" button and the stop icon.
int ShowFailure(HWND owner, UINT id);

// ShowMessage of string id with its "%s" replaced by value; returns what ShowMessage returns.
int ShowFormatted(HWND owner, UINT id, const char* value, UINT type);

// Moves window to the middle of the desktop, keeping its size.
void CenterOnScreen(HWND window);
