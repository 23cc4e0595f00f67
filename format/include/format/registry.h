// The registry keys that the installer writes and the uninstaller removes.
#pragma once

#include "names.h"

namespace format {

// Under HKEY_LOCAL_MACHINE: the list of installed programs. An application's entry is the
// subkey named by its AppName (UninstallEntryKey).
constexpr char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The values of an application's uninstall entry. Each string is stored with its terminator
// counted; the DWORDs as REG_DWORD.
constexpr char kDisplayNameValue[] = "DisplayName";          // [Gen] Disp
constexpr char kUninstallStringValue[] = "UninstallString";  // "<uninstaller>" "<log>"
// The same command followed by a blank and kUninstallerSilentOption: removes with no question.
constexpr char kQuietUninstallStringValue[] = "QuietUninstallString";
constexpr char kInstallLocationValue[] = "InstallLocation";  // the destination folder
constexpr char kDisplayVersionValue[] = "DisplayVersion";    // [Gen] Version, when given
constexpr char kPublisherValue[] = "Publisher";              // [Gen] Publisher, when given
constexpr char kDisplayIconValue[] = "DisplayIcon";          // the installed [Gen] Icon file
constexpr char kEstimatedSizeValue[] = "EstimatedSize";      // KiB of the application's files
constexpr char kNoModifyValue[] = "NoModify";                // 1: there is no modify
constexpr char kNoRepairValue[] = "NoRepair";                // 1: there is no repair

// The uninstaller's option for an unattended removal.
constexpr char kUninstallerSilentOption[] = "/S";

// The quiet uninstall command, as a format for wsprintfA and printf: the Windows folder, "\\"
// when the folder does not end in one (else ""), the uninstaller's file name, the uninstall
// log's path, and kUninstallerSilentOption, the two paths in double quotes. The uninstall
// command is the same without the blank and the option at its end. A pointer to the literal,
// so that a call with it compiles as with the literal in its place.
constexpr const char* kQuietUninstallCommandFormat = "\"%s%s%s\" \"%s\" %s";

// The setup script's [Gen] keys that only the uninstall entry reads, each optional: the
// version shown (printable text), the publisher, and the [File] entry whose installed path is
// the entry's icon.
constexpr char kScriptVersionKey[] = "Version";
constexpr char kScriptPublisherKey[] = "Publisher";
constexpr char kScriptIconKey[] = "Icon";

// Under HKEY_CURRENT_USER: the key that remembers an application's folder, "%s" standing for
// its AppName, and the value that holds the folder.
constexpr char kOptionsKeyPattern[] = "Software\\Tarnwick\\%s\\Options";
constexpr char kRememberedFolderValue[] = "appdir";

// out = the application's uninstall entry, kUninstallRoot "\" appName, in size (above 0)
// characters with the terminator. False when appName is not a plain name (IsPlainName, in the
// code page whose lead bytes isLeadByte tells), so that the entry is always one key below the
// list and never the list itself or a key elsewhere, or when the path does not fit; out is then
// empty or cut, and terminated.
template <class LeadByte = SingleByteCodePage>
bool UninstallEntryKey(char* out, int size, const char* appName, LeadByte isLeadByte = LeadByte()) {
  int n = 0;
  out[0] = 0;
  if (!IsPlainName(appName, isLeadByte)) return false;
  const char* pieces[3] = {kUninstallRoot, "\\", appName};
  for (const char* p : pieces) {
    for (; *p != 0; ++p) {
      if (n + 1 >= size) {
        out[n] = 0;
        return false;
      }
      out[n++] = *p;
    }
  }
  out[n] = 0;
  return true;
}

}  // namespace format
