#include "payload/extract.h"

#include <format/installer.h>
#include <format/integrity.h>
#include <format/signature.h>

#include "core/context.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/text.h"
#include "core/timer_dialog.h"
#include "res/resource.h"

ExtractDialogState* g_extractDialog = nullptr;

namespace {

bool ReadExactly(HANDLE file, void* buffer, DWORD count) {
  DWORD got;  // read only after the call succeeded, which sets it
  return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}

bool ReadAt(HANDLE file, DWORD offset, void* buffer, DWORD count) {
  return SetFilePointer(file, (LONG)offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadExactly(file, buffer, count);  // a read of nothing succeeds
}

// Reads count little-endian 32-bit numbers at offset into table, as they lie: the stub runs on
// little-endian machines alone.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the numbers are read as they lie");
bool ReadTable(HANDLE file, DWORD offset, DWORD* table, LONG count) {
  return ReadAt(file, offset, table, format::kSizeFieldBytes * (DWORD)count);
}
}  // namespace

void ExtractDialogState::BeginExtraction() {
  InstallContext* context = g_context;
  SetWindowTextA(window, context->LoadText(IDS_CAPTION));
  SetDlgItemTextA(window, IDC_STATUS, context->LoadText(IDS_EXTRACTING));
  StartDialogTimer(window, kExtractTimerId, kExtractTimerDelay, &timerId);
}

void ExtractDialogState::StopExtractionTimer() { StopTimer(window, &timerId); }

void ExtractDialogState::RunExtraction() {
  StopExtractionTimer();
  EndDialog(window, ExtractPayload());
}

int ExtractDialogState::ExtractPayload() {
  InstallContext* context = g_context;
  context->LogText(IDS_EXTRACTING);
  if (!context->HasTempFolder()) {
    // No folder of our own could be made: report where it was to be.
    return ReportFailure(IDS_MEMBER_COPY_FAILED, context->paths.tempDir);
  }
  HANDLE file = CreateFileA(context->paths.targetDir, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReportFailure(IDS_OPEN_SELF_FAILED, nullptr);
  PayloadIndex index;  // the count is set, and read, only when the index is whole
  index.sizes = nullptr;
  index.crcs = nullptr;
  // One block: the member's path, then the buffer of the copy.
  char* path = heap::NewArray<char>(kPathSize + kCopyChunk);
  UINT failure = path == nullptr ? IDS_OUT_OF_MEMORY : ReadPayloadIndex(file, &index);
  if (failure == 0) {
    context->memberCount = index.count;
    text::CopyPath(path, context->paths.tempDir);
    int base = text::Length(path);
    for (LONG i = 0; i < index.count && failure == 0; ++i) {
      path[base] = 0;
      failure = IDS_MEMBER_COPY_FAILED;
      if (text::AppendNumber(path, kPathSize, i)) {
        failure = CopyMember(file, path, (BYTE*)path + kPathSize, index.sizes[i],
                             index.crcs != nullptr ? &index.crcs[i] : nullptr);
      }
    }
  }
  int result = failure == 0 ? 1 : ReportFailure(failure, path);
  heap::Free(path);
  heap::Free(index.sizes);
  CloseHandle(file);
  return result;
}

UINT ExtractDialogState::ReadPayloadIndex(HANDLE file, PayloadIndex* index) {
  DWORD fileSize = SetFilePointer(file, 0, nullptr, FILE_END);
  if (fileSize == INVALID_SET_FILE_POINTER || fileSize > format::kInstallerLimit) {
    return IDS_PACKAGE_DAMAGED;
  }
  // The trailer ends the file, or comes right before the certificate table of a signed one.
  BYTE head[format::kHeadBytes];
  DWORD headSize = fileSize < format::kHeadBytes ? fileSize : format::kHeadBytes;
  uint32_t end;  // set when PayloadEnd succeeds, and read only then
  if (!ReadAt(file, 0, head, headSize) ||
      !format::PayloadEnd(format::ReadCertificateTable(head, headSize), fileSize, &end)) {
    return IDS_PACKAGE_DAMAGED;
  }
  BYTE fixed[format::kTrailerFixedBytes];
  if (end < format::kTrailerFixedBytes ||
      !ReadAt(file, end - format::kTrailerFixedBytes, fixed, sizeof fixed)) {
    return IDS_PACKAGE_DAMAGED;
  }
  DWORD start = format::ReadLe32(fixed + format::kPayloadStartAt);
  LONG count = (LONG)format::ReadLe32(fixed + format::kMemberCountAt);
  if (!format::TrailerFitsFile(end, count)) return IDS_PACKAGE_DAMAGED;
  // One block: the sizes, then the CRCs of the integrity record (one slot more than members,
  // so that no block is empty).
  DWORD slots = (DWORD)count + 1;
  DWORD* table = heap::NewArray<DWORD>(2 * (int)slots);
  if (table == nullptr) return IDS_OUT_OF_MEMORY;
  index->sizes = table;
  if (!ReadTable(file, end - (DWORD)format::TrailerBytes((DWORD)count), table, count) ||
      !format::PayloadFitsFile(end, count, start, table)) {
    return IDS_PACKAGE_DAMAGED;
  }
  BYTE tail[format::kIntegrityTailBytes];
  uint32_t recordStart;  // set when the record is found, and read only then
  format::RecordSearch record = format::RecordSearch::None;
  if (start >= sizeof tail) {
    if (!ReadAt(file, start - sizeof tail, tail, sizeof tail)) return IDS_PACKAGE_DAMAGED;
    record = format::FindIntegrityRecord(tail, start, count, &recordStart);
  }
  if (record == format::RecordSearch::Damaged) return IDS_PACKAGE_DAMAGED;
  if (record == format::RecordSearch::Found) {
    if (!ReadTable(file, recordStart, table + slots, count)) return IDS_PACKAGE_DAMAGED;
    index->crcs = table + slots;
  }
  index->count = count;
  return SetFilePointer(file, (LONG)start, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
             ? IDS_PACKAGE_DAMAGED
             : 0;
}

int ExtractDialogState::ReportFailure(UINT failure, const char* path) {
  if (failure == IDS_MEMBER_COPY_FAILED) {
    ShowFormatted(window, failure, path, MB_OK | MB_ICONSTOP);
  } else {
    ShowFailure(window, failure);
  }
  return 2;
}

UINT CopyMember(HANDLE file, const char* path, BYTE* buffer, DWORD size, const DWORD* crc) {
  // Only a new file: the folder is this run's, made just now, so anything already in it was
  // put there by someone else, and writing through it would install what they chose.
  HANDLE out = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_EXISTS ? IDS_PACKAGE_DAMAGED : IDS_MEMBER_COPY_FAILED;
  }
  DWORD remaining = size;
  UINT failure = 0;
  format::Crc32 sum;
  while (remaining > 0 && failure == 0) {
    DWORD chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    DWORD got;      // read only after the call succeeded, which sets it
    DWORD written;
    if (!ReadFile(file, buffer, chunk, &got, nullptr) || got == 0) {
      failure = IDS_PACKAGE_DAMAGED;  // the file ends before the member does
    } else if (!WriteFile(out, buffer, got, &written, nullptr) || written != got) {
      failure = IDS_MEMBER_COPY_FAILED;  // typically a full disk
    } else {
      sum.Update(buffer, got);
      remaining -= written;
    }
  }
  CloseHandle(out);
  if (failure == 0 && crc != nullptr && sum.Value() != *crc) failure = IDS_PACKAGE_DAMAGED;
  return failure;
}

INT_PTR CALLBACK ExtractDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  static const TimerDialogKind kind = {
      (void**)&g_extractDialog, sizeof(ExtractDialogState),
      [](TimerDialogHead* state) { static_cast<ExtractDialogState*>(state)->BeginExtraction(); },
      WM_TIMER,
      [](TimerDialogHead* state, WPARAM) {
        static_cast<ExtractDialogState*>(state)->RunExtraction();
      }};
  return TimerDialogMessage(dialog, message, wParam, kind);
}
