// The uninstall log: an INI file named AppName + kLogExtension in the destination folder, which
// the installer writes as it goes and the uninstaller reads. Its sections and keys:
//   [RegFile]  AppName; the current user's registry keys to remove as 0..Num-1, and Num
//   [Gen]      ForceRm, a file pattern in the log's folder, when the setup script gives one
//   [File]     0..Num-1, every application file; Num once all have been handled
//   [ShortCut] 0..Num-1, every shortcut name without its kShortcutExtension, numbered densely;
//              Num when there is any
// A list without Num was left unfinished: its entries run from 0 to the first one missing.
#pragma once

namespace format {

constexpr char kLogExtension[] = ".ini";

constexpr char kLogRegistrySection[] = "RegFile";
constexpr char kLogAppNameKey[] = "AppName";
constexpr char kLogGenSection[] = "Gen";
constexpr char kLogForceRmKey[] = "ForceRm";
constexpr char kLogFileSection[] = "File";
constexpr char kLogShortcutSection[] = "ShortCut";
constexpr char kLogCountKey[] = "Num";  // the entry count of each list section

// A ShortCut entry's link file, on the desktop and in the Programs folder, is its name with this.
constexpr char kShortcutExtension[] = ".lnk";

}  // namespace format
