// Identifiers of the stub's resources: string table entries, dialog templates and their
// controls, the icon. Shared by the resource script and the sources.
#pragma once

// String table. Every text that the user sees in a box, a dialog or the window is one of these.
#define IDS_CAPTION              2   // caption of every message box
#define IDS_FONT_FACE            3
#define IDS_CONFIRM_ABORT        4
#define IDS_DIR_EMPTY            5
#define IDS_DEST_EXPLAIN         6   // %s = application name
#define IDS_OLD_COMCTL           7
#define IDS_OPEN_SELF_FAILED     8
#define IDS_EXTRACTING           9
#define IDS_NOTICE               10
#define IDS_MEMBER_COPY_FAILED   11  // %s = member file path
#define IDS_TITLE                12  // %s = application name
#define IDS_CANNOT_READ_DEST     13
#define IDS_CANNOT_COPY_FILE     14  // %s = file name; a reason follows
#define IDS_COPY_FAILED          15
#define IDS_DESKTOP_LINK_FAILED  16
#define IDS_PROGRAMS_LINK_FAILED 17
#define IDS_SUCCESS              18
#define IDS_COPYING              20  // %s = file name
#define IDS_UPDATING_REGISTRY    21
#define IDS_FILE_IN_USE          23
#define IDS_DIFF_LANG            24
#define IDS_DIFF_CODEPAGE        25
#define IDS_WRITE_PROTECTED      26
#define IDS_CANNOT_READ_SRC      27
#define IDS_ACCESS_VIOLATION     28
#define IDS_SHARING_VIOLATION    29
#define IDS_OUT_OF_MEMORY        30
#define IDS_TIMER_FAILED         31
#define IDS_PACKAGE_DAMAGED      32
#define IDS_OUT_OF_SPACE         33
#define IDS_CANNOT_CREATE        34
#define IDS_CANNOT_RENAME_TEMP   35
#define IDS_CANNOT_LOAD_LZ       36
#define IDS_CANNOT_DELETE_OLD    37
#define IDS_CANNOT_RENAME        38
#define IDS_DIR_TOO_LONG         39
#define IDS_NAME_TOO_LONG        40
#define IDS_NAME_NOT_PLAIN       41
#define IDS_USAGE                42  // the options, for /? and an unknown option
#define IDS_BAD_OPTION           43  // %s = the option
#define IDS_LOG_FAILED           44  // %s = the log file
#define IDS_LOG_DESTINATION      45  // %s = the destination folder; log lines from here on
#define IDS_LOG_INSTALLED        46  // %s = file name
#define IDS_LOG_SHARED_PASSED    47  // %s = file name; a reason follows
// The log's two lines that are written as they stand, with nothing to format, are the constants
// kLogShortcuts and kLogCancelled (core/context.h): a fourth block of the table for two lines
// that no box shows would cost more than their text.

// Dialog templates and their controls.
#define IDD_PROGRESS             101  // extraction and copy dialogs
#define IDD_DESTINATION          102
#define IDC_STATUS               1001 // template 101: the one line of text
#define IDC_FOLDER               1001 // template 102: the folder field
#define IDC_EXPLANATION          1004 // template 102: the read-only explanation

#define IDI_STUB                 130
