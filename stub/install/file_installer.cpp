#include "install/file_installer.h"

#include "core/context.h"
#include "core/lz_service.h"
#include "core/memory.h"
#include "core/text.h"
#include "core/version_service.h"
#include "res/resource.h"

namespace {

// A failure is found when its bit is set; rows are tested from the top, so the first that
// matches decides. Two bytes a row: the bit's number and the text.
struct InstallFailure {
  BYTE bit;
  BYTE text;
};

// The number of the one bit of a VIF_ mask.
constexpr BYTE BitOf(DWORD mask) { return mask == 1 ? 0 : BYTE(1 + BitOf(mask >> 1)); }

const InstallFailure kInstallFailures[] = {
    {BitOf(VIF_DIFFLANG), IDS_DIFF_LANG},
    {BitOf(VIF_DIFFCODEPG), IDS_DIFF_CODEPAGE},
    {BitOf(VIF_WRITEPROT), IDS_WRITE_PROTECTED},
    {BitOf(VIF_FILEINUSE), IDS_FILE_IN_USE},
    {BitOf(VIF_ACCESSVIOLATION), IDS_ACCESS_VIOLATION},
    {BitOf(VIF_SHARINGVIOLATION), IDS_SHARING_VIOLATION},
    {BitOf(VIF_OUTOFMEMORY), IDS_OUT_OF_MEMORY},
    {BitOf(VIF_CANNOTREADSRC), IDS_CANNOT_READ_SRC},
    {BitOf(VIF_CANNOTREADDST), IDS_CANNOT_READ_DEST},
    // The file is not in place although none of the above is reported.
    {BitOf(VIF_OUTOFSPACE), IDS_OUT_OF_SPACE},
    {BitOf(VIF_CANNOTCREATE), IDS_CANNOT_CREATE},
    {BitOf(VIF_CANNOTRENAME), IDS_CANNOT_RENAME_TEMP},
    {BitOf(VIF_CANNOTLOADLZ32), IDS_CANNOT_LOAD_LZ},
};
// The failure tested after the rows above, the only one of two bits.
const DWORD kCannotDeleteOld = VIF_CANNOTDELETE | VIF_TEMPFILE;

// Every buffer of one installation, allocated together.
struct InstallBuffers {
  char windowsDir[kPathSize];
  char currentDir[kPathSize];
  char destDir[kPathSize];
  char tempName[kPathSize];
  char sourceName[16];         // the member number, the name of its file in the temporary folder
  char scratchName[16];       // the name installed under before the file takes its own
  char finalPath[kPathSize];  // destination folder and file name
  char scratchPath[kPathSize];
  char otherPath[kPathSize];  // destination folder and the service's temporary name
};

// Suffixes tried after the bare member number when a file of that name is in the way.
const int kScratchAttempts = 1000;

// dst = folder, a backslash when it has none, then name; false when that does not fit.
bool JoinPath(char* dst, const char* folder, const char* name) {
  return text::CopyPath(dst, folder) &&
         (folder[0] == 0 || text::AppendBackslash(dst)) &&
         text::AppendPath(dst, name);
}

bool TextsEqual(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Picks the name that a file is installed under before it takes its own: the member number, or
// the number with a suffix ("7.0", "7.1", ...), whichever names nothing in the destination
// folder yet, so that no file already there is overwritten. False when none is free or fits.
bool PickScratchName(InstallBuffers* b) {
  for (int attempt = -1; attempt < kScratchAttempts; ++attempt) {
    // A member number has at most 10 digits: with a dot and 3 more digits it always fits.
    wsprintfA(b->scratchName, attempt < 0 ? "%s" : "%s.%d", b->sourceName, attempt);
    if (!JoinPath(b->scratchPath, b->destDir, b->scratchName)) return false;
    if (GetFileAttributesA(b->scratchPath) == INVALID_FILE_ATTRIBUTES) return true;
  }
  return false;
}

// Gives the copy installed under the scratch name its own name, in place of a file of that
// name; 0 or the reason why not. An old file that cannot be deleted stays as it was.
int MoveIntoPlace(const InstallBuffers* b) {
  SetCurrentDirectoryA(b->destDir);
  // Most names are new: the move alone puts the file in place. (Every name that is looked up
  // and not there costs the file system a search of the whole folder for it.)
  if (MoveFileA(b->scratchPath, b->finalPath)) return 0;
  if (GetFileAttributesA(b->finalPath) == INVALID_FILE_ATTRIBUTES) return IDS_CANNOT_RENAME;
  if (!DeleteFileA(b->finalPath)) {
    DWORD error = GetLastError();
    if (GetFileAttributesA(b->finalPath) != INVALID_FILE_ATTRIBUTES) {
      return error == ERROR_SHARING_VIOLATION ? IDS_SHARING_VIOLATION : IDS_CANNOT_DELETE_OLD;
    }
  }
  return MoveFileA(b->scratchPath, b->finalPath) ? 0 : IDS_CANNOT_RENAME;
}

// What ExpandNewAppFile returns when the version service is to install the file after all.
const int kUseService = -1;

// Expands the application file of member b->sourceName with the system's LZ expander straight
// into its own name in the destination folder, when that name is new there: the file is made
// only where none is, and after a failure none is left. 0 when installed, the reason for a
// failure, or kUseService (nothing is touched then) when the expander cannot be loaded or the
// file cannot be made, a file of the name being there above all, whose replacement the service
// decides. Spares the service's searches for the name in the Windows and system folders, and
// the scratch name's lookup and rename, which cost more than the copy of a small file.
int ExpandNewAppFile(const ContextPaths& paths, InstallBuffers* b, const char* fileName) {
  if (!JoinPath(b->finalPath, paths.targetDir, fileName)) return IDS_NAME_TOO_LONG;
  if (!JoinPath(b->otherPath, paths.tempDir, b->sourceName)) return kUseService;
  DWORD expanded = lz::ExpandToNewFile(b->otherPath, b->finalPath);
  if (expanded == VIF_CANNOTLOADLZ32 || expanded == VIF_CANNOTCREATE) return kUseService;
  return InstallFailureText(expanded);
}

// Installs the file of member b->sourceName through the system's version service.
int InstallThroughService(const ContextPaths& paths, InstallBuffers* b, const char* fileName,
                          InstallKind kind) {
  int result = 0;
  GetWindowsFolder(b->windowsDir);
  b->currentDir[0] = 0;
  b->destDir[0] = 0;
  UINT currentLength = kPathSize;
  UINT destLength = kPathSize;
  // Without the service nothing is found, and the installation reports it.
  const version::Service* service = version::Load();
  DWORD found = 0;
  if (service != nullptr) {
    found = service->findFile(kind == SharedFile ? VFFF_ISSHAREDFILE : 0, fileName,
                              b->windowsDir, paths.targetDir, b->currentDir, &currentLength,
                              b->destDir, &destLength);
  }
  b->currentDir[kPathSize - 1] = 0;
  b->destDir[kPathSize - 1] = 0;
  if (found & VFF_FILEINUSE) return IDS_FILE_IN_USE;
  DWORD flags = kind == SharedFile ? 0 : (VIFF_FORCEINSTALL | VIFF_DONTDELETEOLD);
  if (kind == TempCopy) text::CopyPath(b->destDir, paths.tempDir);
  if (kind == WindowsFile) text::CopyPath(b->destDir, b->windowsDir);

  // The file's final path must fit in a path buffer, or it could not be named afterwards.
  if (!JoinPath(b->finalPath, b->destDir, fileName)) return IDS_NAME_TOO_LONG;

  b->tempName[0] = 0;
  UINT tempLength = kPathSize;
  bool renamed = kind == AppFile || kind == WindowsFile;
  if (renamed && !PickScratchName(b)) return IDS_CANNOT_CREATE;
  const char* destName = renamed ? b->scratchName : fileName;
  DWORD installed = VIF_CANNOTLOADLZ32;
  if (service != nullptr) {
    installed = service->installFile(flags, b->sourceName, destName, paths.tempDir, b->destDir,
                                     b->currentDir, b->tempName, &tempLength);
  }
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
  // A file whose own name was free to be the scratch name is already in place.
  if (renamed && !TextsEqual(fileName, b->scratchName)) {
    if (result == 0) result = MoveIntoPlace(b);
    // Nothing had the scratch name before this call, so a copy left under it goes.
    if (result != 0) DeleteFileA(b->scratchPath);
  }
  return result;
}

}  // namespace

bool FindFile(const char* path, WIN32_FIND_DATAA* found) {
  HANDLE search = FindFirstFileA(path, found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool GetWindowsFolder(char* dir) {
  UINT n = GetWindowsDirectoryA(dir, kPathSize);
  if (n >= (UINT)kPathSize) n = 0;
  dir[n] = 0;
  return n != 0;
}

int InstallFailureText(DWORD installResult) {
  for (const InstallFailure& failure : kInstallFailures) {
    if ((installResult >> failure.bit) & 1) return failure.text;
  }
  return (installResult & kCannotDeleteOld) == kCannotDeleteOld ? IDS_CANNOT_DELETE_OLD : 0;
}

int InstallFile(InstallContext* context, int memberIndex, const char* fileName, InstallKind kind) {
  InstallBuffers buffers;
  InstallBuffers* b = &buffers;
  text::FormatNumber(b->sourceName, sizeof b->sourceName, memberIndex);
  // A name from the script stands for a file directly in its destination folder, never one
  // elsewhere or a device.
  if (kind != TempCopy && !text::IsPlainName(fileName)) return IDS_NAME_NOT_PLAIN;
  // An unattended run shows no progress, so nothing waits on the service's pace there; the
  // interactive run keeps the service's own handling of every file.
  int result = kUseService;
  if (kind == AppFile && context->options.silent) {
    result = ExpandNewAppFile(context->paths, b, fileName);
  }
  if (result == kUseService) {
    result = InstallThroughService(context->paths, b, fileName, kind);
  }
  return result;
}
