// The destination dialog: asks for the folder to install into, offering the one remembered
// from an earlier installation of the same application or else the script's "DefDir". Ends
// with 1 once a folder has been accepted (it is then in targetDir, a full path ending in a
// backslash, and created) and with 2 when the user confirmed abandoning the installation.
#pragma once
#include <windows.h>

#include "core/timer_dialog.h"

// A dialog without a timer: its record's timerId stays 0.
struct DestDialogState : TimerDialogHead {
  // Fills the explanation and the folder field, then centres the dialog.
  void InitDestination();
  // IDOK accepts the folder, IDCANCEL asks whether to abandon; anything else is ignored.
  void OnDestCommand(WPARAM wParam);

 private:
  void Accept();
  void ConfirmCancel();
};

// The dialog's record is its head alone: the shared dialog handling sets all of it.
static_assert(sizeof(DestDialogState) == sizeof(TimerDialogHead), "a field that is never set");

extern DestDialogState* g_destDialog;

// folder (kTextSize) = the folder to offer: the one that /D= gives, else the one remembered from
// an earlier installation of the application, else the script's "DefDir".
void OfferedFolder(char* folder);

// Accepts typed as the destination, as the dialog's "Start!" does: a name that does not start
// with a blank and, made a full path, fits with its closing backslash and the log's name. Then
// targetDir holds it, the folder is created and remembered, and logPath is set (with the log's
// first entry) when the script names an uninstaller. Returns 0, or the string id of the refusal
// with nothing changed.
UINT AcceptDestination(const char* typed);

// Creates every folder that a backslash in path closes, outermost first; double-byte
// characters are taken whole. Failures are ignored. path is changed while it runs and is as it
// was on return.
void CreatePathDirectories(char* path);

INT_PTR CALLBACK DestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
