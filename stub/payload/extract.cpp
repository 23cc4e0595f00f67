#include "payload/extract.h"

#include "core/context.h"
#include "core/message.h"
#include "core/text.h"
#include "core/timer_dialog.h"
#include "res/resource.h"

ExtractDialogState* g_extractDialog = nullptr;

namespace {
const DWORD kCopyChunk = 65536;
const DWORD kTrailerFixedBytes = 8;  // payloadStart and memberCount

bool ReadExactly(HANDLE file, void* buffer, DWORD count) {
  DWORD got = 0;
  return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}

DWORD Little32(const BYTE* b) {
  return (DWORD)b[0] | ((DWORD)b[1] << 8) | ((DWORD)b[2] << 16) | ((DWORD)b[3] << 24);
}
}  // namespace

bool TrailerFitsFile(DWORD fileSize, LONG count) {
  if (fileSize < kTrailerFixedBytes || count < 0) return false;
  return (DWORD)count <= (fileSize - kTrailerFixedBytes) / 4;
}

bool PayloadFitsFile(DWORD fileSize, LONG count, DWORD start, const DWORD* sizes) {
  if (!TrailerFitsFile(fileSize, count)) return false;
  DWORD trailerStart = fileSize - kTrailerFixedBytes - 4 * (DWORD)count;
  // The stub's own image always comes first, so a payload cannot start at offset 0; this is
  // what a stub without any payload (ending in zeros) looks like.
  if (start == 0 || start > trailerStart) return false;
  DWORD room = trailerStart - start;
  for (LONG i = 0; i < count; ++i) {
    if (sizes[i] > room) return false;
    room -= sizes[i];
  }
  return true;
}

void ExtractDialogState::Fail(UINT id) {
  ShowTextMessage(window, id, MB_OK | MB_ICONSTOP);
  EndDialog(window, 2);
}

void ExtractDialogState::BeginExtraction() {
  InstallContext* context = g_context;
  SetWindowTextA(window, context->LoadText(IDS_CAPTION));
  SetDlgItemTextA(window, IDC_STATUS, context->LoadText(IDS_EXTRACTING));
  timerId = SetTimer(window, kExtractTimerId, kExtractTimerDelay, nullptr);
  if (timerId == 0) {
    Fail(IDS_TIMER_FAILED);
    return;
  }
  CenterOnScreen(window);
}

void ExtractDialogState::StopExtractionTimer() {
  if (timerId != 0) KillTimer(window, timerId);
  timerId = 0;
}

void ExtractDialogState::RunExtraction() {
  StopExtractionTimer();
  InstallContext* context = g_context;
  if (!context->HasTempFolder()) {
    // No folder of our own could be made: report where it was to be.
    EndDialog(window, ReportMemberFile(context->paths.tempDir));
    return;
  }
  HANDLE file = CreateFileA(context->paths.targetDir, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(IDS_OPEN_SELF_FAILED);
    return;
  }
  int result = 2;
  UINT failure = IDS_PACKAGE_DAMAGED;
  BYTE fixed[kTrailerFixedBytes];
  DWORD fileSize = SetFilePointer(file, 0, nullptr, FILE_END);
  if (fileSize != INVALID_SET_FILE_POINTER && fileSize <= 0x7FFFFFFF &&
      fileSize >= kTrailerFixedBytes &&
      SetFilePointer(file, -(LONG)kTrailerFixedBytes, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
      ReadExactly(file, fixed, kTrailerFixedBytes)) {
    DWORD start = Little32(fixed);
    LONG count = (LONG)Little32(fixed + 4);
    if (TrailerFitsFile(fileSize, count)) {
      DWORD* sizes = new DWORD[count > 0 ? count : 1];
      if (sizes == nullptr) {
        failure = IDS_OUT_OF_MEMORY;
      } else {
        DWORD tableBytes = 4 * (DWORD)count;
        BYTE* raw = (BYTE*)sizes;
        bool read = SetFilePointer(file, -(LONG)(tableBytes + kTrailerFixedBytes), nullptr,
                                   FILE_END) != INVALID_SET_FILE_POINTER &&
                    (count == 0 || ReadExactly(file, raw, tableBytes));
        if (read) {
          for (LONG i = 0; i < count; ++i) sizes[i] = Little32(raw + 4 * i);
        }
        if (read && PayloadFitsFile(fileSize, count, start, sizes) &&
            SetFilePointer(file, (LONG)start, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
          context->memberCount = count;
          failure = 0;  // ExtractMembers reports its own failures
          result = ExtractMembers(file, sizes);
        }
        delete[] sizes;
      }
    }
  }
  CloseHandle(file);
  if (failure != 0) ShowTextMessage(window, failure, MB_OK | MB_ICONSTOP);
  EndDialog(window, result);
}

int ExtractDialogState::ReportMemberFile(const char* path) {
  char* message = new char[kTextSize];
  if (message == nullptr) {
    ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    return 2;
  }
  text::Format(message, kTextSize, g_context->LoadText(IDS_MEMBER_COPY_FAILED), path);
  ShowMessage(window, message, MB_OK | MB_ICONSTOP);
  delete[] message;
  return 2;
}

int ExtractDialogState::ExtractMembers(HANDLE file, const DWORD* sizes) {
  InstallContext* context = g_context;
  char* path = new char[kPathSize];
  if (path == nullptr) {
    ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    return 2;
  }
  text::Copy(path, kPathSize, context->paths.tempDir);
  int base = text::Length(path);
  int result = 1;
  for (LONG i = 0; i < context->memberCount && result == 1; ++i) {
    path[base] = 0;
    if (!text::AppendNumber(path, kPathSize, i)) {
      result = ReportMemberFile(path);
      break;
    }
    result = CopyMember(file, path, sizes[i]);
  }
  delete[] path;
  return result;
}

int ExtractDialogState::CopyMember(HANDLE file, const char* path, DWORD size) {
  BYTE* buffer = new BYTE[kCopyChunk];
  if (buffer == nullptr) {
    ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    return 2;
  }
  int result = 1;
  HANDLE out = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    result = ReportMemberFile(path);
  } else {
    DWORD remaining = size;
    UINT failure = 0;
    while (remaining > 0 && failure == 0) {
      DWORD chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
      DWORD got = 0;
      DWORD written = 0;
      if (!ReadFile(file, buffer, chunk, &got, nullptr) || got == 0) {
        failure = IDS_PACKAGE_DAMAGED;  // the file ends before the member does
      } else if (!WriteFile(out, buffer, got, &written, nullptr) || written != got) {
        failure = IDS_MEMBER_COPY_FAILED;  // typically a full disk
      } else {
        remaining -= written;
      }
    }
    CloseHandle(out);
    if (failure == IDS_PACKAGE_DAMAGED) {
      ShowTextMessage(window, IDS_PACKAGE_DAMAGED, MB_OK | MB_ICONSTOP);
      result = 2;
    } else if (failure != 0) {
      result = ReportMemberFile(path);
    }
  }
  delete[] buffer;
  return result;
}

INT_PTR CALLBACK ExtractDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  using S = ExtractDialogState;
  return TimerDialogMessage<S, g_extractDialog, &S::BeginExtraction,
                            &S::RunExtraction, &S::StopExtractionTimer>(dialog, message);
}
