// hostwin's <shlobj.h>: COM, shell folders and the shell-link object.
#pragma once
#include <windows.h>
#include <hostwin/com.h>
