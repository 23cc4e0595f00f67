// Dialogs from templates: creation in dialog units, the modal loop, the dialog manager's
// default procedure and keyboard handling.
#include <algorithm>
#include <cstring>

#include "ui/ui_state.h"

namespace hostwin {
namespace ui {
namespace {

// Creates dialogs from parsed templates, runs them modally and supplies the dialog manager's
// default message and key handling. DialogBoxParamA loads a template, CreateFromTemplate makes the
// hidden window with its controls, and RunModal pumps messages until EndDialog marks the window as
// ended. Keys pass through IsDialogMessageA, which turns Enter and Escape into WM_COMMAND and Tab
// into a focus move. A run that reaches window creation has a DialogRecord in the shared state,
// addressed by index because nested dialogs append to the same list. Program code run by a message
// can destroy the dialog, so its Window pointer is looked up again afterwards.
constexpr size_t kMaxDepth = 64;

// Computes a * b / c in 64 bits and rounds halves away from zero; c must be positive. For 13, 9, 8
// the product 117 gives (117 + 4) / 8 = 15, and -117 gives -15.
int MulDivRound(int a, int b, int c) {
  long long p = (long long)a * b;
  long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
  return (int)q;
}

// Translates the class atoms a template may hold into class names. An unlisted atom gives nullptr,
// which CreateFromTemplate treats as a control that could not be created.
const char* AtomClass(WORD atom) {
  switch (atom) {
    case 0x80: return "button";
    case 0x81: return "edit";
    case 0x82: return "static";
    case 0x83: return "listbox";
    case 0x84: return "scrollbar";
    case 0x85: return "combobox";
    default: return nullptr;
  }
}

// Asks the control itself instead of comparing class names, so a custom control that answers with
// a push-button code counts too.
bool PushButton(HWND h) {
  LRESULT code = Send(h, WM_GETDLGCODE, 0, 0);
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// Looks at direct children only, in child order, and gives NULL when none is a visible, enabled
// tab stop.
HWND FirstTabStop(const Window& dlg) {
  for (HWND c : dlg.children) {
    Window* w = W(c);
    if (w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED))
      return c;
  }
  return NULL;
}

// Creates the dialog and its controls and handles WM_INITDIALOG; the window stays hidden.
HWND CreateFromTemplate(const DlgTemplate& t, int templateId, HWND owner, DLGPROC proc,
                        LPARAM param, HINSTANCE inst, bool* disabledOwner) {
  State& s = S();
  // Base units in pixels: a horizontal dialog unit is a quarter of bx, a vertical one an eighth of
  // by. A font scales them from 6 by 13 at 8 points, so 9 points give 7 by 15.
  int bx = 8, by = 16;
  if (t.hasFont) {
    // A size outside 1 to 72 is treated as 8 points, which keeps the units from becoming zero or
    // negative.
    int pt = (t.pointSize <= 0 || t.pointSize > 72) ? 8 : t.pointSize;
    bx = MulDivRound(6, pt, 8);
    by = MulDivRound(13, pt, 8);
  }
  // The window is made hidden so that WM_INITDIALOG can fill it first; RunModal reads the
  // untouched t.style to decide whether to show it.
  DWORD style = t.style & ~(DWORD)WS_VISIBLE;
  DWORD exStyle = t.exStyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  // The template gives the size of the client area. With units of 7 by 15, 100 by 50 becomes 175
  // by 94 pixels.
  int cw = MulDivRound(t.cx, bx, 4), ch = MulDivRound(t.cy, by, 8);
  int x = MulDivRound(t.x, bx, 4), y = MulDivRound(t.y, by, 8);
  // Non-client size from a probe of the same styles.
  Window probe;
  probe.style = style;
  probe.exStyle = exStyle;
  probe.rect = {0, 0, 1000, 1000};
  RECT pc = ClientRectOf(probe);
  // What the 1000-pixel probe loses to its frame is added to the client size, giving the outer
  // size that window creation expects.
  int ncw = 1000 - pc.right, nch = 1000 - pc.bottom;
  int ww = cw + ncw, wh = ch + nch;
  HWND ownerTop = owner ? TopLevelOf(owner) : NULL;
  if (ownerTop == s.desktop) ownerTop = NULL;
  // Centring replaces the template's position. Otherwise the position counts from the owner's
  // client origin, unless the style asks for screen coordinates or the dialog is a child.
  if (style & DS_CENTER) {
    x = (s.screenW - ww) / 2;
    y = (s.screenH - wh) / 2;
  } else if (ownerTop != NULL && !(style & DS_ABSALIGN) && !(style & WS_CHILD)) {
    POINT o = ClientOrigin(*W(ownerTop));
    x += o.x;
    y += o.y;
  }

  // The record is added before the window exists, so a dialog that cannot be created still leaves
  // an entry.
  DialogRecord rec;
  rec.templateId = templateId;
  rec.owner = ownerTop;
  rec.ownerClass = ClassOf(ownerTop);
  rec.modal = true;
  rec.templateCaption = t.title;
  rec.style = t.style;
  rec.exStyle = t.exStyle;
  rec.fontFace = t.face;
  rec.fontPointSize = t.pointSize;
  rec.openedAt = (DWORD)s.now;
  s.dialogs.push_back(rec);
  int recIndex = (int)s.dialogs.size() - 1;
  Log("dialog " + std::to_string(templateId) + " opened");

  std::string cls = t.className.empty() ? std::string("#32770") : t.className;
  HWND parent = (style & WS_CHILD) ? owner : ownerTop;
  // The callback sets the dialog fields during creation, because DefDlgProcA and EndDialog treat a
  // window without isDialog as an ordinary one.
  HWND dlg = CreateWindowCore(exStyle, cls.c_str(), t.title.c_str(), style, x, y, ww, wh, parent,
                              NULL, inst, nullptr, [&](Window& w) {
                                w.isDialog = true;
                                w.dialogRecord = recIndex;
                                w.baseX = bx;
                                w.baseY = by;
                                w.templateId = templateId;
                              });
  if (dlg == NULL) {
    s.dialogs[recIndex].closed = true;
    s.dialogs[recIndex].result = -1;
    return NULL;
  }
  s.dialogs[recIndex].window = dlg;
  // A modal dialog's owner is disabled before the dialog procedure hears of anything.
  if (ownerTop != NULL && IsWindowEnabled(ownerTop)) {
    // The flag is raised only when this call did the disabling, so an owner that was already
    // disabled stays so after the dialog closes.
    EnableWindow(ownerTop, FALSE);
    if (disabledOwner) *disabledOwner = true;
  }
  if (W(dlg) == nullptr) return NULL;
  Window* d = W(dlg);
  // The controls get the stock GUI font whatever face the template names; the template's font
  // affects only the units and the record.
  d->font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  for (const DlgItem& it : t.items) {
    const char* ccls = it.classIsAtom ? AtomClass(it.atom) : it.className.c_str();
    std::string title = it.titleIsOrdinal ? std::string() : it.title;
    HWND c = NULL;
    if (ccls != nullptr) {
      // Ids are cut to 16 bits. The creation data pointer refers into the template, which
      // DialogBoxParamA keeps alive for the whole modal run.
      c = CreateWindowCore(it.exStyle | WS_EX_NOPARENTNOTIFY, ccls, title.c_str(),
                           it.style | WS_CHILD, MulDivRound(it.x, bx, 4),
                           MulDivRound(it.y, by, 8), MulDivRound(it.cx, bx, 4),
                           MulDivRound(it.cy, by, 8), dlg, (HMENU)(uintptr_t)(WORD)it.id, inst,
                           it.creationData.empty() ? nullptr : (LPVOID)it.creationData.data(),
                           nullptr);
    }
    // A control's creation messages can run program code, so the dialog may be gone already.
    if (W(dlg) == nullptr) return NULL;
    // One failed control fails the whole dialog, unless DS_NOFAILCREATE is set; then the control
    // is skipped and gets no ControlRecord.
    if (c == NULL && !(t.style & DS_NOFAILCREATE)) {
      AddError(UiErrorKind::BadResources,
               "dialog " + std::to_string(templateId) + ": control " + std::to_string(it.id) +
                   " of an unknown class");
      DestroyWindow(dlg);
      s.dialogs[recIndex].closed = true;
      s.dialogs[recIndex].result = -1;
      return NULL;
    }
    if (c != NULL) {
      Window* cw2 = W(c);
      if (cw2) cw2->font = W(dlg)->font;
      ControlRecord cr;
      // The id is kept as an unsigned 16-bit value for matching in SnapshotDialog; an id of -1 is
      // stored as 65535.
      cr.id = (int)(WORD)it.id;
      cr.className = ClassOf(c);
      cr.style = it.style | WS_CHILD;
      cr.exStyle = it.exStyle;
      if (cw2) cr.rect = cw2->rect;
      s.dialogs[recIndex].controls.push_back(cr);
    }
  }
  d = W(dlg);
  if (d == nullptr) return NULL;
  // The procedure is attached only once the controls exist, so it can use them from its first
  // message on. Until then DefDlgProcA applies its defaults.
  d->dlgProc = proc;
  if (t.hasFont) Send(dlg, WM_SETFONT, (WPARAM)d->font, 0);
  d = W(dlg);
  if (d == nullptr) return NULL;
  HWND first = FirstTabStop(*d);
  LRESULT r = Send(dlg, WM_INITDIALOG, (WPARAM)first, param);
  d = W(dlg);
  if (d == nullptr) return NULL;
  // A zero answer means the procedure has chosen the focus itself, so it is left alone.
  if (r != 0) {
    // The focus goes to the first tab stop as it is now.
    HWND target = FirstTabStop(*d);
    if (target != NULL) SetFocus(target);
  }
  return W(dlg) ? dlg : NULL;
}

// Returns the value given to EndDialog, or -1 when the dialog cannot be run or the run stops
// before it has ended.
INT_PTR RunModal(const DlgTemplate& t, int templateId, HWND owner, DLGPROC proc, LPARAM param,
                 HINSTANCE inst) {
  State& s = S();
  if (s.stopped) return -1;
  // Message boxes push frames on the same list, so the limit covers both kinds of nesting. It
  // bounds the native stack, since each modal loop runs inside the one before.
  if (s.frames.size() >= kMaxDepth) {
    AddError(UiErrorKind::TooDeep, "dialog " + std::to_string(templateId));
    return -1;
  }
  HWND ownerTop = owner ? TopLevelOf(owner) : NULL;
  if (ownerTop == s.desktop) ownerTop = NULL;
  bool disabledOwner = false;
  // Taken before creation, because handling WM_INITDIALOG usually moves the focus.
  HWND savedFocus = GetFocus();
  HWND dlg = CreateFromTemplate(t, templateId, owner, proc, param, inst, &disabledOwner);
  if (dlg == NULL) {
    if (disabledOwner && W(ownerTop) != nullptr) EnableWindow(ownerTop, TRUE);
    return -1;
  }
  Frame f;
  f.kind = Frame::Dialog;
  f.dialog = dlg;
  f.openedAt = s.now;
  // The frame lives on this stack, so its pointer has to leave the list before the function
  // returns.
  s.frames.push_back(&f);
  Window* d = W(dlg);
  // A dialog ended during WM_INITDIALOG is never shown, and the loop below leaves at once.
  if (d != nullptr && !d->ended && (t.style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOWNORMAL);
  while (!s.stopped) {
    d = W(dlg);
    if (d == nullptr || d->ended) break;
    MSG m;
    // With outer false a pending quit is not taken here; it waits for the program's own
    // GetMessageA.
    Pump p = NextMessage(&m, NULL, 0, 0, false);
    if (p == Pump::Stopped) break;
    if (p != Pump::Got) continue;
    if (!IsDialogMessageA(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  // The frame is searched for instead of popped, as a reset inside the loop may already have
  // emptied the list.
  auto mine = std::find(s.frames.begin(), s.frames.end(), &f);
  if (mine != s.frames.end()) s.frames.erase(mine);
  d = W(dlg);
  INT_PTR result;
  int rec = -1;
  if (d != nullptr) {
    rec = d->dialogRecord;
    result = d->ended ? d->result : -1;
    // The final texts must be copied while the window and its controls still exist.
    SnapshotDialog(*d);
  } else {
    result = -1;
    // The window is gone, so the newest record with its handle supplies the result that EndDialog
    // left there.
    for (size_t i = s.dialogs.size(); i > 0; --i)
      if (s.dialogs[i - 1].window == dlg) {
        rec = (int)i - 1;
        result = s.dialogs[i - 1].result;
        break;
      }
  }
  // The owner is enabled before the dialog is destroyed and the focus restored, so neither step
  // meets a disabled owner.
  if (disabledOwner && W(ownerTop) != nullptr) EnableWindow(ownerTop, TRUE);
  if (W(dlg) != nullptr) DestroyWindow(dlg);
  // Activation goes back to the owner, and with it the focus it had.
  if (savedFocus != NULL && W(savedFocus) != nullptr) SetFocus(savedFocus);
  if (rec >= 0) {
    s.dialogs[rec].result = result;
    s.dialogs[rec].closed = true;
    s.dialogs[rec].closedAt = (DWORD)s.now;
  }
  Log("dialog " + std::to_string(templateId) + " returned " + std::to_string((long long)result));
  return result;
}

// Sets id to the ordinal, or to -1 for a template with a string name. A foreign instance fails
// without an error entry, while an absent or malformed template adds one.
bool LoadTemplate(HINSTANCE inst, LPCSTR name, DlgTemplate& t, int& id) {
  id = (name != nullptr && IS_INTRESOURCE(name)) ? (int)(WORD)(uintptr_t)name : -1;
  if (inst != NULL && (uintptr_t)inst != kInstance) return false;
  const Resource* r = FindRes(5, name);
  if (r == nullptr) {
    AddError(UiErrorKind::BadResources, "dialog template " + std::to_string(id) + " not found");
    return false;
  }
  if (!ParseDialogTemplate(r->data, t)) {
    AddError(UiErrorKind::BadResources, "dialog template " + std::to_string(id) + " is malformed");
    return false;
  }
  return true;
}

}  // namespace

// Copies the present caption, control texts and styles into the record. The first child with a
// matching 16-bit id supplies the values; a control that no longer exists keeps what was recorded
// before.
void SnapshotDialog(Window& w) {
  State& s = S();
  if (w.dialogRecord < 0 || (size_t)w.dialogRecord >= s.dialogs.size()) return;
  DialogRecord& d = s.dialogs[w.dialogRecord];
  d.caption = w.text;
  for (ControlRecord& c : d.controls) {
    for (HWND h : w.children) {
      Window* cw = W(h);
      if (cw && (int)(WORD)cw->id == c.id) {
        c.text = cw->text;
        c.style = cw->style;
        break;
      }
    }
  }
}

// Picks the focused push button, else the dialog's default id, else IDOK. If no control has that
// id, WM_COMMAND is still sent with a zero lParam; a disabled control blocks it.
void DialogEnter(HWND dlg) {
  int id = IDOK;
  HWND f = GetFocus();
  if (f != NULL && IsChild(dlg, f) && PushButton(f)) {
    id = GetDlgCtrlID(f);
  } else {
    LRESULT r = Send(dlg, DM_GETDEFID, 0, 0);
    if (HIWORD(r) == DC_HASDEFID) id = LOWORD(r);
  }
  HWND c = GetDlgItem(dlg, id);
  if (c != NULL && !IsWindowEnabled(c)) {
    MessageBeep(0);
    return;
  }
  Send(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)c);
}

// A dialog with no Cancel control still receives the IDCANCEL command; only a disabled one
// suppresses it.
void DialogEscape(HWND dlg) {
  HWND c = GetDlgItem(dlg, IDCANCEL);
  if (c != NULL && !IsWindowEnabled(c)) {
    MessageBeep(0);
    return;
  }
  Send(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)c);
}

}  // namespace ui
}  // namespace hostwin

using namespace hostwin;
using namespace hostwin::ui;

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  State& s = S();
  if (s.stopped || lpTemplateName == nullptr) return -1;
  int id = IS_INTRESOURCE(lpTemplateName) ? (int)(WORD)(uintptr_t)lpTemplateName : -1;
  // Ids listed here fail before the template is even looked up, so no record or error results.
  for (int f : s.failDialogs)
    if (f == id) return -1;
  DlgTemplate t;
  if (!LoadTemplate(hInstance, lpTemplateName, t, id)) return -1;
  return RunModal(t, id, hWndParent, lpDialogFunc, dwInitParam, hInstance);
}

// Only marks the dialog and hides it; RunModal sees the mark on its next pass and destroys the
// window. The result is stored in the record too, so it survives if the window is destroyed first.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  Window* w = W(hDlg);
  if (w == nullptr || !w->isDialog) return FALSE;
  w->ended = true;
  w->result = nResult;
  if (w->dialogRecord >= 0) S().dialogs[w->dialogRecord].result = nResult;
  ShowWindow(hDlg, SW_HIDE);
  return TRUE;
}

// The dialog procedure sees the message first, and the defaults below apply only when it returns
// zero.
LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window* w = W(hDlg);
  if (w == nullptr) return 0;
  if (!w->isDialog) return DefWindowProcA(hDlg, Msg, wParam, lParam);
  INT_PTR r = 0;
  if (w->dlgProc != nullptr) {
    r = w->dlgProc(hDlg, Msg, wParam, lParam);
    w = W(hDlg);
    if (w == nullptr) return r;
  }
  if (r != 0) {
    // For these messages the procedure's return value is itself the answer, such as a brush
    // handle, so it is passed through unchanged.
    switch (Msg) {
      case WM_INITDIALOG:
      case WM_CTLCOLORMSGBOX:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSCROLLBAR:
      case WM_CTLCOLORSTATIC:
        return r;
      default:
        return 0;  // the handled message's DWL_MSGRESULT, which no call sets
    }
  }
  switch (Msg) {
    case WM_INITDIALOG:
      return 0;
    case WM_CLOSE:
      // Closing is posted as a Cancel command, so the dialog's own handler decides whether to call
      // EndDialog.
      PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   (LPARAM)GetDlgItem(hDlg, IDCANCEL));
      return 0;
    case DM_GETDEFID:
      for (HWND c : w->children) {
        Window* cw = W(c);
        // Button types are values within BS_TYPEMASK, not separate flags, so the style is masked
        // before the comparison.
        if (cw && cw->className == "button" && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          return MAKELRESULT((WORD)cw->id, DC_HASDEFID);
      }
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_GETDLGCODE:
      return 0;
    default:
      return DefWindowProcA(hDlg, Msg, wParam, lParam);
  }
}

// TRUE means the message has been fully handled, dispatching included, so the caller must not
// dispatch it again.
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
  if (lpMsg == nullptr || W(hDlg) == nullptr) return FALSE;
  if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
  if (lpMsg->message == WM_KEYDOWN) {
    // The target control is asked first, so one that wants all keys receives Enter, Escape and Tab
    // as ordinary input.
    LRESULT code = Send(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam, (LPARAM)lpMsg);
    if (!(code & DLGC_WANTALLKEYS)) {
      switch (lpMsg->wParam) {
        case VK_RETURN:
          DialogEnter(hDlg);
          return TRUE;
        case VK_ESCAPE:
          DialogEscape(hDlg);
          return TRUE;
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          Window* d = W(hDlg);
          if (d == nullptr) return TRUE;
          std::vector<HWND> stops;
          for (HWND c : d->children) {
            Window* cw = W(c);
            if (cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) &&
                !(cw->style & WS_DISABLED))
              stops.push_back(c);
          }
          if (stops.empty()) return TRUE;
          // Stays 0 when the focus is on no tab stop. With three stops and the focus on the last,
          // (2 + 1) % 3 wraps to the first.
          size_t next = 0;
          for (size_t i = 0; i < stops.size(); ++i)
            if (stops[i] == GetFocus()) next = (i + 1) % stops.size();
          SetFocus(stops[next]);
          return TRUE;
        }
        default:
          break;
      }
    }
  }
  TranslateMessage(lpMsg);
  DispatchMessageA(lpMsg);
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  Window* d = W(hDlg);
  if (d == nullptr) return NULL;
  for (HWND c : d->children) {
    Window* w = W(c);
    // Only the low 16 bits count, so -1 finds a control stored with id 65535.
    if (w && (WORD)w->id == (WORD)nIDDlgItem) return c;
  }
  return NULL;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
  Window* w = W(hWnd);
  // A window without a parent has no control id and yields 0.
  return (w != nullptr && w->parent != NULL) ? (int)w->id : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (c == NULL) return FALSE;
  return SetWindowTextA(c, lpString);
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  if (lpString == nullptr || cchMax <= 0) return 0;
  // Terminated at once, so a missing control leaves an empty string.
  lpString[0] = 0;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (c == NULL) return 0;
  return (UINT)GetWindowTextA(c, lpString, cchMax);
}
