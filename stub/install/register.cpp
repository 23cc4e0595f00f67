// Registration of the uninstaller: the program itself in the Windows folder, the entry in the
// system's list of installed programs, and the first entries of the uninstall log (logPath,
// laid out as format/uninstall_log.h says): the script's "RegFile" list and "ForceRm".
#include <format/members.h>
#include <format/registry.h>
#include <format/uninstall_log.h>

#include "core/context.h"
#include "core/memory.h"
#include "core/text.h"
#include "install/copy_dialog.h"
#include "install/file_installer.h"
#include "res/resource.h"

namespace {

// Entries of the script's "RegFile" list beyond this many are not copied into the log; a count
// that large can only come from a damaged script.
const UINT kMaxRegFileEntries = 4096;

// Sets a string value with its terminator counted.
void SetStringValue(HKEY key, const char* name, const char* value) {
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)text::Length(value) + 1);
}

void SetNumberValue(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

// The entry's values that the script's optional [Gen] keys give, and those that tell the list
// of installed programs where the application is and what it offers. work is kTextSize.
void SetDescriptionValues(HKEY key, InstallContext* context, char* work) {
  const char* folder = context->paths.targetDir;
  SetStringValue(key, format::kInstallLocationValue, folder);
  text::Copy(work, kTextSize,
             context->ReadScriptString(format::kScriptGenSection, format::kScriptVersionKey));
  if (work[0] != 0) SetStringValue(key, format::kDisplayVersionValue, work);
  text::Copy(work, kTextSize,
             context->ReadScriptString(format::kScriptGenSection, format::kScriptPublisherKey));
  if (work[0] != 0) SetStringValue(key, format::kPublisherValue, work);
  // The icon is one of the application's files, so a name that points elsewhere is passed over.
  const char* icon = context->ReadScriptString(format::kScriptGenSection, format::kScriptIconKey);
  if (text::IsPlainName(icon) && text::Copy(work, kPathSize, folder) &&
      text::Append(work, kPathSize, icon)) {
    SetStringValue(key, format::kDisplayIconValue, work);
  }
  SetNumberValue(key, format::kNoModifyValue, 1);
  SetNumberValue(key, format::kNoRepairValue, 1);
}

// command = "<Windows folder>\<uninstaller>" "<log>"; false when it does not fit.
bool BuildUninstallCommand(char* command, const char* uninstaller, const char* logPath) {
  char windowsDir[kPathSize];
  UINT n = GetWindowsDirectoryA(windowsDir, kPathSize);
  if (n == 0 || n >= (UINT)kPathSize) return false;
  windowsDir[n] = 0;
  return text::Copy(command, kTextSize, "\"") && text::Append(command, kTextSize, windowsDir) &&
         (text::EndsWithBackslash(windowsDir) || text::Append(command, kTextSize, "\\")) &&
         text::Append(command, kTextSize, uninstaller) &&
         text::Append(command, kTextSize, "\" \"") && text::Append(command, kTextSize, logPath) &&
         text::Append(command, kTextSize, "\"");
}

}  // namespace

void CopyDialogState::RegisterUninstaller() {
  InstallContext* context = g_context;
  char* uninstaller = heap::NewArray<char>(kTextSize);
  char* work = heap::NewArray<char>(kTextSize);
  if (uninstaller == nullptr || work == nullptr) {
    heap::Free(uninstaller);
    heap::Free(work);
    return;  // the phase is tried again at the next tick
  }
  text::Copy(uninstaller, kTextSize,
             context->ReadScriptString(format::kScriptGenSection, format::kScriptUninstallKey));
  if (uninstaller[0] != 0 && HasMemberLeft()) {
    context->LogText(IDS_UPDATING_REGISTRY);
    if (InstallFile(context, memberIndex, uninstaller, WindowsFile) == IDS_OUT_OF_MEMORY) {
      heap::Free(uninstaller);
      heap::Free(work);
      return;  // as above: nothing is done until the uninstaller is in place
    }
    ++memberIndex;

    // The entry is one key below the list of installed programs, and its command names a file
    // in the Windows folder, or there is none.
    HKEY key = nullptr;
    bool registered = false;
    if (context->NamesUninstallEntry() &&
        format::UninstallEntryKey(work, kTextSize, context->ReadScriptString("Gen", "AppName"),
                                  text::AnsiLeadByte())) {
      DWORD disposition = 0;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, work, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_WRITE, nullptr, &key, &disposition) == ERROR_SUCCESS) {
        text::Copy(work, kTextSize, context->ReadScriptString("Gen", "Disp"));
        SetStringValue(key, format::kDisplayNameValue, work);
        if (BuildUninstallCommand(work, uninstaller, context->paths.logPath)) {
          SetStringValue(key, format::kUninstallStringValue, work);
          if (text::Append(work, kTextSize, " ") &&
              text::Append(work, kTextSize, format::kUninstallerSilentOption)) {
            SetStringValue(key, format::kQuietUninstallStringValue, work);
          }
        }
        SetDescriptionValues(key, context, work);
        RegCloseKey(key);
        registered = true;
      }
    }
    entryMade = registered;
    if (registered) {
      UINT count = context->ReadScriptInt("RegFile", format::kScriptCountKey);
      if (count > kMaxRegFileEntries) count = kMaxRegFileEntries;
      char number[16];
      for (UINT k = 0; k < count; ++k) {
        text::FormatNumber(number, sizeof number, (long)k);
        text::Copy(work, kTextSize, context->ReadScriptString("RegFile", number));
        context->WriteLog(format::kLogRegistrySection, number, work);
      }
      context->WriteLogNumber(format::kLogRegistrySection, format::kLogCountKey, (long)count);
      text::Copy(work, kTextSize, context->ReadScriptString("Gen", "ForceRm"));
      if (work[0] != 0) context->WriteLog(format::kLogGenSection, format::kLogForceRmKey, work);
    }
  }
  heap::Free(uninstaller);
  heap::Free(work);
  NextPhase();
}

void CopyDialogState::RecordInstalledSize() {
  if (!entryMade) return;
  char* work = heap::NewArray<char>(kTextSize);
  HKEY key = nullptr;
  if (work != nullptr &&
      format::UninstallEntryKey(work, kTextSize, g_context->ReadScriptString("Gen", "AppName"),
                                text::AnsiLeadByte()) &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, work, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    unsigned long long kib = (installedBytes + 1023) >> 10;
    SetNumberValue(key, format::kEstimatedSizeValue, kib > 0xFFFFFFFFull ? 0xFFFFFFFFul : (DWORD)kib);
    RegCloseKey(key);
  }
  heap::Free(work);
}
