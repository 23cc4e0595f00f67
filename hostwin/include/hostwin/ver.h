// hostwin version service: finding and installing files (expanding SZDD-compressed sources) and
// reading fixed version information. Same names, prototypes and constant values as Win32
// (ANSI functions); also reachable through LoadLibraryA of version.dll and GetProcAddress.
#pragma once
#include <hostwin/kernel.h>

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VOS__WINDOWS32 0x00000004L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L

// VerFindFileA uFlags and results.
#define VFFF_ISSHAREDFILE 0x0001
#define VFF_CURNEDEST 0x0001
#define VFF_FILEINUSE 0x0002
#define VFF_BUFFTOOSMALL 0x0004

// VerInstallFileA uFlags and results.
#define VIFF_FORCEINSTALL 0x0001
#define VIFF_DONTDELETEOLD 0x0002

#define VIF_TEMPFILE 0x00000001L
#define VIF_MISMATCH 0x00000002L
#define VIF_SRCOLD 0x00000004L
#define VIF_DIFFLANG 0x00000008L
#define VIF_DIFFCODEPG 0x00000010L
#define VIF_DIFFTYPE 0x00000020L
#define VIF_WRITEPROT 0x00000040L
#define VIF_FILEINUSE 0x00000080L
#define VIF_OUTOFSPACE 0x00000100L
#define VIF_ACCESSVIOLATION 0x00000200L
#define VIF_SHARINGVIOLATION 0x00000400L
#define VIF_CANNOTCREATE 0x00000800L
#define VIF_CANNOTDELETE 0x00001000L
#define VIF_CANNOTRENAME 0x00002000L
#define VIF_CANNOTDELETECUR 0x00004000L
#define VIF_OUTOFMEMORY 0x00008000L
#define VIF_CANNOTREADSRC 0x00010000L
#define VIF_CANNOTREADDST 0x00020000L
#define VIF_BUFFTOOSMALL 0x00040000L
#define VIF_CANNOTLOADLZ32 0x00080000L
#define VIF_CANNOTLOADCABINET 0x00100000L

// szDestDir: the system folder for VFFF_ISSHAREDFILE, else szAppDir as given. szCurDir: the
// folder holding an existing copy (shared: system folder, then szWinDir; otherwise szAppDir), or
// "" when there is none. VFF_CURNEDEST when the two differ (also when there is no copy, as in
// Wine); VFF_FILEINUSE only when injected (Wine reports none for a copy held open);
// VFF_BUFFTOOSMALL when a result does not fit, which is then cut. The length variables get the characters plus one.
DWORD WINAPI VerFindFileA(DWORD uFlags, LPCSTR szFileName, LPCSTR szWinDir, LPCSTR szAppDir,
                          LPSTR szCurDir, PUINT puCurDirLen, LPSTR szDestDir, PUINT puDestDirLen);
// Installs szSrcDir\szSrcFileName as szDestDir\szDestFileName, expanding an SZDD source. As
// Wine's service: a read-only destination gives VIF_WRITEPROT and one held open without
// FILE_SHARE_DELETE VIF_SHARINGVIOLATION|VIF_CANNOTDELETE, with nothing written; one held open
// with it is deleted and gives VIF_CANNOTRENAME.
// The new file is first written under a temporary name in szDestDir; when the call stops there
// (VIF_TEMPFILE) that bare name is returned in szTmpFile and the file is left for the caller:
// without VIFF_FORCEINSTALL an existing copy with a newer version gives
// VIF_TEMPFILE|VIF_MISMATCH|VIF_SRCOLD. A name that does not fit szTmpFile gives
// VIF_BUFFTOOSMALL, the copy removed. A missing, unreadable or corrupt source gives
// VIF_CANNOTREADSRC, a missing or blocked destination VIF_CANNOTCREATE. Without
// VIFF_DONTDELETEOLD a copy of szDestFileName in another szCurDir is deleted.
DWORD WINAPI VerInstallFileA(DWORD uFlags, LPCSTR szSrcFileName, LPCSTR szDestFileName,
                             LPCSTR szSrcDir, LPCSTR szDestDir, LPCSTR szCurDir, LPSTR szTmpFile,
                             PUINT puTmpFileLen);

// Version information: the VS_FIXEDFILEINFO found in a file's bytes (a real version resource, or
// hostwin::VersionedFileBytes); a bare name is looked for in the program's folder, the current
// directory, the system and the Windows folder. "ComCtl32.dll" gives the version set with
// hostwin::SetComCtl32Version, or none. Size 0 when there is none.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Only the root block "\" (the VS_FIXEDFILEINFO) is answered.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
