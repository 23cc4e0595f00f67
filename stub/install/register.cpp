// Registration of the uninstaller: the program itself in the Windows folder, the entry in the
// system's list of installed programs, and the first entries of the uninstall log (logPath,
// laid out as format/uninstall_log.h says): the script's "RegFile" list and "ForceRm".
#include <format/members.h>
#include <format/registry.h>
#include <format/uninstall_log.h>

#include "core/context.h"
#include "core/registry.h"
#include "core/text.h"
#include "install/copy_dialog.h"
#include "install/file_installer.h"
#include "res/resource.h"

namespace {

// Entries of the script's "RegFile" list beyond this many are not copied into the log; a count
// that large can only come from a damaged script.
const UINT kMaxRegFileEntries = 4096;

// Sets the string value name to the script's [Gen] key scriptKey, when that is not empty.
void SetScriptValue(HKEY key, InstallContext* context, const char* scriptKey, const char* name) {
  const char* value = context->ReadGenString(scriptKey);
  if (value[0] != 0) registry::SetString(key, name, value);
}

// The entry's values that the script's optional [Gen] keys give, and those that tell the list
// of installed programs where the application is and what it offers.
void SetDescriptionValues(HKEY key, InstallContext* context) {
  char iconPath[kPathSize];
  const char* folder = context->paths.targetDir;
  registry::SetString(key, format::kInstallLocationValue, folder);
  SetScriptValue(key, context, format::kScriptVersionKey, format::kDisplayVersionValue);
  SetScriptValue(key, context, format::kScriptPublisherKey, format::kPublisherValue);
  // The icon is one of the application's files, so a name that points elsewhere is passed over.
  const char* icon = context->ReadGenString(format::kScriptIconKey);
  if (text::IsPlainName(icon) && text::CopyPath(iconPath, folder, icon)) {
    registry::SetString(key, format::kDisplayIconValue, iconPath);
  }
  registry::SetNumber(key, format::kNoModifyValue, 1);
  registry::SetNumber(key, format::kNoRepairValue, 1);
}

// Sets the entry's command, "<Windows folder>\<uninstaller>" "<log>", and its quiet command,
// the same followed by a blank and the uninstaller's silent option, each when it fits a text
// buffer (kTextSize); neither without the Windows folder.
void SetUninstallCommands(HKEY key, const char* uninstaller, const char* logPath) {
  char windowsDir[kPathSize];
  if (!GetWindowsFolder(windowsDir)) return;
  // The parts are at most 259, 399 and 259 characters long: the whole always fits here.
  char quiet[1024];
  const char* separator = text::EndsWithBackslash(windowsDir) ? "" : "\\";
  int quietLength = wsprintfA(quiet, format::kQuietUninstallCommandFormat, windowsDir, separator, uninstaller,
                              logPath, format::kUninstallerSilentOption);
  int length = quietLength - (int)sizeof format::kUninstallerSilentOption;
  if (length >= kTextSize) return;
  quiet[length] = 0;
  registry::SetString(key, format::kUninstallStringValue, quiet);
  quiet[length] = ' ';
  if (quietLength < kTextSize) registry::SetString(key, format::kQuietUninstallStringValue, quiet);
}

// Makes the uninstall entry of the installed uninstaller; false when there is none. The entry
// is one key below the list of installed programs, and its command names a file in the Windows
// folder, or there is none.
bool MakeUninstallEntry(InstallContext* context, const char* uninstaller) {
  char work[kTextSize];
  HKEY key;
  if (!context->NamesUninstallEntry() ||
      !format::UninstallEntryKey(work, kTextSize, context->ReadGenString(format::kScriptAppNameKey),
                                 text::AnsiLeadByte()) ||
      (key = registry::CreateKey(HKEY_LOCAL_MACHINE, work)) == nullptr) {
    return false;
  }
  registry::SetString(key, format::kDisplayNameValue, context->ReadGenString("Disp"));
  SetUninstallCommands(key, uninstaller, context->paths.logPath);
  SetDescriptionValues(key, context);
  RegCloseKey(key);
  return true;
}

// The uninstall log's first entries: the script's "RegFile" list and "ForceRm".
void StartUninstallLog(InstallContext* context) {
  UINT count = context->ReadScriptInt(format::kScriptRegFileSection, format::kScriptCountKey);
  if (count > kMaxRegFileEntries) count = kMaxRegFileEntries;
  char number[16];
  for (UINT k = 0; k < count; ++k) {
    text::FormatNumber(number, sizeof number, (long)k);
    context->WriteLog(format::kLogRegistrySection, number,
                      context->ReadScriptString(format::kScriptRegFileSection, number));
  }
  context->WriteLogNumber(format::kLogRegistrySection, format::kLogCountKey, (long)count);
  const char* forceRm = context->ReadGenString(format::kScriptForceRmKey);
  if (forceRm[0] != 0) context->WriteLog(format::kLogGenSection, format::kLogForceRmKey, forceRm);
}

}  // namespace

void CopyDialogState::RegisterUninstaller() {
  InstallContext* context = g_context;
  char uninstaller[kTextSize];
  text::CopyText(uninstaller, context->ReadGenString(format::kScriptUninstallKey));
  if (uninstaller[0] != 0 && HasMemberLeft()) {
    context->LogText(IDS_UPDATING_REGISTRY);
    // Out of memory, nothing is done until the uninstaller is in place: the phase is tried
    // again at the next tick.
    if (InstallFile(context, memberIndex, uninstaller, WindowsFile) == IDS_OUT_OF_MEMORY) return;
    ++memberIndex;
    entryMade = MakeUninstallEntry(context, uninstaller);
    if (entryMade) StartUninstallLog(context);
  }
  NextPhase();
}

void CopyDialogState::RecordInstalledSize() {
  if (!entryMade) return;
  char work[kTextSize];
  HKEY key;  // set when the key opens, and read only then
  if (format::UninstallEntryKey(work, kTextSize, g_context->ReadGenString(format::kScriptAppNameKey),
                                text::AnsiLeadByte()) &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, work, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    unsigned long long kib = (installedBytes + 1023) >> 10;
    registry::SetNumber(key, format::kEstimatedSizeValue,
                        kib > 0xFFFFFFFFull ? 0xFFFFFFFFul : (DWORD)kib);
    RegCloseKey(key);
  }
}
