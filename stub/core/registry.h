// The few registry operations that the installer makes, each in one place.
#pragma once
#include <windows.h>

namespace registry {

// Opens or creates subkey name under root for writing; null when it cannot.
HKEY CreateKey(HKEY root, const char* name);

// Sets a string value with its terminator counted.
void SetString(HKEY key, const char* name, const char* value);
void SetNumber(HKEY key, const char* name, DWORD value);

}  // namespace registry
