#include "core/message.h"

#include "core/context.h"
#include "core/text.h"
#include "res/resource.h"

namespace {

// The answer that an unattended run gives in place of a box: the one that goes no further past
// a failure (Abort, No), else OK.
int SilentAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

}  // namespace

int ShowMessage(HWND owner, const char* text, UINT type) {
  InstallContext* context = g_context;
  context->Log(text);
  if (context->options.silent) return SilentAnswer(type);
  const char* caption = context->LoadText(IDS_CAPTION);
  return MessageBoxA(owner, text, caption, type);
}

int ShowTextMessage(HWND owner, UINT id, UINT type) {
  // The entries shown as they stand hold no "%": formatted with nothing, each stays as it is.
  return ShowFormatted(owner, id, "", type);
}

int ShowFailure(HWND owner, UINT id) { return ShowTextMessage(owner, id, MB_OK | MB_ICONSTOP); }

int ShowFormatted(HWND owner, UINT id, const char* value, UINT type) {
  // On the stack, so that even "Out of memory." can be said when the heap has no room.
  char message[kTextSize];
  g_context->FormatString(message, id, value);
  return ShowMessage(owner, message, type);
}

void CenterOnScreen(HWND window) {
  RECT desktop = {0, 0, 0, 0};
  RECT own = {0, 0, 0, 0};
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetWindowRect(window, &own);
  LONG width = own.right - own.left;
  LONG height = own.bottom - own.top;
  MoveWindow(window, (desktop.right - width) / 2, (desktop.bottom - height) / 2, width, height,
             FALSE);
}
