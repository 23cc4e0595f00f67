// The setup script: payload member 0, an INI text that says what to install.
//
// Sections read: "Gen" (AppName, DefDir, Uninstall, Disp, ForceRm, RegFile), the lists "Sys",
// "File" and "RegFile" (key "Num" and entries "0".."Num-1") and "ShortCut" (keyed by the index
// of its "File" entry). Members follow the order of format/members.h, in which the
// installation consumes them.
#pragma once

#include "core/context.h"

// Name under which the compressed script is expanded before it takes the member's own name.
extern const char kScriptScratchName[];

// Expands member 0 into the setup script under tempDir\0 and points the context's scriptPath at
// it. Returns 0, or the string-table id of the reason why there is no script: the package is
// damaged (no members, member 0 is not a whole SZDD member of its declared length, or it declares
// more than format::kScriptMemberLimit), or the
// expansion failed.
UINT ExpandSetupScript(InstallContext* context);
