// Shell links to installed files.
#pragma once
#include <windows.h>

#include "core/context.h"

// Saves "<special folder>\<name>.lnk" pointing at target. S_OK when the link file was written;
// otherwise the failure of the first step that failed (never S_OK).
HRESULT CreateShortcut(const char* target, int folder, const char* name);

// Makes a desktop and a Programs link to every "File" entry that the script's "ShortCut" section
// names, recording each name in the uninstall log, and goes on after a failure. Returns 0, or
// the string-table id of the last link that failed (string 30 when memory ran out). A shortcut
// name, or a "File" entry that is neither empty nor a plain name (text::IsPlainName), fails as a
// link that cannot be made; such a shortcut name is not recorded.
int CreateScriptShortcuts(InstallContext* context);
