#include "payload/script.h"

#include <format/installer.h>
#include <format/members.h>
#include <format/szdd.h>

#include "core/text.h"
#include "install/file_installer.h"
#include "res/resource.h"

const char kScriptScratchName[] = "00";

namespace {

HANDLE OpenExisting(const char* path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// The expanded length that the SZDD header at the start of the file declares; false when the
// file cannot be read or does not start with a whole header.
bool ReadDeclaredLength(const char* path, DWORD* length) {
  HANDLE file = OpenExisting(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return false;
  BYTE header[format::kSzddHeaderSize];
  DWORD got;  // read only after the call succeeded, which sets it
  BOOL read = ReadFile(file, header, sizeof header, &got, nullptr);
  CloseHandle(file);
  // The signature compared four bytes at a time, against numbers that the compiler folds.
  static_assert(sizeof format::kSzddSignature == 8, "the signature is two 32-bit words");
  if (!read || got != sizeof header ||
      header[sizeof format::kSzddSignature] != format::kSzddModeA ||
      format::ReadLe32(header) != format::ReadLe32(format::kSzddSignature) ||
      format::ReadLe32(header + 4) != format::ReadLe32(format::kSzddSignature + 4)) {
    return false;
  }
  *length = format::ReadLe32(header + format::kSzddLengthAt);
  return true;
}

bool HasSize(const char* path, DWORD size) {
  WIN32_FIND_DATAA found;
  return FindFile(path, &found) && found.nFileSizeHigh == 0 && found.nFileSizeLow == size;
}

// Gives the script the installer's own last-write time. A system may read an INI file anew at
// every call while its last change is recent (Wine does for about two seconds), and an
// unattended run reads the script once for each of its entries in less time than that; as
// nothing changes the script during the run, what the system keeps of it stays true.
void DateLikeInstaller(const ContextPaths& paths) {
  WIN32_FIND_DATAA installer;
  if (!FindFile(paths.targetDir, &installer)) return;
  HANDLE file = OpenExisting(paths.scriptPath, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFileTime(file, nullptr, nullptr, &installer.ftLastWriteTime);
  CloseHandle(file);
}

}  // namespace

UINT ExpandSetupScript(InstallContext* context) {
  const ContextPaths& paths = context->paths;
  text::CopyPath(paths.scriptPath, paths.tempDir, "0");
  // The version service expands whatever it is given and reports nothing of a damaged member
  // (it copies a file without a header as it stands and stops where the data ends), so the
  // member's own header and the length of the result are what tell. A script over its bound
  // is not expanded at all.
  DWORD declared;  // set when the header is read, and read only then
  if (context->memberCount < 1 || !ReadDeclaredLength(paths.scriptPath, &declared) ||
      declared > format::kScriptMemberLimit) {
    return IDS_PACKAGE_DAMAGED;
  }
  UINT failure = InstallFile(context, format::kScriptMember, kScriptScratchName, TempCopy);
  if (failure != 0) return failure;
  char expanded[kPathSize];
  text::CopyPath(expanded, paths.tempDir, kScriptScratchName);
  if (!HasSize(expanded, declared)) {
    failure = IDS_PACKAGE_DAMAGED;
  } else if (!CopyFileA(expanded, paths.scriptPath, FALSE)) {
    failure = IDS_CANNOT_CREATE;
  } else if (context->options.silent) {
    DateLikeInstaller(paths);
  }
  DeleteFileA(expanded);
  return failure;
}
