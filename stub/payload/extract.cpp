#include "payload/extract.h"

#include <format/installer.h>

#include "core/context.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/text.h"
#include "core/timer_dialog.h"
#include "res/resource.h"

ExtractDialogState* g_extractDialog = nullptr;

namespace {
const DWORD kCopyChunk = 65536;

bool ReadExactly(HANDLE file, void* buffer, DWORD count) {
  DWORD got = 0;
  return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}
}  // namespace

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
  BYTE fixed[format::kTrailerFixedBytes];
  DWORD fileSize = SetFilePointer(file, 0, nullptr, FILE_END);
  if (fileSize != INVALID_SET_FILE_POINTER && fileSize <= format::kInstallerLimit &&
      fileSize >= format::kTrailerFixedBytes &&
      SetFilePointer(file, -(LONG)format::kTrailerFixedBytes, nullptr, FILE_END) !=
          INVALID_SET_FILE_POINTER &&
      ReadExactly(file, fixed, format::kTrailerFixedBytes)) {
    DWORD start = format::ReadLe32(fixed + format::kPayloadStartAt);
    LONG count = (LONG)format::ReadLe32(fixed + format::kMemberCountAt);
    if (format::TrailerFitsFile(fileSize, count)) {
      DWORD* sizes = heap::NewArray<DWORD>(count > 0 ? count : 1);
      if (sizes == nullptr) {
        failure = IDS_OUT_OF_MEMORY;
      } else {
        DWORD tableBytes = format::kSizeFieldBytes * (DWORD)count;
        BYTE* raw = (BYTE*)sizes;
        bool read = SetFilePointer(file, -(LONG)(tableBytes + format::kTrailerFixedBytes), nullptr,
                                   FILE_END) != INVALID_SET_FILE_POINTER &&
                    (count == 0 || ReadExactly(file, raw, tableBytes));
        if (read) {
          for (LONG i = 0; i < count; ++i) {
            sizes[i] = format::ReadLe32(raw + format::kSizeFieldBytes * i);
          }
        }
        if (read && format::PayloadFitsFile(fileSize, count, start, sizes) &&
            SetFilePointer(file, (LONG)start, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
          context->memberCount = count;
          failure = 0;  // ExtractMembers reports its own failures
          result = ExtractMembers(file, sizes);
        }
        heap::Free(sizes);
      }
    }
  }
  CloseHandle(file);
  if (failure != 0) ShowTextMessage(window, failure, MB_OK | MB_ICONSTOP);
  EndDialog(window, result);
}

int ExtractDialogState::ReportMemberFile(const char* path) {
  char* message = heap::NewArray<char>(kTextSize);
  if (message == nullptr) {
    ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    return 2;
  }
  text::Format(message, kTextSize, g_context->LoadText(IDS_MEMBER_COPY_FAILED), path);
  ShowMessage(window, message, MB_OK | MB_ICONSTOP);
  heap::Free(message);
  return 2;
}

int ExtractDialogState::ExtractMembers(HANDLE file, const DWORD* sizes) {
  InstallContext* context = g_context;
  char* path = heap::NewArray<char>(kPathSize);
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
  heap::Free(path);
  return result;
}

int ExtractDialogState::CopyMember(HANDLE file, const char* path, DWORD size) {
  BYTE* buffer = heap::NewArray<BYTE>(kCopyChunk);
  if (buffer == nullptr) {
    ShowTextMessage(window, IDS_OUT_OF_MEMORY, MB_OK | MB_ICONSTOP);
    return 2;
  }
  int result = 1;
  // Only a new file: the folder is this run's, made just now, so anything already in it was
  // put there by someone else, and writing through it would install what they chose.
  HANDLE out = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) {
      ShowTextMessage(window, IDS_PACKAGE_DAMAGED, MB_OK | MB_ICONSTOP);
      result = 2;
    } else {
      result = ReportMemberFile(path);
    }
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
  heap::Free(buffer);
  return result;
}

INT_PTR CALLBACK ExtractDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  using S = ExtractDialogState;
  return TimerDialogMessage<S, g_extractDialog, &S::BeginExtraction,
                            &S::RunExtraction, &S::StopExtractionTimer>(dialog, message);
}
