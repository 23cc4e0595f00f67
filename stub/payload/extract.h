// The extraction dialog: copies every payload member, still compressed, out of the running
// executable into the run's temporary folder as the files "0", "1", ...
//
// The payload follows the executable image as format/installer.h lays it out; the trailer is
// found before the certificate table of a signed installer, and each member is checked against
// the integrity record when there is one. The dialog ends with 1 when every member has been
// copied, and with 2 after a failure that it has already reported.
#pragma once
#include <windows.h>

#include "core/timer_dialog.h"

// Bytes copied at a time from the executable to a member file.
const DWORD kCopyChunk = 65536;

// Timer that starts the extraction once the dialog has been on screen for a moment.
const UINT_PTR kExtractTimerId = 12;
const UINT kExtractTimerDelay = 500;  // milliseconds

struct ExtractDialogState : TimerDialogHead {
  explicit ExtractDialogState(HWND dialog) : TimerDialogHead{dialog, 0} {}

  // Caption, text, timer and placement; ends the dialog with 2 when no timer can be set.
  void BeginExtraction();
  // The whole extraction at the first tick, then the end of the dialog.
  void RunExtraction();
  // Copies every member into the temporary folder: 1, or 2 after a failure that it has
  // reported. Needs no dialog: an unattended run calls it without a window.
  int ExtractPayload();
  void StopExtractionTimer();

 private:
  // The trailer, and the integrity record when the installer has one, read and checked
  // against the file; sizes (and crcs, in the same block) are the caller's to heap::Free.
  struct PayloadIndex {
    LONG count;
    DWORD* sizes;
    DWORD* crcs;  // null without an integrity record
  };
  // 0, with the file at the first member, or the string that reports why the payload cannot
  // be read.
  UINT ReadPayloadIndex(HANDLE file, PayloadIndex* index);
  // Shows failure, IDS_MEMBER_COPY_FAILED with the path of the member file that cannot be made
  // or written, any other by its own text; 2.
  int ReportFailure(UINT failure, const char* path);
};

// The dialog's record is its head alone: the shared dialog handling sets all of it.
static_assert(sizeof(ExtractDialogState) == sizeof(TimerDialogHead), "a field that is never set");

extern ExtractDialogState* g_extractDialog;

// Copies one member of size bytes from the executable's current position to path, a new file,
// through buffer (kCopyChunk bytes), and compares the CRC-32 of the bytes copied with *crc
// when given. 0, IDS_PACKAGE_DAMAGED (the executable ends early, the CRC differs, or path is
// there already), or IDS_MEMBER_COPY_FAILED (path cannot be made or written).
UINT CopyMember(HANDLE file, const char* path, BYTE* buffer, DWORD size, const DWORD* crc);

INT_PTR CALLBACK ExtractDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
