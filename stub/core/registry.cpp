/*
 * Opens or creates keys with write access, enough for the two setters but not for reading values
 * back. The caller closes the key.
 */
#include "core/registry.h"

#include "core/text.h"

namespace registry {

HKEY CreateKey(HKEY root, const char* name) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(root, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

void SetString(HKEY key, const char* name, const char* value) {
  // REG_SZ data counts its terminator: "abc" is written as 4 bytes.
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)text::Length(value) + 1);
}

void SetNumber(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

}  // namespace registry
