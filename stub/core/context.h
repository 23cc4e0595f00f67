// The install context: the one object that every part of the installer reads.
//
// Exactly one exists per run. WinMain creates it before anything else, publishes it through
// g_context and destroys it after the message loop; every window and dialog reaches it through
// that pointer. It owns the five path buffers, the shared text buffer and the run's private
// temporary folder.
#pragma once
#include <windows.h>

#include <format/exit_codes.h>

#include "core/text.h"

// The five path buffers of the context, allocated together as one block.
struct ContextPaths {
  char* appName;     // "AppName" of the setup script; empty until the script is expanded
  char* tempDir;     // the run's own temporary folder, ending in a backslash
  char* targetDir;   // the executable's own path, then the accepted destination folder
  char* logPath;     // the uninstall log; empty when the script names no uninstaller
  char* scriptPath;  // the expanded setup script, tempDir followed by "0"
};

// What the command line asks for (ReadCommandLine, core/command_line.h).
struct RunOptions {
  bool silent;                  // /S: no window, no dialog, no message box
  bool help;                    // /?
  bool hasDestination;          // /D= was given
  char destination[kTextSize];  // its folder as given, cut to fit
  char logFile[kTextSize];      // /LOG='s file, cut to fit; empty when not given
  char unknown[kTextSize];      // the first option not understood, cut to fit; empty when none
};

class InstallContext {
 public:
  // Allocates the buffers, records the executable's path in targetDir and creates the run's
  // private temporary folder. IsUsable() tells whether the allocations succeeded.
  explicit InstallContext(HINSTANCE instance);
  // Frees the buffers. The temporary folder must have been removed already (RemoveTempFolder).
  ~InstallContext();

  bool IsUsable() const { return pathBlock != nullptr; }  // which holds the paths and textBuffer
  // True when tempDir names a folder that this run created and may fill.
  bool HasTempFolder() const { return ownsTempFolder; }

  // String-table entry id in textBuffer; the empty text when there is none. The buffer is
  // shared: the next LoadText or ReadScriptString overwrites the result.
  const char* LoadText(UINT id);
  // Value of section/key of the setup script in textBuffer (cut to 399 characters), or the
  // default when absent. Same sharing rule as LoadText.
  const char* ReadScriptString(const char* section, const char* key, const char* fallback = "");
  // dst (kTextSize) = string-table entry id with its "%s" replaced by value, which must not be
  // textBuffer (text::FormatText). Overwrites textBuffer.
  bool FormatString(char* dst, UINT id, const char* value);
  // ReadScriptString of the script's [Gen] section.
  const char* ReadGenString(const char* key);
  // Value of section/key of the setup script as an unsigned number; 0 when absent.
  UINT ReadScriptInt(const char* section, const char* key);

  // True when the script names the uninstaller and the application by plain names
  // (text::IsPlainName): only then is the uninstaller registered and the uninstall log kept, so
  // that neither lands outside its folder or key. Overwrites textBuffer.
  bool NamesUninstallEntry();

  // Writes section/key = value into the uninstall log; does nothing when there is no log. The
  // write is complete when the call returns.
  void WriteLog(const char* section, const char* key, const char* value);
  void WriteLogNumber(const char* section, const char* key, long value);
  // From here on, WriteLog adds each key of section as one line at the end of the log (the
  // section's header before the first) through a handle kept open, where the INI calls would
  // read and write the whole file each time. The file ends up as they would leave it, provided
  // that no key of the section is written twice (a value with blanks at an end keeps them, which
  // the calls may trim; it reads back the same). Only for a section that the log does not have
  // yet: false when it has one or the log cannot be opened, and the INI calls go on. The first
  // WriteLog of another section ends the appending.
  bool AppendLogSection(const char* section);

  // Opens options.logFile for appending; false when it cannot be opened. Without /LOG= there is
  // nothing to open, which succeeds.
  bool OpenRunLog();
  // Appends text (a line end for each "\n") and a line end to the run's log; nothing without one.
  void Log(const char* text);
  // Logs string id (through textBuffer, when there is a log).
  void LogText(UINT id);
  // Logs string id with its "%s" replaced by value, which must not be textBuffer.
  void LogFormat(UINT id, const char* value);
  void CloseRunLog();

  // Records that the user ended the run before anything failed.
  void Cancel();

  // Deletes the file that the script's "RegFile" key names in the temporary folder, then the
  // member files "0" to memberCount-1, in that order (the script is member 0, so its key is read
  // first). Failures are ignored; without a temporary folder of its own it deletes nothing.
  void DeleteMemberFiles();

  // Deletes the member files (DeleteMemberFiles) and every other file left in the run's own
  // temporary folder, makes the user's temporary folder current and removes the run's folder;
  // safe to call more than once.
  void RemoveTempFolder();

  LONG memberCount;    // members in the payload; 0 until a valid trailer has been read
  HINSTANCE instance;
  HWND mainWindow;
  ContextPaths paths;
  char* textBuffer;    // kTextSize characters
  // The process's exit code: kExitFailed until the run is known to have ended otherwise.
  format::ExitCode outcome;

 private:
  bool CreateTempFolder();
  void DeleteTempFile(char* path, int baseLength, const char* name);

  bool ownsTempFolder;
  HANDLE runLog;
  HANDLE logAppend;            // the uninstall log while AppendLogSection lasts
  const char* appendSection;   // its section
  char appendHeader[32];       // what goes before the section's first line; empty after it
  char* pathBlock;     // the storage of the five path buffers and textBuffer

 public:
  // Last, after the small fields, so that each of those lies within a byte's displacement of
  // the record's start (an instruction that names one is 3 bytes shorter than past it).
  RunOptions options;
};

// The run log's two lines that have nothing to format, written as they stand. Every text that
// a box, a dialog or the window shows, and each log line that takes a value, is a string-table
// entry.
const char kLogShortcuts[] = "Creating shortcuts...";
const char kLogCancelled[] = "Installation cancelled by the user.";

// buffer (size characters) = string-table entry id, the empty text when there is none.
const char* LoadResourceText(HINSTANCE instance, UINT id, char* buffer, int size);

// The context of the running installation; null outside WinMain.
extern InstallContext* g_context;
