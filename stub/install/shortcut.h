// Shell links to installed files.
#pragma once
#include <windows.h>

// Saves "<special folder>\<name>.lnk" pointing at target. S_OK when the link file was written;
// otherwise the failure of the first step that failed (never S_OK).
HRESULT CreateShortcut(const char* target, int folder, const char* name);
