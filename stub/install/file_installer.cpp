#include "install/file_installer.h"

#include "core/context.h"
#include "core/text.h"
#include "core/version_service.h"
#include "res/resource.h"

namespace {

// A failure is found when every bit of its mask is set; rows are tested from the top, so the
// first that matches decides.
struct InstallFailure {
  DWORD bits;
  int text;
};

const InstallFailure kInstallFailures[] = {
    {VIF_DIFFLANG, IDS_DIFF_LANG},
    {VIF_DIFFCODEPG, IDS_DIFF_CODEPAGE},
    {VIF_WRITEPROT, IDS_WRITE_PROTECTED},
    {VIF_FILEINUSE, IDS_FILE_IN_USE},
    {VIF_ACCESSVIOLATION, IDS_ACCESS_VIOLATION},
    {VIF_SHARINGVIOLATION, IDS_SHARING_VIOLATION},
    {VIF_OUTOFMEMORY, IDS_OUT_OF_MEMORY},
    {VIF_CANNOTREADSRC, IDS_CANNOT_READ_SRC},
    {VIF_CANNOTREADDST, IDS_CANNOT_READ_DEST},
    // The file is not in place although none of the above is reported.
    {VIF_OUTOFSPACE, IDS_OUT_OF_SPACE},
    {VIF_CANNOTCREATE, IDS_CANNOT_CREATE},
    {VIF_CANNOTRENAME, IDS_CANNOT_RENAME_TEMP},
    {VIF_CANNOTLOADLZ32, IDS_CANNOT_LOAD_LZ},
    {VIF_CANNOTDELETE | VIF_TEMPFILE, IDS_CANNOT_DELETE_OLD},
};

// Every buffer of one installation, allocated together.
struct InstallBuffers {
  char windowsDir[kPathSize];
  char currentDir[kPathSize];
  char destDir[kPathSize];
  char tempName[kPathSize];
  char sourceName[16];
  char finalPath[kPathSize];  // destination folder and file name
  char otherPath[kPathSize];  // destination folder and the temporary or numbered name
};

// dst = folder, a backslash when it has none, then name; false when that does not fit.
bool JoinPath(char* dst, const char* folder, const char* name) {
  return text::Copy(dst, kPathSize, folder) &&
         (folder[0] == 0 || text::EndsWithBackslash(dst) || text::Append(dst, kPathSize, "\\")) &&
         text::Append(dst, kPathSize, name);
}

bool TextsEqual(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

int InstallFailureText(DWORD installResult) {
  for (const InstallFailure& failure : kInstallFailures) {
    if ((installResult & failure.bits) == failure.bits) return failure.text;
  }
  return 0;
}

int InstallFile(InstallContext* context, int memberIndex, const char* fileName, InstallKind kind) {
  const ContextPaths& paths = context->paths;
  InstallBuffers* b = new InstallBuffers;
  if (b == nullptr) return IDS_OUT_OF_MEMORY;
  int result = 0;
  UINT n = GetWindowsDirectoryA(b->windowsDir, kPathSize);
  if (n >= (UINT)kPathSize) n = 0;
  b->windowsDir[n] = 0;
  b->currentDir[0] = 0;
  b->destDir[0] = 0;
  UINT currentLength = kPathSize;
  UINT destLength = kPathSize;
  DWORD found = version::FindFile(kind == SharedFile ? VFFF_ISSHAREDFILE : 0, fileName,
                                  b->windowsDir, paths.targetDir, b->currentDir, &currentLength,
                                  b->destDir, &destLength);
  b->currentDir[kPathSize - 1] = 0;
  b->destDir[kPathSize - 1] = 0;
  if (found & VFF_FILEINUSE) {
    delete b;
    return IDS_FILE_IN_USE;
  }
  DWORD flags = kind == SharedFile ? 0 : (VIFF_FORCEINSTALL | VIFF_DONTDELETEOLD);
  if (kind == TempCopy) text::Copy(b->destDir, kPathSize, paths.tempDir);
  if (kind == WindowsFile) text::Copy(b->destDir, kPathSize, b->windowsDir);

  // The file's final path must fit in a path buffer, or it could not be named afterwards.
  if (!JoinPath(b->finalPath, b->destDir, fileName)) {
    delete b;
    return IDS_NAME_TOO_LONG;
  }

  b->tempName[0] = 0;
  UINT tempLength = kPathSize;
  text::FormatNumber(b->sourceName, sizeof b->sourceName, memberIndex);
  bool renamed = kind == AppFile || kind == WindowsFile;
  const char* destName = renamed ? b->sourceName : fileName;
  DWORD installed = version::InstallFile(flags, b->sourceName, destName, paths.tempDir,
                                         b->destDir, b->currentDir, b->tempName, &tempLength);
  b->tempName[kPathSize - 1] = 0;
  // Names are resolved against the destination folder in full, so that a folder that cannot be
  // made current never lets a same-named file elsewhere be deleted.
  if (installed & VIF_TEMPFILE) {
    SetCurrentDirectoryA(b->destDir);
    // Some implementations of the service return the name with a leading backslash; it still
    // names a file in the destination folder.
    const char* tempName = b->tempName;
    while (*tempName == '\\') ++tempName;
    if (tempName[0] != 0 && JoinPath(b->otherPath, b->destDir, tempName)) {
      DeleteFileA(b->otherPath);
    }
  }
  result = InstallFailureText(installed);
  // A file whose name is its own member number is already in place.
  bool sameName = TextsEqual(fileName, b->sourceName);
  if (result == 0 && renamed && !sameName) {
    SetCurrentDirectoryA(b->destDir);
    JoinPath(b->otherPath, b->destDir, b->sourceName);
    DeleteFileA(b->finalPath);
    if (!MoveFileA(b->otherPath, b->finalPath)) result = IDS_CANNOT_RENAME;
  }
  delete b;
  return result;
}
