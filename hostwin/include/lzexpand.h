// hostwin's LZ expander (lz32.dll): LZOpenFileA for reading, LZCopy into a file handle, LZClose.
// Same names, prototypes and constant values as Win32; also reachable through LoadLibraryA of
// lz32.dll in the system folder and GetProcAddress.
#pragma once
#include <hostwin/kernel.h>

#define OFS_MAXPATHNAME 128
typedef struct _OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *LPOFSTRUCT, *POFSTRUCT;

#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_DENY_WRITE 0x0020

#define LZERROR_BADINHANDLE (-1)
#define LZERROR_BADOUTHANDLE (-2)
#define LZERROR_READ (-3)
#define LZERROR_WRITE (-4)
#define LZERROR_GLOBALLOC (-5)
#define LZERROR_GLOBLOCK (-6)
#define LZERROR_BADVALUE (-7)
#define LZERROR_UNKNOWNALG (-8)

// Opens a file for reading, as SZDD expands it (or as it is, when it is not compressed): a
// handle of 0x400 and up, or LZERROR_BADINHANDLE when it cannot be read. Only OF_READ opens.
INT WINAPI LZOpenFileA(LPSTR name, LPOFSTRUCT opened, WORD mode);
// Writes the rest of source's expanded bytes to the file handle dest (a HANDLE as an INT):
// the count written, or an LZERROR_ value.
LONG WINAPI LZCopy(INT source, INT dest);
// Closes a handle of LZOpenFileA, or a file handle as CloseHandle.
void WINAPI LZClose(INT handle);
