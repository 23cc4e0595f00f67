// The setup script: payload member 0, an INI text that says what to install.
//
// Sections read: "Gen" (AppName, DefDir, Uninstall, Disp, ForceRm, RegFile), the lists "Sys",
// "File" and "RegFile" (key "Num" and entries "0".."Num-1") and "ShortCut" (keyed by the index
// of its "File" entry). Members follow the order in which the installation consumes them:
// 0 the script, 1 the uninstaller when "Uninstall" is set, then one per "Sys" entry, then one
// per "File" entry.
#pragma once

// Name under which the compressed script is expanded before it takes the member's own name.
extern const char kScriptScratchName[];
