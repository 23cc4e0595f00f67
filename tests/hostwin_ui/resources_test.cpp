// Resources read from a compiled .res: string blocks, dialog templates (standard and extended)
// turned into windows, icon groups, and malformed files that must be refused without harm.
#include <cstring>
#include <fstream>
#include <iterator>

#include "ui_test.h"

namespace {

using namespace hostwin;
using hwt::UiTest;

// Runs LoadStringA over a table of ids, buffer sizes and expected results, then over the arguments
// that don't fit the table. A string block holds 16 entries, so id / 16 + 1 is the block and id %
// 16 the place in it: id 15 is entry 15 of block 1, id 16 entry 0 of block 2, id 41 entry 9 of
// block 3.
TEST_F(UiTest, LoadStringReadsBlocksConvertsAndCuts) {
  std::string all;
  for (int i = 0; i < 43; ++i) all += "0123456789";
  // The longest text that a 400-byte buffer can take, since one byte goes to the terminator.
  const std::string long399 = all.substr(0, 399);
  ASSERT_EQ(long399.size(), 399u);
  struct Case {
    UINT id;
    // The size passed to the call counts the terminator, while the result doesn't: size 5 gives
    // "Inst" and 4, size 1 an empty string and 0.
    int size;
    std::string text;
    int result;
  } cases[] = {
      {2, 400, "Installation Wizard", 19},
      {15, 400, "Last of block one", 17},    // last string of block 1
      {16, 400, "First of block two", 18},   // first string of block 2
      {3, 400, "Times New Roman", 15},
      {40, 400, "Caf\xe9 cr\xe8me", 10},     // UTF-16 to code page 1252
      {41, 400, long399, 399},               // 430 characters cut to the buffer
      {41, 512, all, 430},
      {2, 5, "Inst", 4},
      {2, 1, "", 0},
      {19, 400, "", 0},                      // absent in a present block
      {0, 400, "", 0},
      {1, 400, "", 0},
      {999, 400, "", 0},                     // absent block
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    char buf[512];
    // The fill shows where the call wrote. The inner loop checks the bytes from c.size on, so a
    // terminator placed one past the stated size fails the case.
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(LoadStringA(ModuleInstance(), c.id, buf, c.size), c.result);
    EXPECT_EQ(std::string(buf), c.text);
    for (size_t k = (size_t)c.size; k < sizeof buf; ++k) ASSERT_EQ(buf[k], 0x5A) << "byte " << k;
  }
  char buf[8] = "xxxxxxx";
  // Size 0 leaves no room even for a terminator, so the buffer must stay untouched, unlike size 1
  // in the table.
  EXPECT_EQ(LoadStringA(ModuleInstance(), 2, buf, 0), 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(LoadStringA(ModuleInstance(), 2, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA((HINSTANCE)0x1234, 2, buf, 8), 0);  // not the program's module
  EXPECT_EQ(LoadStringA(NULL, 2, buf, 8), 7);               // NULL is the program itself
}

TEST_F(UiTest, DialogTemplateBecomesWindowsInPixels) {
  HWND seen = NULL;
  // Set up before the program starts, because DialogBoxParamA doesn't return until the dialog
  // ends. Id 2 is IDCANCEL, which the hook answers by ending the dialog with 7.
  PressButton(2);
  hwt::g_dlg = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      seen = h;
      // TRUE leaves the first focus to the dialog manager; the focusAtShow check below depends on
      // it.
      return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(h, 7);
    return 0;
  };
  // Neither the expected 7 nor the -1 of a failed dialog, so an assignment that was never reached
  // shows up as such.
  INT_PTR r = -2;
  hwt::Run([&] {
    r = DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(102), NULL, hwt::TestDlgProc, 0);
    return 0;
  });
  EXPECT_EQ(r, 7);
  ASSERT_EQ(Dialogs().size(), 1u);
  const DialogRecord& d = Dialogs()[0];
  EXPECT_EQ(d.window, seen);
  EXPECT_EQ(d.templateId, 102);
  EXPECT_EQ(d.style, 0x90C000C0u);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.templateCaption, "Destination Directory");
  EXPECT_EQ(d.caption, "Destination Directory");
  EXPECT_EQ(d.fontFace, "MS Sans Serif");
  EXPECT_EQ(d.fontPointSize, 8);
  EXPECT_TRUE(d.shown);
  EXPECT_TRUE(d.closed);
  EXPECT_EQ(d.result, 7);
  EXPECT_EQ(d.focusAtShow, 1001);  // the first tab stop
  // 223 x 113 units at 6 x 13 pixels per 4 x 8 units, plus a 3-pixel frame and a caption.
  EXPECT_EQ(d.firstShownRect.left, 0);
  EXPECT_EQ(d.firstShownRect.top, 0);
  // 223 * 6 / 4 = 334.5 rounds up to 335, and 113 * 13 / 8 = 183.6 to 184. The added 6 is the
  // frame on both sides.
  EXPECT_EQ(d.firstShownRect.right, 335 + 6);
  EXPECT_EQ(d.firstShownRect.bottom, 184 + 6 + GetSystemMetrics(SM_CYCAPTION));
  struct Ctl {
    int id;
    const char* cls;
    DWORD style;
    RECT rect;
  } want[] = {
      {1001, "edit", 0x50810080, {11, 111, 11 + 314, 111 + 23}},
      {1004, "edit", 0x50800804, {11, 11, 11 + 312, 11 + 85}},
      {1, "button", 0x50010000, {143, 153, 143 + 75, 153 + 23}},
      {2, "button", 0x50010000, {231, 153, 231 + 75, 153 + 23}},
  };
  // Stops the test on a mismatch, since the code below indexes four controls.
  ASSERT_EQ(d.controls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(d.controls[i].id, want[i].id);
    EXPECT_EQ(d.controls[i].className, want[i].cls);
    EXPECT_EQ(d.controls[i].style, want[i].style);
    EXPECT_EQ(d.controls[i].rect.left, want[i].rect.left);
    EXPECT_EQ(d.controls[i].rect.top, want[i].rect.top);
    EXPECT_EQ(d.controls[i].rect.right, want[i].rect.right);
    EXPECT_EQ(d.controls[i].rect.bottom, want[i].rect.bottom);
  }
  EXPECT_EQ(d.controls[2].text, "Start!");
  EXPECT_EQ(d.controls[3].text, "Cancel");
  EXPECT_FALSE(IsWindow(seen));  // destroyed when DialogBoxParamA returned
}

TEST_F(UiTest, ExtendedTemplateAndDefaultButton) {
  std::vector<WPARAM> commands;
  hwt::g_dlg = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) return TRUE;
    if (m == WM_COMMAND) {
      commands.push_back(w);
      // BN_CLICKED is 0 and the edit field's notification codes are not, so typing is only
      // recorded, while a click ends the dialog with the button's id.
      if (HIWORD(w) == BN_CLICKED) EndDialog(h, LOWORD(w));
    }
    return 0;
  };
  TypeText(8, "x", 0, 103);
  PressEnter(kThink, 103);
  INT_PTR r = 0;
  hwt::Run([&] {
    r = DialogBoxParamA(NULL, MAKEINTRESOURCEA(103), NULL, hwt::TestDlgProc, 0);
    return 0;
  });
  // Typing puts the focus in the edit field; Enter then goes to the default push button, 7.
  EXPECT_EQ(r, 7);
  // The whole list is compared, so an extra notification or a changed order fails too, such as
  // EN_CHANGE before EN_UPDATE.
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(8, EN_SETFOCUS), MAKEWPARAM(8, EN_UPDATE),
                                            MAKEWPARAM(8, EN_CHANGE), MAKEWPARAM(7, BN_CLICKED)}));
  const DialogRecord& d = Dialogs().at(0);
  EXPECT_EQ(d.style, 0x90C800C0u);
  EXPECT_EQ(d.fontFace, "Tahoma");
  EXPECT_EQ(d.fontPointSize, 10);
  ASSERT_EQ(d.controls.size(), 2u);
  EXPECT_EQ(d.controls[0].className, "button");
  EXPECT_EQ(d.controls[1].className, "edit");
  // 10-point base units: 8 x 16 pixels.
  EXPECT_EQ(d.controls[0].rect.left, 10);
  // At this font size a unit is 2 pixels both ways, 8 / 4 across and 16 / 8 down, so 80 pixels are
  // 40 units.
  EXPECT_EQ(d.controls[0].rect.right, 10 + 80);
  EXPECT_EQ(d.controls[1].rect.top, 50);
  EXPECT_EQ(d.firstShownRect.left, 20);  // (10, 20) units from the screen's corner
  EXPECT_EQ(d.firstShownRect.top, 40);
  // Recorded when the dialog is shown, before the typing moves the focus to field 8.
  EXPECT_EQ(d.focusAtShow, 7);
}

TEST_F(UiTest, IconsCursorsAndClassRecord) {
  HICON icon = LoadIconA(ModuleInstance(), MAKEINTRESOURCEA(130));
  EXPECT_EQ(IconGroupOf(icon), 130);
  EXPECT_EQ(LoadIconA(ModuleInstance(), MAKEINTRESOURCEA(131)), (HICON)NULL);
  EXPECT_EQ(LoadIconA(ModuleInstance(), "NOPE"), (HICON)NULL);
  HCURSOR arrow = LoadCursorA(NULL, IDC_ARROW);
  EXPECT_EQ(CursorIdOf(arrow), 32512);
  EXPECT_EQ(IconGroupOf(arrow), -1);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hIcon = icon;
  wc.hCursor = arrow;
  // A COLORREF keeps blue in its third byte, so this is solid blue.
  wc.hbrBackground = CreateSolidBrush(0x00FF0000);
  wc.lpszClassName = "Ravel";
  EXPECT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);  // taken
  // The refused registration is recorded as well, with ok false, hence two records.
  ASSERT_EQ(RegisteredClasses().size(), 2u);
  const ClassRecord& c = RegisteredClasses()[0];
  EXPECT_TRUE(c.ok);
  EXPECT_FALSE(RegisteredClasses()[1].ok);
  EXPECT_EQ(c.iconGroup, 130);
  EXPECT_EQ(c.cursorId, 32512);
  EXPECT_TRUE(c.brushIsColor);
  EXPECT_EQ(c.brushColor, 0x00FF0000u);
  // The name differs in letter case from the class registered next, which must fail all the same:
  // class names match without regard to case.
  FailRegisterClass("RAVEL2");
  wc.lpszClassName = "Ravel2";
  EXPECT_EQ(RegisterClassA(&wc), 0);
}

// A .res image written by hand: entries of (type ordinal, name ordinal, data).
std::string Res(const std::vector<std::pair<std::pair<WORD, WORD>, std::string>>& entries) {
  std::string out;
  auto u16 = [&](WORD v) { out.push_back((char)(v & 0xFF)); out.push_back((char)(v >> 8)); };
  auto u32 = [&](DWORD v) { u16((WORD)v); u16((WORD)(v >> 16)); };
  for (const auto& e : entries) {
    // The size is that of the data alone, without the padding added after it, so a template cut
    // short keeps its exact length. The header's fields add up to the 32 bytes given next.
    u32((DWORD)e.second.size());
    u32(32);
    // 0xFFFF says that an ordinal follows instead of a UTF-16 name.
    u16(0xFFFF); u16(e.first.first);
    u16(0xFFFF); u16(e.first.second);
    u32(0); u16(0x30); u16(0x0409); u32(0); u32(0);
    out += e.second;
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// Template 50: one push button "OK", id 1.
std::string ButtonTemplate() {
  std::string t;
  auto u16 = [&](WORD v) { t.push_back((char)(v & 0xFF)); t.push_back((char)(v >> 8)); };
  auto u32 = [&](DWORD v) { u16((WORD)v); u16((WORD)(v >> 16)); };
  auto wstr = [&](const char* s) { for (; *s; ++s) u16((BYTE)*s); u16(0); };
  u32(WS_POPUP | WS_CAPTION | DS_SETFONT); u32(0); u16(1); u16(0); u16(0); u16(100); u16(40);
  // No menu and the default window class, then the caption. The point size and face must follow
  // because the style has DS_SETFONT.
  u16(0); u16(0); wstr("T"); u16(8); wstr("MS Sans Serif");
  while (t.size() % 4) t.push_back(0);
  u32(WS_CHILD | WS_VISIBLE | WS_TABSTOP); u32(0); u16(5); u16(5); u16(40); u16(14); u16(1);
  // The last word is the size of the creation data, none here. It belongs to the template, so a
  // cut that loses only this word must fail as well.
  u16(0xFFFF); u16(0x80); wstr("OK"); u16(0);
  return t;
}

TEST_F(UiTest, MalformedResourcesAreRefusedWithoutHarm) {
  // Type 5 is a dialog and 6 a string block. The block's one entry is a length word, 2, and two
  // UTF-16 characters; the explicit 6 keeps the zero bytes in the std::string.
  std::string good = Res({{{5, 50}, ButtonTemplate()}, {{6, 1}, std::string("\x02\x00h\x00i\x00", 6)}});
  ASSERT_TRUE(LoadResourceBytes(good));
  hwt::g_dlg = [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    // Ending the dialog at once lets the calls below return without any scripted input.
    if (m == WM_INITDIALOG) EndDialog(h, 5);
    return m == WM_INITDIALOG;
  };
  EXPECT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(50), NULL, hwt::TestDlgProc, 0), 5);
  char buf[8];
  EXPECT_EQ(LoadStringA(NULL, 0, buf, 8), 2);
  EXPECT_STREQ(buf, "hi");
  EXPECT_EQ(LoadStringA(NULL, 1, buf, 8), 0);   // the block ends before string 1
  EXPECT_EQ(UiErrorCount(UiErrorKind::BadResources), 1u);

  // Every cut of the file, and some damaged headers, are refused or read safely.
  for (size_t n = 1; n < good.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    std::string cut = good.substr(0, n);
    // Some cuts still load, such as one right after the first entry, so either outcome is
    // accepted. What loads must then be readable: 5 if the dialog ran, -1 if it was refused.
    if (LoadResourceBytes(cut)) {
      LoadStringA(NULL, 0, buf, 8);
      EXPECT_LE(DialogBoxParamA(NULL, MAKEINTRESOURCEA(50), NULL, hwt::TestDlgProc, 0), 5);
    }
  }
  struct Damage {
    size_t at;
    // Offsets into the first entry's header: 3 and 7 make the data and header sizes huge, 4 makes
    // the header size 1, and 8 spoils the 0xFFFF before the type, so that it no longer marks an
    // ordinal.
    char byte;
  } damages[] = {{3, 0x7F}, {7, 0x7F}, {4, 0x01}, {8, 0x00}, {8, 0x41}};
  for (size_t i = 0; i < sizeof damages / sizeof damages[0]; ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    std::string bad = good;
    bad[damages[i].at] = damages[i].byte;
    LoadResourceBytes(bad);
    EXPECT_LE(DialogBoxParamA(NULL, MAKEINTRESOURCEA(50), NULL, hwt::TestDlgProc, 0), 5);
  }
  // Templates cut short inside a well-formed file: -1 and an error, never a crash.
  std::string tmpl = ButtonTemplate();
  for (size_t n = 0; n < tmpl.size(); ++n) {
    SCOPED_TRACE("template cut at " + std::to_string(n));
    // Res writes the length of the cut data, so the file itself must load, and only the template
    // reader can find the fault.
    ASSERT_TRUE(LoadResourceBytes(Res({{{5, 50}, tmpl.substr(0, n)}})));
    EXPECT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(50), NULL, hwt::TestDlgProc, 0), -1);
  }
  EXPECT_GT(UiErrorCount(UiErrorKind::BadResources), 0u);
  EXPECT_FALSE(LoadResourceFile("/nonexistent/file.res"));
  // Id 2 was in the fixture's resources; the loads above replaced them, and the failed load brings
  // nothing back.
  EXPECT_EQ(LoadStringA(NULL, 2, buf, 8), 0);
}

}  // namespace
