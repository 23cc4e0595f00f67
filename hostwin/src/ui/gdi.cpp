// GDI objects, paint contexts, update regions and the recording of every call made on a
// context.
#include <cstdio>
#include <cstring>

#include "ui/ui_state.h"

namespace hostwin {
namespace ui {
namespace {

// Keeps GDI objects and device contexts as entries in the shared state and records calls instead
// of drawing pixels. A handle is a base plus four times the entry's index, so entries are marked
// deleted or released and stay in place until InitGdi clears the lists. InitGdi has to run first,
// because stock objects and system-colour brushes are found by fixed position. NewDc opens a
// PaintRecord; calls on that context reach it through RecordOn, while object creation and
// deletion, which name no context, go to the latest open paint through Record. The update
// rectangle gathered by InvalidateRect is taken over by BeginPaint.
constexpr int kStockCount = 18;  // stock ids 0..17
constexpr int kSysColors = 31;   // COLOR_ 0..30, as brushes after the stock objects

// Indexed by COLOR_ number, each value a COLORREF with blue in the high byte and red in the low
// one. InitGdi makes one brush per entry, in this order.
const COLORREF kSysColorValues[kSysColors] = {
    0xC0C0C0, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0,
    0x808080, 0x808080, 0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000,
    0xE1FFFF, 0xC0C0C0, 0x800000, 0x800000, 0x808080, 0x800000, 0xC0C0C0};

// The face is cut to what fits with its terminator. By GDI convention a positive height is that of
// the character cell, a negative one that of the characters alone.
LOGFONTA Font(LONG height, LONG weight, BYTE pitch, const char* face) {
  LOGFONTA f = {};
  f.lfHeight = height;
  f.lfWeight = weight;
  f.lfCharSet = ANSI_CHARSET;
  f.lfPitchAndFamily = pitch;
  std::snprintf(f.lfFaceName, LF_FACESIZE, "%s", face);
  return f;
}

// The inverse of the index calculation in O: index 3 gives kGdiBase + 12.
HGDIOBJ HandleOfObject(size_t i) { return (HGDIOBJ)(kGdiBase + 4 * i); }

// Rejects values below the base, off the step of four, past the end or marked deleted. Do not keep
// the pointer across AddObject, which may move the entries.
GdiObject* O(HGDIOBJ h) {
  uintptr_t v = (uintptr_t)h;
  if (v < kGdiBase || (v - kGdiBase) % 4 != 0) return nullptr;
  size_t i = (v - kGdiBase) / 4;
  if (i >= S().objects.size() || S().objects[i].deleted) return nullptr;
  return &S().objects[i];
}

HGDIOBJ AddObject(const GdiObject& o) {
  S().objects.push_back(o);
  return HandleOfObject(S().objects.size() - 1);
}

// Prints the COLORREF as stored, so pure red appears as 0x0000FF.
std::string Hex(COLORREF c) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%06X", (unsigned)c);
  return b;
}

std::string FontText(const LOGFONTA& f) {
  // One byte longer than the face field, so a name that fills the field without a terminator is
  // still read correctly.
  char face[LF_FACESIZE + 1];
  std::memcpy(face, f.lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  return "\"" + std::string(face) + "\"/" + std::to_string(f.lfHeight);
}

// Unlike O, this also describes deleted objects, so a record can still name what a stale handle
// referred to.
std::string ObjectText(HGDIOBJ h) {
  uintptr_t v = (uintptr_t)h;
  // Small values are a system colour index plus one, the form FillRect accepts in place of a
  // brush; 6 reads as "syscolor 5".
  if (v != 0 && v <= 31) return "syscolor " + std::to_string(v - 1);
  if (v < kGdiBase || (v - kGdiBase) % 4 != 0 || (v - kGdiBase) / 4 >= S().objects.size())
    return h ? "bad handle" : "NULL";
  const GdiObject& o = S().objects[(v - kGdiBase) / 4];
  std::string s;
  switch (o.kind) {
    case GdiObject::Brush: s = "brush " + Hex(o.color); break;
    case GdiObject::Font: s = "font " + FontText(o.font); break;
    case GdiObject::Pen: s = "pen " + Hex(o.color); break;
    case GdiObject::Palette: s = "palette"; break;
  }
  if (o.stock) s += " (stock)";
  return s;
}

// The entry stays in the list so that its handle is not given out again. The open paint is
// searched from the end, since nested contexts normally close innermost first but need not.
void Release(Dc& d) {
  d.released = true;
  auto& open = S().openPaints;
  for (size_t i = open.size(); i > 0; --i)
    if (open[i - 1] == d.record) {
      open.erase(open.begin() + (long)(i - 1));
      break;
    }
}

}  // namespace

// Pushes exactly kStockCount objects in id order, so that a stock id is also its index, and then
// the system-colour brushes.
void InitGdi() {
  State& s = S();
  s.objects.clear();
  s.dcs.clear();
  s.openPaints.clear();
  const COLORREF brushColors[6] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
  for (int i = 0; i < kStockCount; ++i) {
    GdiObject o;
    o.stock = true;
    o.stockId = i;
    // The tests rely on the order of the stock ids: brushes 0 to 5, then pens 6 to 8. Later ids
    // are fonts apart from the palette and 9.
    if (i <= NULL_BRUSH) {
      o.kind = GdiObject::Brush;
      o.color = brushColors[i];
    } else if (i <= NULL_PEN) {
      o.kind = GdiObject::Pen;
      o.color = i == WHITE_PEN ? 0xFFFFFF : 0;
    } else if (i == DEFAULT_PALETTE || i == 9) {
      o.kind = GdiObject::Palette;
    } else {
      o.kind = GdiObject::Font;
      switch (i) {
        case OEM_FIXED_FONT: o.font = Font(12, FW_NORMAL, FIXED_PITCH, "Terminal"); break;
        case ANSI_FIXED_FONT: o.font = Font(13, FW_NORMAL, FIXED_PITCH, "Courier"); break;
        case ANSI_VAR_FONT: o.font = Font(13, FW_NORMAL, VARIABLE_PITCH, "MS Sans Serif"); break;
        case SYSTEM_FIXED_FONT: o.font = Font(15, FW_NORMAL, FIXED_PITCH, "Fixedsys"); break;
        case DEFAULT_GUI_FONT: o.font = Font(-11, FW_NORMAL, VARIABLE_PITCH, "MS Sans Serif"); break;
        default: o.font = Font(16, FW_BOLD, VARIABLE_PITCH, "System"); break;
      }
    }
    s.objects.push_back(o);
  }
  for (int i = 0; i < kSysColors; ++i) {
    GdiObject o;
    // Marked as stock, so DeleteObject leaves these shared brushes alone and LiveGdiObjects does
    // not count them.
    o.stock = true;
    o.sysColor = i;
    o.color = kSysColorValues[i];
    s.objects.push_back(o);
  }
}

// The counterpart of O for contexts; a released context is no longer found, so a second release or
// a late drawing call fails.
Dc* D(HDC h) {
  uintptr_t v = (uintptr_t)h;
  if (v < kDcBase || (v - kDcBase) % 4 != 0) return nullptr;
  size_t i = (v - kDcBase) / 4;
  if (i >= S().dcs.size() || S().dcs[i].released) return nullptr;
  return &S().dcs[i];
}

// Opens a context with the default font, brush and pen and a new record whose first call tells how
// it was obtained. BeginPaint relies on that call being at index 0.
HDC NewDc(HWND h, bool paint, const RECT& paintRect) {
  State& s = S();
  Dc d;
  d.hwnd = h;
  d.paint = paint;
  d.font = HandleOfObject(SYSTEM_FONT);
  d.brush = HandleOfObject(WHITE_BRUSH);
  d.pen = HandleOfObject(BLACK_PEN);
  d.paintRect = paintRect;
  PaintRecord p;
  p.window = h;
  p.windowClass = ClassOf(h);
  p.time = (DWORD)s.now;
  p.beginPaint = paint;
  GdiCall c;
  c.op = paint ? GdiOp::BeginPaint : GdiOp::GetDC;
  c.rect = paintRect;
  p.calls.push_back(c);
  s.paints.push_back(p);
  d.record = (int)s.paints.size() - 1;
  // The newest open paint is at the back, where Record looks.
  s.openPaints.push_back(d.record);
  s.dcs.push_back(d);
  return (HDC)(kDcBase + 4 * (s.dcs.size() - 1));
}

void Record(GdiCall call) {
  State& s = S();
  // Objects created or deleted while no context is open are not recorded.
  if (s.openPaints.empty()) return;
  s.paints[s.openPaints.back()].calls.push_back(call);
}

namespace {
void RecordOn(Dc& d, GdiCall call) {
  if (d.record >= 0 && (size_t)d.record < S().paints.size())
    S().paints[d.record].calls.push_back(call);
}

// Sets one attribute of a context, records the call (the new value in
// `slot`, the old one as the result) and returns the old value.
template <typename T, typename Slot>
T SetAttribute(Dc& d, T Dc::*field, T value, GdiOp op, Slot GdiCall::*slot) {
  T old = d.*field;
  d.*field = value;
  GdiCall c;
  c.op = op;
  // The cast allows an attribute and its slot to differ in type, as with the int background mode
  // kept in the unsigned value.
  c.*slot = (Slot)value;
  c.result = (uintptr_t)old;
  RecordOn(d, c);
  return old;
}
}  // namespace

// Accepts a brush handle or a system colour index plus one; 6 yields entry 5 of the table. Success
// is reported through ok because 0 is also the colour black.
COLORREF BrushColor(HBRUSH b, bool* ok) {
  uintptr_t v = (uintptr_t)b;
  *ok = false;
  if (v != 0 && v <= 31) {
    *ok = true;
    return kSysColorValues[v - 1];
  }
  GdiObject* o = O(b);
  if (o == nullptr || o->kind != GdiObject::Brush) return 0;
  *ok = true;
  return o->color;
}

}  // namespace ui

// Counts objects the program created and has not deleted, which makes leaks visible.
long LiveGdiObjects() {
  long n = 0;
  for (const ui::GdiObject& o : ui::S().objects)
    if (!o.stock && !o.deleted) ++n;
  return n;
}

std::string Describe(const GdiCall& c) {
  char b[64];
  switch (c.op) {
    case GdiOp::BeginPaint:
      // The erase value is filled in by BeginPaint after the background message has been answered.
      std::snprintf(b, sizeof b, "BeginPaint(%d,%d,%d,%d erase=%u)", (int)c.rect.left,
                    (int)c.rect.top, (int)c.rect.right, (int)c.rect.bottom, c.value);
      return b;
    case GdiOp::EndPaint: return "EndPaint";
    case GdiOp::GetDC: return "GetDC";
    case GdiOp::ReleaseDC: return "ReleaseDC";
    case GdiOp::CreateFont: {
      const LOGFONTA& f = c.font;
      char m[160];
      std::snprintf(m, sizeof m,
                    "CreateFontIndirectA(%s width=%d weight=%d italic=%u underline=%u strike=%u "
                    "charset=%u out=%u clip=%u quality=%u pitch=%u)",
                    ui::FontText(f).c_str(), (int)f.lfWidth, (int)f.lfWeight, f.lfItalic,
                    f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision,
                    f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily);
      return m;
    }
    case GdiOp::CreateBrush: return "CreateSolidBrush(" + ui::Hex(c.color) + ")";
    case GdiOp::SelectObject: return "SelectObject(" + c.text + ")";
    case GdiOp::DeleteObject:
      return "DeleteObject(" + c.text + ")" + (c.result ? "" : " failed");
    case GdiOp::SetTextColor: return "SetTextColor(" + ui::Hex(c.color) + ")";
    case GdiOp::SetBkColor: return "SetBkColor(" + ui::Hex(c.color) + ")";
    case GdiOp::SetBkMode: return "SetBkMode(" + std::to_string(c.value) + ")";
    case GdiOp::SetTextAlign: return "SetTextAlign(" + std::to_string(c.value) + ")";
    case GdiOp::TextOut: {
      std::snprintf(b, sizeof b, "TextOutA(%d,%d,", c.x, c.y);
      std::string s = b;
      // The text can be of any length, so it is appended to the string and not formatted into the
      // small buffer.
      s += "\"" + c.text + "\") font=" + ui::FontText(c.font) + " color=" + ui::Hex(c.textColor) +
           " mode=" + std::to_string(c.bkMode) + " align=" + std::to_string(c.align);
      return s;
    }
    case GdiOp::FillRect:
      std::snprintf(b, sizeof b, "FillRect(%d,%d,%d,%d ", (int)c.rect.left, (int)c.rect.top,
                    (int)c.rect.right, (int)c.rect.bottom);
      return b + c.text + ")";
  }
  return "?";
}

std::string Describe(const PaintRecord& p) {
  std::string s;
  for (const GdiCall& c : p.calls) s += Describe(c) + "\n";
  return s;
}

}  // namespace hostwin

using namespace hostwin;
using namespace hostwin::ui;

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  GdiObject o;
  o.kind = GdiObject::Brush;
  // Only the three colour bytes are kept; the high byte of a COLORREF is dropped.
  o.color = color & 0x00FFFFFF;
  HBRUSH h = (HBRUSH)AddObject(o);
  GdiCall c;
  c.op = GdiOp::CreateBrush;
  c.color = o.color;
  c.result = (uintptr_t)h;
  Record(c);
  return h;
}

HGDIOBJ WINAPI GetStockObject(int i) {
  if (i < 0 || i >= kStockCount || i == 9) return NULL;
  return HandleOfObject((size_t)i);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf) {
  if (lplf == nullptr) return NULL;
  GdiObject o;
  o.kind = GdiObject::Font;
  o.font = *lplf;
  // Forces a terminator, since the caller's structure may hold a name that fills the whole field.
  o.font.lfFaceName[LF_FACESIZE - 1] = 0;
  HFONT h = (HFONT)AddObject(o);
  GdiCall c;
  c.op = GdiOp::CreateFont;
  c.font = o.font;
  c.result = (uintptr_t)h;
  Record(c);
  return h;
}

// The object's kind decides which slot it replaces. The previous handle is returned so that the
// caller can put it back, which it must do before deleting its own object.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  Dc* d = D(hdc);
  GdiObject* o = O(h);
  if (d == nullptr || o == nullptr) return NULL;
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case GdiObject::Brush: slot = &d->brush; break;
    case GdiObject::Font: slot = &d->font; break;
    case GdiObject::Pen: slot = &d->pen; break;
    // Palettes have a selection call of their own in GDI, so they are refused here.
    case GdiObject::Palette: return NULL;
  }
  HGDIOBJ old = *slot;
  *slot = h;
  GdiCall c;
  c.op = GdiOp::SelectObject;
  c.object = (uintptr_t)h;
  c.result = (uintptr_t)old;
  c.text = ObjectText(h) + " -> " + ObjectText(old);
  RecordOn(*d, c);
  return old;
}

// The attempt is recorded whether or not it succeeds.
BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  GdiCall c;
  c.op = GdiOp::DeleteObject;
  c.object = (uintptr_t)ho;
  c.text = ObjectText(ho);
  GdiObject* o = O(ho);
  BOOL ok = FALSE;
  // Deleting a stock object reports success and changes nothing.
  if (o != nullptr && o->stock) {
    ok = TRUE;
  } else if (o != nullptr) {
    // Every context not yet released is checked, not just the current one, because the object may
    // be in use by an outer paint.
    bool selected = false;
    for (const Dc& d : S().dcs)
      if (!d.released && (d.font == ho || d.brush == ho || d.pen == ho)) selected = true;
    // An object still selected into a live context is not deleted.
    if (!selected) {
      o->deleted = true;
      ok = TRUE;
    } else {
      c.text += " (selected)";
    }
  }
  c.result = (uintptr_t)ok;
  Record(c);
  return ok;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  Dc* d = D(hdc);
  if (d == nullptr) return CLR_INVALID;
  return SetAttribute(*d, &Dc::textColor, color, GdiOp::SetTextColor, &GdiCall::color);
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  Dc* d = D(hdc);
  if (d == nullptr) return CLR_INVALID;
  return SetAttribute(*d, &Dc::bkColor, color, GdiOp::SetBkColor, &GdiCall::color);
}

int WINAPI SetBkMode(HDC hdc, int mode) {
  Dc* d = D(hdc);
  // Zero is the failure value, and neither valid mode equals it.
  if (d == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return SetAttribute(*d, &Dc::bkMode, mode, GdiOp::SetBkMode, &GdiCall::value);
}

UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  Dc* d = D(hdc);
  if (d == nullptr) return GDI_ERROR;
  return SetAttribute(*d, &Dc::align, align, GdiOp::SetTextAlign, &GdiCall::value);
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  Dc* d = D(hdc);
  // A null string is accepted only with a count of zero, which records an empty text.
  if (d == nullptr || c < 0 || (lpString == nullptr && c > 0)) return FALSE;
  GdiCall call;
  call.op = GdiOp::TextOut;
  call.x = x;
  call.y = y;
  // Ends at c or at the terminator, whichever comes first: a count of 10 with "Hi" records two
  // characters.
  size_t n = 0;
  while (n < (size_t)c && lpString[n] != 0) ++n;  // never read past a terminator
  call.text.assign(lpString ? lpString : "", n);
  GdiObject* f = O(d->font);
  // The font and colours are copied into the call, so later selections or deletions do not alter
  // what this text was drawn with.
  if (f != nullptr) {
    call.font = f->font;
    call.fontStock = f->stock ? f->stockId : -1;
  }
  call.textColor = d->textColor;
  call.bkColor = d->bkColor;
  call.bkMode = d->bkMode;
  call.align = d->align;
  call.result = TRUE;
  RecordOn(*d, call);
  return TRUE;
}

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  Dc* d = D(hDC);
  if (d == nullptr || lprc == nullptr) return 0;
  bool ok = false;
  COLORREF color = BrushColor(hbr, &ok);
  // An invalid brush draws nothing and leaves no entry.
  if (!ok) return 0;
  GdiCall c;
  c.op = GdiOp::FillRect;
  c.rect = *lprc;
  c.color = color;
  c.object = (uintptr_t)hbr;
  c.text = ObjectText(hbr);
  c.result = 1;
  RecordOn(*d, c);
  return 1;
}

HBRUSH WINAPI GetSysColorBrush(int nIndex) {
  if (nIndex < 0 || nIndex >= kSysColors) return NULL;
  // The system brushes follow the 18 stock objects, so index 5 is object 23.
  return (HBRUSH)HandleOfObject((size_t)(kStockCount + nIndex));
}

// ---- Update regions and paint contexts ----

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  State& s = S();
  // No window, or the desktop, means every live window without a parent, each invalidated in full;
  // the rectangle passed in is not used.
  if (hWnd == NULL || hWnd == s.desktop) {
    for (size_t i = 2; i < s.windows.size(); ++i) {
      Window* w = s.windows[i].get();
      if (w && !w->destroyed && w->parent == NULL) InvalidateRect(w->handle, NULL, bErase);
    }
    return TRUE;
  }
  Window* w = W(hWnd);
  if (w == nullptr) return FALSE;
  RECT client = ClientRectOf(*w);
  RECT a = lpRect ? *lpRect : client;
  RECT hit;
  // An area wholly outside the client area succeeds without making an update.
  if (!IntersectRect(&hit, &a, &client)) return TRUE;
  // A single bounding rectangle stands for the region: (0,0,10,10) joined with (50,50,60,60)
  // becomes (0,0,60,60).
  if (w->hasUpdate) UnionRect(&w->update, &w->update, &hit);
  else w->update = hit;
  w->hasUpdate = true;
  // Once requested, erasing stays pending even if a later call does not ask for it.
  if (bErase) w->erasePending = true;
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
  Window* w = W(hWnd);
  if (w == nullptr) return FALSE;
  if (!w->hasUpdate) return TRUE;
  // The update is cleared only when the given rectangle covers all of it. One rectangle cannot
  // describe a hole, so partial validation leaves it as it was.
  if (lpRect == nullptr || (lpRect->left <= w->update.left && lpRect->top <= w->update.top &&
                            lpRect->right >= w->update.right && lpRect->bottom >= w->update.bottom)) {
    w->hasUpdate = false;
    w->erasePending = false;
    w->update = {0, 0, 0, 0};
  }
  return TRUE;
}

// Reports the update without clearing it, so WM_PAINT still follows. A pending erase is carried
// out now, in a temporary context.
BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
  Window* w = W(hWnd);
  if (w == nullptr || !w->hasUpdate) {
    if (lpRect) *lpRect = {0, 0, 0, 0};
    return FALSE;
  }
  if (lpRect) *lpRect = w->update;
  if (bErase && w->erasePending) {
    // Cleared before sending, so that the handler cannot start the same erase again.
    w->erasePending = false;
    HDC dc = NewDc(hWnd, false, w->update);
    Send(hWnd, WM_ERASEBKGND, (WPARAM)dc, 0);
    // The handler may have released the context itself, so it is looked up again before being
    // closed.
    Dc* d = D(dc);
    if (d != nullptr) {
      GdiCall c;
      c.op = GdiOp::ReleaseDC;
      RecordOn(*d, c);
      Release(*d);
    }
  }
  return TRUE;
}

// Takes the update rectangle and opens the context for it. With no update pending it still
// succeeds, with an empty rectangle.
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  Window* w = W(hWnd);
  if (w == nullptr || lpPaint == nullptr) return NULL;
  RECT pr = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
  bool erase = w->erasePending;
  // Cleared before the erase message, so an InvalidateRect made by that handler or later in
  // painting starts a new update and is not lost.
  w->hasUpdate = false;
  w->erasePending = false;
  w->update = {0, 0, 0, 0};
  HDC dc = NewDc(hWnd, true, pr);
  // Read now because the erase handler may release this context or open others; the record index
  // stays usable.
  int record = D(dc)->record;
  BOOL mustErase = FALSE;
  // A zero answer means the window did not erase its background, and fErase passes that duty to
  // the painting code.
  if (erase) mustErase = Send(hWnd, WM_ERASEBKGND, (WPARAM)dc, 0) == 0 ? TRUE : FALSE;
  S().paints[record].calls[0].value = (UINT)mustErase;
  std::memset(lpPaint, 0, sizeof *lpPaint);
  lpPaint->hdc = dc;
  lpPaint->fErase = mustErase;
  lpPaint->rcPaint = pr;
  return dc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
  if (lpPaint == nullptr) return FALSE;
  Dc* d = D(lpPaint->hdc);
  // A context from GetDC is refused here, just as ReleaseDC refuses one from BeginPaint, so each
  // must be closed by its own partner.
  if (d == nullptr || !d->paint) return FALSE;
  GdiCall c;
  c.op = GdiOp::EndPaint;
  RecordOn(*d, c);
  Release(*d);
  return TRUE;
}

HDC WINAPI GetDC(HWND hWnd) {
  if (hWnd != NULL && W(hWnd) == nullptr) return NULL;
  Window* w = W(hWnd);
  // With no window the context covers the whole screen.
  RECT r = w ? ClientRectOf(*w) : RECT{0, 0, S().screenW, S().screenH};
  return NewDc(hWnd, false, r);
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
  Dc* d = D(hDC);
  if (d == nullptr || d->paint) return 0;
  GdiCall c;
  c.op = GdiOp::ReleaseDC;
  RecordOn(*d, c);
  Release(*d);
  return 1;
}
