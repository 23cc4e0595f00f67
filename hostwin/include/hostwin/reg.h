// hostwin registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (the machine's current user) of the
// simulated machine, kept in its host folder so that a later run in the same machine sees them.
// Same names, prototypes and constant values as Win32 (ANSI functions).
#pragma once
#include <hostwin/kernel.h>

typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001

#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE 0x00020019
#define KEY_ALL_ACCESS 0x000F003F

// Opens an existing key; ERROR_FILE_NOT_FOUND when it is missing. An empty or NULL lpSubKey
// opens hKey itself again. Access rights are enforced on the handle.
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult);
// Opens or creates every missing level; lpdwDisposition (when given) tells which.
LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition);
// Stores exactly cbData bytes with the type given (NULL or "" names the default value).
LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData);
// Gives the stored bytes and their length; a short buffer gives ERROR_MORE_DATA with the size
// needed in *lpcbData and the buffer untouched. lpData NULL asks for type and size only.
LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData);
LONG WINAPI RegCloseKey(HKEY hKey);
// The name of subkey dwIndex in the order of names without regard to letter case;
// ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA (buffer untouched) when the name and its
// terminator do not fit in cchName, ERROR_ACCESS_DENIED without KEY_ENUMERATE_SUB_KEYS.
LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some); an empty lpSubKey
// deletes hKey's own key. Names split at backslashes that are not trail bytes of a double-byte
// character, everywhere in the registry. As in Wine, a path that starts with a backslash gives
// ERROR_BAD_PATHNAME (open, create, delete); doubled and closing backslashes are passed over.
LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
