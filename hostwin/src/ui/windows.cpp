// Classes, windows, their geometry and text, the default window procedure and the built-in
// control classes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/ui_state.h"

namespace hostwin {
namespace ui {
namespace {

// Runs the Win32 class, window, focus and rectangle calls against an in-memory window table held
// in one State object. A class must be registered before CreateWindowCore can make a window from
// it; the new window then gets its messages through Send, which calls the window's procedure
// directly, and what the procedures here don't handle goes to DefWindowProcA. A sent message may
// run program code that destroys windows, so callers look the handle up again with W() before they
// touch the Window afterwards. Geometry is stored relative to the parent and turned into screen
// coordinates on demand. Creation, showing, text changes and destruction are also copied into
// records in State.
constexpr int kCaption = 19;   // SM_CYCAPTION
constexpr int kDlgFrame = 3;   // SM_CXDLGFRAME
constexpr int kSizeFrame = 4;  // SM_CXFRAME

// Frame width on each side, where the first match wins. A thick frame gives 4 even with a client
// edge, a dialog frame gives 3, and otherwise a border and a client edge add up to 1 + 2 = 3.
int FrameOf(DWORD style, DWORD exStyle) {
  if (style & WS_THICKFRAME) return kSizeFrame;
  if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) return kDlgFrame;
  int f = (style & WS_BORDER) ? 1 : 0;
  if (exStyle & WS_EX_CLIENTEDGE) f += 2;
  return f;
}
// WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set. A test for nonzero
// would give a caption to a window that has only a border.
int CaptionOf(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0; }

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Reports a control event to the parent and returns after the parent has handled it. The handler
// may destroy the control, so callers must look the window up again before using it. The id is cut
// to its low 16 bits because it shares wParam with the code.
void Notify(Window& w, WORD code) {
  if (w.parent == NULL) return;
  Send(w.parent, WM_COMMAND, MAKEWPARAM((WORD)w.id, code), (LPARAM)w.handle);
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = W(h);
  if (w == nullptr) return 0;
  DWORD type = w->style & BS_TYPEMASK;
  switch (msg) {
    case WM_GETDLGCODE:
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case BM_CLICK:
      if (!(w->style & WS_DISABLED)) Notify(*w, BN_CLICKED);
      return 0;
    case BM_SETSTYLE:
      // The low 16 bits hold the button's own style and the high ones the general window style,
      // which must survive. With style 0x50010000 and wp 1 the result is 0x50010001.
      w->style = (w->style & ~0xFFFFu) | (wp & 0xFFFF);
      UpdateRecord(*w);
      return 0;
    case BM_GETCHECK:
      return w->check;
    case BM_SETCHECK:
      w->check = (int)wp;
      return 0;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = W(h);
  if (w == nullptr) return 0;
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (w->style & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      // The text is stored first, so a parent that reads it while handling the notifications gets
      // the new text. Either notification may destroy the edit, hence the lookup before each one.
      // Multiline edits send neither.
      LRESULT r = DefWindowProcA(h, msg, wp, lp);
      Window* again = W(h);
      if (again != nullptr && !(again->style & ES_MULTILINE)) {
        Notify(*again, EN_UPDATE);
        if ((again = W(h)) != nullptr) Notify(*again, EN_CHANGE);
      }
      return r;
    }
    case EM_LIMITTEXT:
      // Zero means the largest limit, and greater values are cut to that same number so that the
      // result fits an int. WM_SETTEXT does not apply the limit.
      w->limitText = wp == 0 ? 0x7FFFFFFE : (int)std::min<WPARAM>(wp, 0x7FFFFFFE);
      return 0;
    case EM_SETREADONLY:
      if (wp) w->style |= ES_READONLY;
      else w->style &= ~(DWORD)ES_READONLY;
      UpdateRecord(*w);
      return TRUE;
    case EM_GETSEL:
    case EM_SETSEL:
      return 0;
    case WM_SETFOCUS:
      Notify(*w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Notify(*w, EN_KILLFOCUS);
      return 0;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_GETDLGCODE) return DLGC_STATIC;
  return DefWindowProcA(h, msg, wp, lp);
}

// The system flag set here lets RegisterClassA replace the class and makes UnregisterClassA refuse
// to remove it.
void AddSystemClass(const char* name, WNDPROC proc, HBRUSH brush) {
  WndClass c;
  c.name = name;
  c.system = true;
  c.wc.lpfnWndProc = proc;
  c.wc.hbrBackground = brush;
  c.atom = S().nextAtom++;
  S().classes.push_back(c);
}

// Sends WM_SIZE with the client size, then WM_MOVE with the client origin. The origin is worked
// out after WM_SIZE returns, so it includes any move made by that handler, and nothing is sent if
// the handler destroyed the window.
void SendPosChanges(Window& w, bool moved, bool sized) {
  HWND h = w.handle;
  if (sized) {
    RECT c = ClientRectOf(w);
    WPARAM kind = w.maximized ? SIZE_MAXIMIZED : (w.minimized ? SIZE_MINIMIZED : SIZE_RESTORED);
    Send(h, WM_SIZE, kind, MAKELPARAM(c.right, c.bottom));
  }
  Window* again = W(h);
  if (moved && again != nullptr) {
    POINT o = ClientOrigin(*again);
    // A child reports its place relative to the parent's client area. With the parent's client
    // origin at (103, 122) and the child's at (113, 142), WM_MOVE carries (10, 20).
    if (again->parent != NULL) {
      Window* p = W(again->parent);
      if (p != nullptr) {
        POINT po = ClientOrigin(*p);
        o.x -= po.x;
        o.y -= po.y;
      }
    }
    Send(h, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
  }
}

// Places the window; invalidates what it uncovers and, unless noRedraw, itself.
void Place(Window& w, const RECT& r, bool noRedraw) {
  // The old screen rectangle has to be taken before w.rect changes, as it is the area handed to
  // Expose.
  RECT old = ScreenRect(w);
  bool moved = r.left != w.rect.left || r.top != w.rect.top;
  bool sized = (r.right - r.left) != (w.rect.right - w.rect.left) ||
               (r.bottom - r.top) != (w.rect.bottom - w.rect.top);
  // An unchanged rectangle ends here, so the window gets no messages and no repaint.
  if (!moved && !sized) return;
  w.rect = r;
  UpdateRecord(w);
  if (Visible(w)) {
    if (w.parent == NULL) Expose(old, w.handle);
    if (!noRedraw && !w.builtinControl) InvalidateRect(w.handle, NULL, TRUE);
  }
  SendPosChanges(w, moved, sized);
}

// Adds a text set on a dialog or one of its controls to the dialog's record.
void NoteText(const Window& w) {
  State& s = S();
  TextSet t;
  t.time = (DWORD)s.now;
  t.text = w.text;
  // A dialog's own text goes to its captions. For other windows only the direct parent is checked,
  // so text in deeper descendants is not recorded.
  if (w.isDialog && w.dialogRecord >= 0 && (size_t)w.dialogRecord < s.dialogs.size()) {
    s.dialogs[w.dialogRecord].captions.push_back(t);
    return;
  }
  Window* p = W(w.parent);
  if (p == nullptr || !p->isDialog || p->dialogRecord < 0) return;
  // Ids are compared by their low 16 bits, so a control created with id -1 is looked up as 65535.
  // If several controls share an id, the first in the list gets the text.
  for (ControlRecord& c : s.dialogs[p->dialogRecord].controls)
    if (c.id == (int)(WORD)w.id) {
      c.texts.push_back(t);
      return;
    }
}

// First pass of destruction: sends WM_DESTROY to the parent before its children and collects the
// handles in that order for DestroyWindow's second pass. The destroying mark is set before the
// message, so a handler that calls DestroyWindow on the same window does not start again.
void DestroyTree(HWND h, std::vector<HWND>& order) {
  Window* w = W(h);
  if (w == nullptr || w->destroying) return;
  w->destroying = true;
  order.push_back(h);
  Send(h, WM_DESTROY, 0, 0);
  Window* again = W(h);
  if (again == nullptr) return;
  // Works on a copy because the handlers of the children may change the parent's list during the
  // loop.
  std::vector<HWND> kids = again->children;
  for (HWND c : kids) DestroyTree(c, order);
}

}  // namespace

State& S() {
  // Never destroyed: window procedures of tests may still run during static destruction.
  static State* s = new State();
  static bool initialised = false;
  if (!initialised) {
    initialised = true;  // before ResetRuntime, which comes back here
    ResetRuntime();
  }
  return *s;
}

// Handles are spaced 4 apart, so index 5 becomes kWindowBase + 20. W() does the reverse and must
// change together with this.
HWND HandleOf(size_t index) { return (HWND)(kWindowBase + 4 * index); }

// Gives nullptr for a null, misaligned, out-of-range or destroyed handle. A window that is still
// being destroyed is found until DestroyWindow sets its destroyed mark. Table entries own their
// Window by pointer, so the result stays valid when the table grows.
Window* W(HWND h) {
  uintptr_t v = (uintptr_t)h;
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller
  // values.
  if (v < kWindowBase || (v - kWindowBase) % 4 != 0) return nullptr;
  size_t i = (v - kWindowBase) / 4;
  State& s = S();
  if (i >= s.windows.size() || !s.windows[i] || s.windows[i]->destroyed) return nullptr;
  return s.windows[i].get();
}

// Compares without regard to case for A to Z only, independent of the locale, so "Button" equals
// "BUTTON".
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (char)(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Accepts a name or an atom passed in place of the pointer, as Win32 allows. The result points
// into the class vector, so adding or removing a class may invalidate it.
WndClass* FindClass(LPCSTR name) {
  if (name == nullptr) return nullptr;
  for (WndClass& c : S().classes) {
    if (IS_INTRESOURCE(name)) {
      if (c.atom == (ATOM)(uintptr_t)name) return &c;
    } else if (SameName(c.name, name)) {
      return &c;
    }
  }
  return nullptr;
}

// Drops the program's classes too and restarts the atoms, so the four built-in classes get 0xC000
// to 0xC003 in this order.
void InitClasses() {
  S().classes.clear();
  S().nextAtom = 0xC000;
  AddSystemClass("button", ButtonProc, NULL);
  AddSystemClass("edit", EditProc, NULL);
  AddSystemClass("static", StaticProc, NULL);
  AddSystemClass("#32770", DefDlgProcA, (HBRUSH)(COLOR_BTNFACE + 1));
}

// Returns the tables, clock, queue and records to their starting state. The screen size,
// runShowCmd and the lists of forced failures are not assigned here, so settings made before a
// reset are not cleared by these lines.
void ResetRuntime() {
  State& s = S();
  s.windows.clear();
  s.windows.push_back(nullptr);  // handle numbers start at 1
  s.queue.clear();
  s.quitPending = false;
  s.quitCode = 0;
  s.timers.clear();
  s.timerSeq = 0;
  s.nextThreadTimer = 0x7FF0;
  s.now = 0;
  s.sinceClockMoved = 0;
  s.frames.clear();
  s.stopped = false;
  s.sendDepth = 0;
  s.focus = NULL;
  s.openPaints.clear();
  s.icons.clear();
  s.boxes.clear();
  s.dialogs.clear();
  s.created.clear();
  s.classRecords.clear();
  s.timerCalls.clear();
  s.ticks.clear();
  s.posts.clear();
  s.paints.clear();
  s.actions.clear();
  s.errors.clear();
  s.timeline.clear();
  InitClasses();
  InitGdi();
  // The desktop must be the second entry: its handle is fixed as HandleOf(1), and the loops that
  // skip it start at index 2.
  auto desk = std::make_unique<Window>();
  desk->handle = HandleOf(1);
  desk->className = "#32769";
  desk->proc = DefWindowProcA;
  desk->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
  desk->rect = {0, 0, s.screenW, s.screenH};
  s.windows.push_back(std::move(desk));
  s.desktop = HandleOf(1);
}

void Log(const std::string& line) { S().timeline.push_back({(DWORD)S().now, line}); }

std::string HexText(uintptr_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%lX", (unsigned long)v);
  return b;
}

void AddError(UiErrorKind kind, const std::string& detail) {
  // Indexed by the value of UiErrorKind, so the names must keep the order and number of its
  // members.
  static const char* const kNames[] = {"UnscriptedBox", "Stuck",  "TimeLimit",
                                       "Runaway",       "ActionFailed", "PaintNotValidated",
                                       "TooDeep",       "BadResources"};
  Log(std::string("error ") + kNames[(int)kind] + ": " + detail);
  UiError e;
  e.kind = kind;
  e.time = (DWORD)S().now;
  e.detail = detail;
  S().errors.push_back(e);
}

// Only the call that first stops the run records an error; later ones would merely report what
// follows from it.
void Stop(UiErrorKind kind, const std::string& detail) {
  if (!S().stopped) AddError(kind, detail);
  S().stopped = true;
}

// Calls ClientOrigin on the parent, which calls back here, and so climbs to the top-level window
// while adding each offset. If the parent no longer resolves, the stored rectangle comes back
// unshifted.
RECT ScreenRect(const Window& w) {
  RECT r = w.rect;
  if (w.parent != NULL) {
    Window* p = W(w.parent);
    if (p != nullptr) {
      POINT o = ClientOrigin(*p);
      OffsetRect(&r, o.x, o.y);
    }
  }
  return r;
}

// A window at (100, 50) with a sizing frame and a caption has its client origin at (100 + 4, 50 +
// 4 + 19) = (104, 73).
POINT ClientOrigin(const Window& w) {
  RECT r = ScreenRect(w);
  int f = FrameOf(w.style, w.exStyle);
  POINT p = {r.left + f, r.top + f + CaptionOf(w.style)};
  if (w.handle == S().desktop) p = {0, 0};
  return p;
}

// The frame counts twice and the caption once, so an outer size of 200 by 100 with a sizing frame
// and a caption leaves 192 by 73. Windows smaller than their frame get 0, not a negative size.
RECT ClientRectOf(const Window& w) {
  if (w.handle == S().desktop) return {0, 0, S().screenW, S().screenH};
  int f = FrameOf(w.style, w.exStyle);
  LONG cw = (w.rect.right - w.rect.left) - 2 * f;
  LONG ch = (w.rect.bottom - w.rect.top) - 2 * f - CaptionOf(w.style);
  return {0, 0, cw < 0 ? 0 : cw, ch < 0 ? 0 : ch};
}

// True only if the window and all its ancestors have WS_VISIBLE. A parent that no longer resolves
// makes the window invisible.
bool Visible(const Window& w) {
  const Window* p = &w;
  while (p != nullptr) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (p->parent == NULL) return true;
    p = W(p->parent);
  }
  return false;
}

// Climbs only while the window has WS_CHILD, so a popup or overlapped window is its own top level.
// An invalid handle gives NULL.
HWND TopLevelOf(HWND h) {
  Window* w = W(h);
  while (w != nullptr && w->parent != NULL && (w->style & WS_CHILD)) {
    Window* p = W(w->parent);
    if (p == nullptr) break;
    w = p;
  }
  return w ? w->handle : NULL;
}

// Copies the live state into the creation record and does nothing for a window without one. Code
// that changes the text, style or rectangle calls this afterwards to keep the two in step.
void UpdateRecord(Window& w) {
  if (w.record < 0 || (size_t)w.record >= S().created.size()) return;
  WindowRecord& r = S().created[w.record];
  r.title = w.text;
  r.rect = ScreenRect(w);
  r.clientRect = ClientRectOf(w);
  r.visible = (w.style & WS_VISIBLE) != 0;
  r.maximized = w.maximized;
}

std::string TitleOf(HWND h) {
  Window* w = W(h);
  return w ? w->text : std::string();
}

// No stacking order is consulted: each visible top-level window whose client area meets the
// rectangle is invalidated, except the given one.
void Expose(const RECT& screenRect, HWND except) {
  State& s = S();
  for (size_t i = 2; i < s.windows.size(); ++i) {
    Window* w = s.windows[i].get();
    if (w == nullptr || w->destroyed || w->destroying || w->handle == except) continue;
    if (w->parent != NULL || !(w->style & WS_VISIBLE)) continue;
    POINT o = ClientOrigin(*w);
    RECT c = ClientRectOf(*w);
    OffsetRect(&c, o.x, o.y);
    RECT hit;
    if (!IntersectRect(&hit, &c, &screenRect)) continue;
    // The overlap was found in screen coordinates but InvalidateRect takes client ones. With the
    // client origin at (104, 73), a hit starting at (120, 80) becomes (16, 7).
    OffsetRect(&hit, -o.x, -o.y);
    InvalidateRect(w->handle, &hit, TRUE);
  }
}

// Calls the window's procedure and returns its result, or 0 if the handle is dead or has no
// procedure. Callers that treat 0 as failure, such as creation with WM_NCCREATE, therefore also
// fail for a dead window.
LRESULT Send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = W(h);
  if (w == nullptr || w->proc == nullptr) return 0;
  State& s = S();
  // Ends endless recursion between handlers before it exhausts the real stack. The message is
  // dropped and the run is marked as stopped.
  if (s.sendDepth > 400) {
    Stop(UiErrorKind::Runaway, "messages sent within each other more than 400 deep");
    return 0;
  }
  ++s.sendDepth;
  WNDPROC proc = w->proc;
  LRESULT r = proc(h, msg, wp, lp);
  --s.sendDepth;
  return r;
}

// Creates the window in a fixed order: checks, fields, setup, table entry, record, WM_NCCREATE,
// WM_CREATE, WM_SIZE and WM_MOVE, then showing. A failed check returns NULL before anything is
// added to the table.
HWND CreateWindowCore(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                      int cw, int ch, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param,
                      const std::function<void(Window&)>& setup) {
  State& s = S();
  WndClass* cls = FindClass(className);
  if (cls == nullptr) return NULL;
  for (const std::string& f : s.failCreate)
    if (SameName(f, cls->name)) return NULL;
  bool child = (style & WS_CHILD) != 0;
  Window* pw = parent ? W(parent) : nullptr;
  if (parent != NULL && pw == nullptr) return NULL;
  if (child && pw == nullptr) return NULL;

  auto win = std::make_unique<Window>();
  Window& w = *win;
  w.handle = HandleOf(s.windows.size());
  w.className = cls->name;
  w.proc = cls->wc.lpfnWndProc;
  w.classBrush = cls->wc.hbrBackground;
  w.classStyle = cls->wc.style;
  // The dialog class is built in but does not count as a control, so dialogs are still invalidated
  // when placed or shown.
  w.builtinControl = cls->system && cls->name != "#32770";
  // Visibility is held back so that the ShowWindow call at the end sees a change from hidden to
  // shown and sends WM_SHOWWINDOW. The record and CREATESTRUCT keep the requested style.
  w.style = style & ~(DWORD)WS_VISIBLE;
  w.exStyle = exStyle;
  w.instance = inst;
  if (child) {
    w.parent = parent;
    // For a child window the menu argument carries the control id.
    w.id = (LONG_PTR)(uintptr_t)menu;
  } else if (pw != nullptr) {
    // The parent given for a window without WS_CHILD becomes its owner, raised to the top level.
    // Ownership by the desktop counts as none.
    w.owner = TopLevelOf(parent);
    if (w.owner == s.desktop) w.owner = NULL;
  }
  // Placement.
  if (!child && !(style & WS_POPUP)) {
    if (x == CW_USEDEFAULT) x = y = 0;
    // A default width also replaces the height. On a 1024 by 768 screen an overlapped window gets
    // 768 by 576, while children and popups get 0 by 0.
    if (cw == CW_USEDEFAULT) {
      cw = s.screenW * 3 / 4;
      ch = s.screenH * 3 / 4;
    }
  } else {
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cw == CW_USEDEFAULT) cw = ch = 0;
  }
  if (cw < 0) cw = 0;
  if (ch < 0) ch = 0;
  w.rect = {x, y, x + cw, y + ch};
  w.normalRect = w.rect;
  // Runs before the first message, so handlers already see what it sets. It must not create
  // windows: the handle was derived from the table size, and another entry would shift this one.
  if (setup) setup(w);
  s.windows.push_back(std::move(win));
  HWND h = w.handle;
  if (child) pw->children.push_back(h);

  WindowRecord rec;
  rec.window = h;
  rec.className = cls->name;
  rec.style = style;
  rec.exStyle = exStyle;
  rec.parent = w.parent;
  rec.owner = w.owner;
  rec.id = (int)w.id;
  rec.createdAt = (DWORD)s.now;
  s.created.push_back(rec);
  w.record = (int)s.created.size() - 1;
  UpdateRecord(w);
  if (!child) Log("window created " + cls->name + " \"" + (title && !IS_INTRESOURCE(title) ? title : "") + "\"");

  CREATESTRUCTA cs;
  cs.lpCreateParams = param;
  cs.hInstance = inst;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cy = ch;
  cs.cx = cw;
  cs.y = y;
  cs.x = x;
  cs.style = (LONG)style;
  cs.lpszName = title;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // Program code runs from here on and may register or remove classes, so cls must not be used any
  // more. The window must also be looked up after each message, as a handler can destroy it.
  if (!Send(h, WM_NCCREATE, 0, (LPARAM)&cs) || W(h) == nullptr) {
    if (W(h) != nullptr) DestroyWindow(h);
    return NULL;
  }
  if (Send(h, WM_CREATE, 0, (LPARAM)&cs) == -1 || W(h) == nullptr) {
    if (W(h) != nullptr) DestroyWindow(h);
    return NULL;
  }
  Window* again = W(h);
  if (again == nullptr) return NULL;
  // Both messages go out once at creation even though nothing changed, before the window is shown.
  SendPosChanges(*again, true, true);
  again = W(h);
  if (again == nullptr) return NULL;
  // Taken after the creation messages, so it includes any move or resize made by their handlers.
  s.created[again->record].createRect = ScreenRect(*again);
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  if (style & WS_MAXIMIZE) ShowWindow(h, SW_SHOWMAXIMIZED);
  return W(h) ? h : NULL;
}

}  // namespace ui
}  // namespace hostwin

using namespace hostwin;
using namespace hostwin::ui;

// ---- Classes ----

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName))
    return 0;
  State& s = S();
  ClassRecord rec;
  rec.name = wc->lpszClassName;
  rec.style = wc->style;
  rec.proc = wc->lpfnWndProc;
  rec.iconGroup = IconGroupOf(wc->hIcon);
  rec.cursorId = CursorIdOf(wc->hCursor);
  uintptr_t b = (uintptr_t)wc->hbrBackground;
  // Small brush values are a system colour index plus one, so 16 is recorded as colour 15. Larger
  // values are real brush handles and are asked for their colour.
  if (b != 0 && b <= 31) {
    rec.brushSysColor = (int)b - 1;
  } else if (b != 0) {
    bool ok = false;
    COLORREF c = BrushColor(wc->hbrBackground, &ok);
    rec.brushIsColor = ok;
    rec.brushColor = c;
  }
  // Registration fails without a procedure, for names listed in failClasses, and for a name the
  // program has already registered. The attempt is recorded in each of these cases, with ok left
  // unset.
  bool fail = wc->lpfnWndProc == nullptr;
  for (const std::string& f : s.failClasses) fail = fail || SameName(f, rec.name);
  WndClass* existing = FindClass(wc->lpszClassName);
  if (existing != nullptr && !existing->system) fail = true;
  if (fail) {
    s.classRecords.push_back(rec);
    return 0;
  }
  WndClass c;
  c.name = wc->lpszClassName;
  c.wc = *wc;
  // These strings belong to the caller and may be gone after the call; the name lives on in
  // c.name.
  c.wc.lpszClassName = nullptr;
  c.wc.lpszMenuName = nullptr;
  c.atom = s.nextAtom++;
  // Windows created earlier keep their behaviour, because CreateWindowCore copied the procedure
  // and brush into them.
  if (existing != nullptr) *existing = c;  // a program's own "button" replaces ours
  else s.classes.push_back(c);
  rec.ok = true;
  s.classRecords.push_back(rec);
  return c.atom;
}

// Refuses built-in classes and those that a window not yet destroyed still uses.
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  State& s = S();
  WndClass* c = FindClass(lpClassName);
  if (c == nullptr || c->system) return FALSE;
  for (size_t i = 1; i < s.windows.size(); ++i) {
    Window* w = s.windows[i].get();
    if (w && !w->destroyed && SameName(w->className, c->name)) return FALSE;
  }
  // FindClass returned the address of an element, so subtracting the start of the vector gives its
  // index.
  s.classes.erase(s.classes.begin() + (c - s.classes.data()));
  return TRUE;
}

// ---- Windows ----

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                            HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  return CreateWindowCore(dwExStyle, lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight,
                          hWndParent, hMenu, hInstance, lpParam, nullptr);
}

// Destroys owned windows, then hides this one, sends WM_DESTROY down the tree and finally
// WM_NCDESTROY up from the leaves. A nested call for a window already being destroyed returns TRUE
// and does nothing.
BOOL WINAPI DestroyWindow(HWND hWnd) {
  State& s = S();
  Window* w = W(hWnd);
  if (w == nullptr || hWnd == s.desktop) return FALSE;
  if (w->destroying) return TRUE;
  // Owned windows go first.
  for (size_t i = 2; i < s.windows.size(); ++i) {
    Window* o = s.windows[i].get();
    if (o && !o->destroyed && !o->destroying && o->owner == hWnd) DestroyWindow(o->handle);
  }
  w = W(hWnd);
  if (w == nullptr || w->destroying) return TRUE;
  // Must come before the tree is torn down, while the dialog's controls still exist.
  if (w->isDialog) SnapshotDialog(*w);
  bool wasVisible = Visible(*w);
  RECT old = ScreenRect(*w);
  w->style &= ~(DWORD)WS_VISIBLE;
  if (wasVisible && w->parent == NULL) Expose(old, hWnd);
  std::vector<HWND> order;
  DestroyTree(hWnd, order);
  // Focus inside the tree is cleared directly, without WM_KILLFOCUS.
  if (s.focus != NULL) {
    for (HWND d : order)
      if (d == s.focus) s.focus = NULL;
  }
  // Reverse order puts children before their parents: P, A, A1, B from the first pass is finished
  // as B, A1, A, P. Each parent therefore still resolves when its child's final screen rectangle
  // is recorded.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Window* d = W(*it);
    if (d == nullptr) continue;
    Send(*it, WM_NCDESTROY, 0, 0);
    d = W(*it);
    if (d == nullptr) continue;
    // Comes after WM_NCDESTROY so that timers set by that last handler are removed too.
    RemoveTimersOf(*it);
    if (d->parent != NULL) {
      Window* p = W(d->parent);
      if (p != nullptr) p->children.erase(std::remove(p->children.begin(), p->children.end(), *it),
                                          p->children.end());
    }
    if (d->record >= 0) {
      UpdateRecord(*d);
      s.created[d->record].destroyed = true;
      s.created[d->record].visible = false;
      s.created[d->record].destroyedAt = (DWORD)s.now;
      if (d->parent == NULL) Log("window destroyed " + d->className);
    }
    // From here W() no longer finds the window. The entry stays in the table, so pointers held by
    // callers further up the stack remain valid until a reset.
    d->destroyed = true;
  }
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window* w = W(hWnd);
  if (w == nullptr) return 0;
  switch (Msg) {
    // The title is taken from here, so a window procedure that answers WM_NCCREATE itself without
    // passing it on starts with empty text.
    case WM_NCCREATE: {
      const CREATESTRUCTA* cs = (const CREATESTRUCTA*)lParam;
      if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName)) {
        w->text = cs->lpszName;
        UpdateRecord(*w);
      }
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = (lParam != 0) ? std::string((LPCSTR)lParam) : std::string();
      UpdateRecord(*w);
      NoteText(*w);
      return TRUE;
    case WM_GETTEXT: {
      LPSTR buf = (LPSTR)lParam;
      if (buf == nullptr || wParam == 0) return 0;
      // One byte is kept for the terminator: "Hello" with a buffer size of 4 gives "Hel" and
      // returns 3.
      size_t n = std::min<size_t>(w->text.size(), (size_t)wParam - 1);
      std::memcpy(buf, w->text.data(), n);
      buf[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH:
      return (LRESULT)w->text.size();
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are reserved for the system and must be masked off.
      // Closing goes through WM_CLOSE so that the program's procedure can refuse it.
      if ((wParam & 0xFFF0) == SC_CLOSE) Send(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_ERASEBKGND: {
      // Without a class brush the answer 0 says that the background was not erased.
      if (w->classBrush == NULL) return 0;
      RECT r = ClientRectOf(*w);
      Dc* d = D((HDC)wParam);
      // While painting, only the part being painted is filled, not the whole client area.
      if (d != nullptr && d->paint) r = d->paintRect;
      FillRect((HDC)wParam, &r, w->classBrush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair validates the window; otherwise its WM_PAINT would stay due.
      BeginPaint(hWnd, &ps);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_SETFONT:
      w->font = (HFONT)wParam;
      return 0;
    case WM_GETFONT:
      return (LRESULT)w->font;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return (LRESULT)GetSysColorBrush(Msg == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
    default:
      return 0;
  }
}

// Returns whether the window's own WS_VISIBLE flag was set before, not whether the call succeeded.
// The new state is stored before messages go out, so handlers see the final rectangle and style.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  State& s = S();
  Window* w = W(hWnd);
  if (w == nullptr || hWnd == s.desktop) return FALSE;
  // Replaced before recording, so showCmds holds the command that took effect.
  if (nCmdShow == SW_SHOWDEFAULT) nCmdShow = s.runShowCmd;
  if (w->record >= 0) s.created[w->record].showCmds.push_back(nCmdShow);
  bool wasVisible = (w->style & WS_VISIBLE) != 0;
  bool show = nCmdShow != SW_HIDE;
  RECT target = w->rect;
  bool maximize = false, minimize = false, restore = false;
  switch (nCmdShow) {
    case SW_SHOWMAXIMIZED: maximize = true; break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: minimize = true; break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: restore = true; break;
    default: break;
  }
  if (maximize && w->parent == NULL) {
    // Maximizing twice must not overwrite the saved rectangle with the maximized one, or restoring
    // would have nowhere to go back to.
    if (!w->maximized) w->normalRect = w->rect;
    int f = FrameOf(w->style, w->exStyle);
    // The frame lies outside the screen so that the client area fills its width. For 800 by 600
    // and a frame of 4 the window spans (-4, -4) to (804, 604), with a client width of 808 - 8 =
    // 800.
    target = {-f, -f, s.screenW + f, s.screenH + f};
    w->maximized = true;
    w->minimized = false;
    w->style = (w->style | WS_MAXIMIZE) & ~(DWORD)WS_MINIMIZE;
  } else if (minimize) {
    w->minimized = true;
    w->style |= WS_MINIMIZE;
  } else if (restore && (w->maximized || w->minimized)) {
    if (w->maximized) target = w->normalRect;
    w->maximized = w->minimized = false;
    w->style &= ~(DWORD)(WS_MAXIMIZE | WS_MINIMIZE);
  }
  RECT before = ScreenRect(*w);
  bool sized = (target.right - target.left) != (w->rect.right - w->rect.left) ||
               (target.bottom - target.top) != (w->rect.bottom - w->rect.top);
  bool moved = target.left != w->rect.left || target.top != w->rect.top;
  w->rect = target;
  if (show) w->style |= WS_VISIBLE;
  else w->style &= ~(DWORD)WS_VISIBLE;
  UpdateRecord(*w);
  if (show != wasVisible) Send(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  w = W(hWnd);
  if (w == nullptr) return wasVisible;
  if (sized || moved) SendPosChanges(*w, moved, sized);
  w = W(hWnd);
  if (w == nullptr) return wasVisible;
  if (show && (!wasVisible || sized || moved) && !w->builtinControl)
    InvalidateRect(hWnd, NULL, TRUE);
  if (w->parent == NULL && wasVisible && (!show || sized || moved)) Expose(before, hWnd);
  if (show && w->isDialog && w->dialogRecord >= 0) {
    DialogRecord& d = s.dialogs[w->dialogRecord];
    // Position and focus are captured at the first showing only. Focus that is not on a direct
    // child of the dialog is recorded as 0.
    if (!d.shown) {
      d.shown = true;
      d.firstShownRect = ScreenRect(*w);
      Window* f = W(s.focus);
      d.focusAtShow = (f != nullptr && f->parent == hWnd) ? (int)f->id : 0;
    }
  }
  return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  Window* w = W(hWnd);
  if (w == nullptr) return FALSE;
  // The paint message is sent straight to the procedure, so painting is done before this returns.
  // A window with nothing to update, or with a hidden ancestor, gets none.
  if (w->hasUpdate && Visible(*w)) Send(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) { return W(hWnd) != nullptr; }

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  Window* w = W(hWnd);
  return w != nullptr && !(w->style & WS_DISABLED);
}

// Climbs the parent chain, so deeper descendants count, but a window is not its own child.
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  Window* w = W(hWnd);
  while (w != nullptr && w->parent != NULL) {
    if (w->parent == hWndParent) return TRUE;
    w = W(w->parent);
  }
  return FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  Window* w = W(hWnd);
  if (w == nullptr) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  if (bEnable) w->style &= ~(DWORD)WS_DISABLED;
  else w->style |= WS_DISABLED;
  // WM_ENABLE is sent only on a real change. bEnable is reduced to TRUE or FALSE first because
  // callers may pass any nonzero value.
  if (wasDisabled != (bEnable ? FALSE : TRUE)) {
    if (!bEnable) {
      State& s = S();
      // A disabled window must not keep the focus, nor may its descendants. This happens before
      // WM_ENABLE, so that handler already sees the focus gone.
      if (s.focus == hWnd || IsChild(hWnd, s.focus)) SetFocus(NULL);
    }
    Send(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  }
  return wasDisabled;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  Window* w = W(hWnd);
  if (w == nullptr || lpRect == nullptr) return FALSE;
  *lpRect = ScreenRect(*w);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  Window* w = W(hWnd);
  if (w == nullptr || lpRect == nullptr) return FALSE;
  *lpRect = ClientRectOf(*w);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, NULL, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// The handle for the stacking order is ignored. Coordinates are relative to the parent for a child
// and to the screen otherwise.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  Window* w = W(hWnd);
  if (w == nullptr || hWnd == S().desktop) return FALSE;
  RECT r = w->rect;
  if (!(uFlags & SWP_NOMOVE)) {
    LONG width = r.right - r.left, height = r.bottom - r.top;
    r = {X, Y, X + width, Y + height};
  }
  if (!(uFlags & SWP_NOSIZE)) {
    // The size is applied to the already moved corner, so the move must come first. A rectangle
    // from 10 to 110 moved to X = 20 with cx = 50 ends at 70.
    r.right = r.left + (cx < 0 ? 0 : cx);
    r.bottom = r.top + (cy < 0 ? 0 : cy);
  }
  Place(*w, r, (uFlags & SWP_NOREDRAW) != 0);
  // Placing the window sends messages, so it may be gone by the time these flags are handled.
  if ((uFlags & SWP_SHOWWINDOW) && W(hWnd)) ShowWindow(hWnd, SW_SHOWNA);
  if ((uFlags & SWP_HIDEWINDOW) && W(hWnd)) ShowWindow(hWnd, SW_HIDE);
  return TRUE;
}

HWND WINAPI GetDesktopWindow(void) { return S().desktop; }

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (W(hWnd) == nullptr) return FALSE;
  // Goes through the window's own procedure so that an edit control can notify its parent.
  return Send(hWnd, WM_SETTEXT, 0, (LPARAM)lpString) ? TRUE : FALSE;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  // Leaves the caller an empty string if the window is gone or its procedure writes nothing.
  lpString[0] = 0;
  if (W(hWnd) == nullptr) return 0;
  return (int)Send(hWnd, WM_GETTEXT, (WPARAM)nMaxCount, (LPARAM)lpString);
}

HWND WINAPI SetFocus(HWND hWnd) {
  State& s = S();
  HWND old = s.focus;
  if (hWnd != NULL && W(hWnd) == nullptr) return NULL;
  if (hWnd == old) return old;
  // Set before the messages, so GetFocus already names the new window during WM_KILLFOCUS.
  s.focus = hWnd;
  if (old != NULL && W(old) != nullptr) Send(old, WM_KILLFOCUS, (WPARAM)hWnd, 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere or destroyed the target, in which
  // case WM_SETFOCUS would be wrong.
  if (hWnd != NULL && W(hWnd) != nullptr && s.focus == hWnd)
    Send(hWnd, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

HWND WINAPI GetFocus(void) { return W(S().focus) ? S().focus : NULL; }

// Caption and frame sizes come from the constants used by the geometry functions, so a program
// that computes a window size from them gets the client area it expects. Unlisted metrics give 0.
int WINAPI GetSystemMetrics(int nIndex) {
  State& s = S();
  switch (nIndex) {
    case SM_CXSCREEN: return s.screenW;
    case SM_CYSCREEN: return s.screenH;
    case SM_CXVSCROLL: return 16;
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 19;
    case SM_CXFULLSCREEN: return s.screenW;
    case SM_CYFULLSCREEN: return s.screenH - kCaption;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXFRAME:
    case SM_CYFRAME: return kSizeFrame;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    // Matches what ShowWindow does with a sizing frame: a screen width of 800 gives 808.
    case SM_CXMAXIMIZED: return s.screenW + 2 * kSizeFrame;
    case SM_CYMAXIMIZED: return s.screenH + 2 * kSizeFrame;
    default: return 0;
  }
}

// ---- Rectangles ----

BOOL WINAPI SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (r == nullptr) return FALSE;
  *r = {l, t, rr, b};
  return TRUE;
}
// Right and bottom are exclusive, so equal edges mean empty. A null pointer also counts as empty.
BOOL WINAPI IsRectEmpty(const RECT* r) {
  return r == nullptr || r->right <= r->left || r->bottom <= r->top;
}
BOOL WINAPI IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (d == nullptr || a == nullptr || b == nullptr) return FALSE;
  // Built in a local so that d may be the same rectangle as a or b. Rectangles that only touch,
  // such as 0 to 10 and 10 to 20, give left = right = 10 and count as no overlap.
  RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = {0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}
BOOL WINAPI UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  if (d == nullptr || a == nullptr || b == nullptr) return FALSE;
  // An empty rectangle is left out, as its coordinates would otherwise stretch the result. If both
  // are empty, the result is all zero and FALSE.
  if (IsRectEmpty(a)) { *d = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b; return !IsRectEmpty(d); }
  if (IsRectEmpty(b)) { *d = *a; return TRUE; }
  *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
        std::max(a->bottom, b->bottom)};
  return TRUE;
}
// Moves both edges on each axis by the same amount, so the size is kept; negative offsets move
// left and up.
BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (r == nullptr) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
