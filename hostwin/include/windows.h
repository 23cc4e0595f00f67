// hostwin's <windows.h>: the part of Win32 that the stub calls, implemented over a simulated
// machine for headless Linux runs. Kernel, registry and version services are in hostwin/kernel.h,
// hostwin/reg.h and hostwin/ver.h; windows, dialogs, messages and painting in hostwin/user.h and
// hostwin/gdi.h.
#pragma once
#include <hostwin/wintypes.h>
#include <hostwin/kernel.h>
#include <hostwin/reg.h>
#include <hostwin/ver.h>
#include <hostwin/user.h>
#include <hostwin/gdi.h>
