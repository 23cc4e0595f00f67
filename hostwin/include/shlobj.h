// hostwin's <shlobj.h>: COM, shell folders and the shell-link object.
#pragma once
#include <windows.h>
#if __has_include(<hostwin/com.h>)
#include <hostwin/com.h>
#endif
