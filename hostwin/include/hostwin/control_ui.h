// Test control of hostwin's user interface: resources, screen, the scripted user, UI faults,
// running a program's WinMain, and the records of what it showed and did.
//
// The virtual clock starts at 0 with every run and moves only through timers, scripted delays
// and Sleep. Whenever the program waits for a message (GetMessageA, a modal dialog, a message
// box) and nothing is queued, painted or due, the head of the script acts if it applies to what
// is open now; otherwise the clock jumps to the next due timer or scripted action. A run that
// can make no more progress, or passes the time limit, is stopped cleanly: the error is
// recorded, open boxes return 0, modal dialogs return -1 and GetMessageA returns 0, so WinMain
// unwinds.
//
// A message box belongs to its owner's top-level window, as under Wine: when that window is
// destroyed, the box goes with it and MessageBoxA returns 0.
//
// A box with no applicable scripted action at its head is answered after the think time by
// itself: MB_OK boxes with IDOK; others with the type's "No" (IDCANCEL for MB_OKCANCEL,
// MB_YESNOCANCEL, MB_RETRYCANCEL and MB_CANCELTRYCONTINUE, IDNO for MB_YESNO, IDABORT for
// MB_ABORTRETRYIGNORE), recorded as an UnscriptedBox error.
//
// Typical use:
//   hostwin::ResetUi();
//   hostwin::LoadResourceFile(resPath);
//   hostwin::TypeText(1001, "C:\\Tools");   // into the dialog open at that moment
//   hostwin::PressEnter();
//   hostwin::AnswerBox(IDOK);
//   int code = hostwin::RunWinMain(&WinMain);
//   then read Boxes(), Dialogs(), Paints(), Ticks(), UiErrors() ...
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace hostwin {

// ---- Setup ----

// Forgets windows, classes, queue, timers, GDI objects, records, script and UI faults; screen
// 1024 x 768, think time 1500 ms, time limit 600000 ms. Loaded resources stay.
void ResetUi();
// Replaces the program's resources with those of a compiled .res file; false (and no resources)
// when it cannot be read or is malformed.
bool LoadResourceFile(const std::string& resPath);
// The same, from the bytes of a .res file.
bool LoadResourceBytes(const std::string& resBytes);
// Width and height of the screen (desktop window, SM_CXSCREEN, SM_CYSCREEN).
void SetScreenSize(int width, int height);
// The delay of a scripted action given kThink, and of a box's own answer.
void SetThinkTime(DWORD ms);
// Virtual time after which a run is stopped as stuck.
void SetTimeLimit(DWORD ms);
// The module instance that RunWinMain passes and that the resource functions accept (NULL is
// taken as this too).
HINSTANCE ModuleInstance();
// The virtual clock, as GetTickCount gives it.
DWORD Now();

// ---- UI faults (cleared by ResetUi) ----

// SetTimer with this timer id fails (returns 0) until reset.
void FailSetTimer(UINT_PTR timerId);
// RegisterClassA of this class name (any letter case) fails.
void FailRegisterClass(const std::string& className);
// CreateWindowExA of this class name (any letter case) returns NULL without any message.
void FailCreateWindow(const std::string& className);
// DialogBoxParamA of this template id returns -1 without creating anything.
void FailDialog(int templateId);

// ---- The scripted user (cleared by ResetUi, kept by RunWinMain) ----

// Delay meaning "the think time" (SetThinkTime). A delay counts from the moment the action has
// become the head of the script and applies to what is open.
constexpr DWORD kThink = 0xFFFFFFFFu;
// templateId 0: any dialog. A dialog action applies when the topmost modal thing is a dialog
// (of that template); a box action when it is a message box; CloseMain when nothing modal is
// open; Wait and Do at any time.

// Answer the open message box with this button (IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE,
// IDYES, IDNO). A button that the box does not have is an ActionFailed error, and the box takes
// its own default answer.
void AnswerBox(int button, DWORD delayMs = kThink);
// The next message box asked for while this heads the script cannot be shown: MessageBoxA
// returns 0 at once.
void FailBox();
// Replace the text of edit control controlId in the dialog: it gets the focus (EN_SETFOCUS when
// it moves), then WM_SETTEXT (EN_UPDATE, EN_CHANGE to the dialog). A missing, disabled or
// read-only control is an ActionFailed error.
void TypeText(int controlId, const std::string& text, DWORD delayMs = kThink, int templateId = 0);
// Click button controlId: WM_COMMAND (controlId, BN_CLICKED) to the dialog. A missing,
// disabled or hidden button is an ActionFailed error.
void PressButton(int controlId, DWORD delayMs = kThink, int templateId = 0);
// Enter: WM_COMMAND with the focused push button's id, else the default push button's, else
// IDOK. Escape: WM_COMMAND IDCANCEL. Nothing when that button exists and is disabled.
void PressEnter(DWORD delayMs = kThink, int templateId = 0);
void PressEscape(DWORD delayMs = kThink, int templateId = 0);
// Close the main window (the first top-level window that is not a dialog) through its close
// box: WM_SYSCOMMAND SC_CLOSE, which DefWindowProcA turns into WM_CLOSE. Applies only while no
// box or dialog is open and the window is enabled.
void CloseMainWindow(DWORD delayMs = kThink);
// Post WM_CLOSE to the main window, as another program does (taskkill without /F), whatever is
// open: at any moment (kAnyMoment), while a message box is the topmost modal thing (kWhileBox),
// or while the dialog of that template is.
constexpr int kAnyMoment = -1;
constexpr int kWhileBox = -2;
void PostCloseToMain(DWORD delayMs = kThink, int whileOpen = kAnyMoment);
// Let ms of virtual time pass.
void Wait(DWORD ms);
// Call fn (it may post, send, invalidate ...) when the program waits, whatever is open.
void Do(std::function<void()> fn, DWORD delayMs = 0);
// Actions not yet consumed.
size_t PendingActions();

// ---- Running ----

typedef int(WINAPI* WinMainFn)(HINSTANCE, HINSTANCE, LPSTR, int);
// Clears the UI state and the records (script, faults, settings and resources stay), calls
// winMain(ModuleInstance(), NULL, a copy of cmdLine, showCmd) and returns its exit code.
int RunWinMain(WinMainFn winMain, const std::string& cmdLine = "", int showCmd = SW_SHOWNORMAL);
// True once the run has been stopped (Stuck, TimeLimit or Runaway).
bool RunStopped();

// ---- Looking at live windows ----

HWND MainWindow();   // the first top-level window alive that is not a dialog, or NULL
HWND TopDialog();    // the dialog of the innermost modal loop, or NULL
std::string ClassOf(HWND window);     // as registered; "" for no window
std::string TextOf(HWND window);      // the window's text
int IconGroupOf(HICON icon);          // the group id LoadIconA was asked for; -1 otherwise
int CursorIdOf(HCURSOR cursor);       // e.g. 32512 for IDC_ARROW; -1 otherwise
// Non-stock GDI objects created and not deleted.
long LiveGdiObjects();

// ---- Records (cleared by ResetUi and RunWinMain) ----

struct BoxRecord {
  HWND owner = NULL;
  std::string ownerClass;   // "#32770" for a dialog
  int ownerTemplate = -1;   // the owner's dialog template id, -1 when not a dialog
  std::string ownerTitle;   // the owner's text when the box opened
  std::string text, caption;
  UINT type = 0;
  int answer = 0;
  DWORD shownAt = 0, closedAt = 0;
  bool scripted = false;    // answered by a scripted action
  bool failed = false;      // could not be shown (answer 0)
};
const std::vector<BoxRecord>& Boxes();

struct TextSet {
  DWORD time = 0;
  std::string text;
};
struct ControlRecord {
  int id = 0;
  std::string className;    // "button", "edit", "static", or a registered class
  std::string text;         // when the dialog closed
  std::vector<TextSet> texts;  // every text set after creation (WM_SETTEXT), in order
  DWORD style = 0, exStyle = 0;
  RECT rect = {0, 0, 0, 0}; // in the dialog's client area, pixels
};
struct DialogRecord {
  HWND window = NULL;
  int templateId = -1;      // -1 for a named template
  HWND owner = NULL;
  std::string ownerClass;
  bool modal = true;
  std::string templateCaption;   // the template's title
  std::string caption;           // the dialog's text when it closed
  std::vector<TextSet> captions; // every caption set after creation, in order
  DWORD style = 0, exStyle = 0;  // as in the template
  std::string fontFace;
  int fontPointSize = 0;
  bool shown = false;
  RECT firstShownRect = {0, 0, 0, 0};  // screen, when it first became visible
  int focusAtShow = 0;                 // control id with the focus then, 0 for none
  std::vector<ControlRecord> controls; // template order
  INT_PTR result = 0;                  // EndDialog value (-1 when stopped)
  DWORD openedAt = 0, closedAt = 0;
  bool closed = false;
};
const std::vector<DialogRecord>& Dialogs();

struct WindowRecord {
  HWND window = NULL;
  std::string className, title;  // title: the latest text
  DWORD style = 0, exStyle = 0;  // at creation
  HWND parent = NULL, owner = NULL;
  int id = 0;
  RECT createRect = {0, 0, 0, 0};  // screen, after creation
  RECT rect = {0, 0, 0, 0};        // screen, the latest
  RECT clientRect = {0, 0, 0, 0};  // the latest
  std::vector<int> showCmds;       // every ShowWindow command
  bool visible = false, maximized = false, destroyed = false;
  DWORD createdAt = 0, destroyedAt = 0;
};
// Every window created (dialogs and controls too), in order.
const std::vector<WindowRecord>& CreatedWindows();

struct ClassRecord {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int iconGroup = -1;        // from IconGroupOf
  int cursorId = -1;         // from CursorIdOf
  bool brushIsColor = false; // hbrBackground from CreateSolidBrush
  COLORREF brushColor = 0;
  int brushSysColor = -1;    // hbrBackground (HBRUSH)(COLOR_x + 1): x
  bool ok = false;           // RegisterClassA succeeded
};
// Every RegisterClassA call.
const std::vector<ClassRecord>& RegisteredClasses();

struct TimerRecord {
  enum Kind { Set, SetFailed, Kill } kind = Set;
  DWORD time = 0;
  HWND window = NULL;
  std::string windowClass;
  UINT_PTR id = 0;
  UINT interval = 0;         // Set, SetFailed
  UINT_PTR result = 0;       // SetTimer's or KillTimer's
};
const std::vector<TimerRecord>& TimerCalls();

struct TickRecord {
  DWORD time = 0;
  HWND window = NULL;
  UINT_PTR id = 0;
};
// Every WM_TIMER taken from the queue.
const std::vector<TickRecord>& Ticks();

struct PostRecord {
  DWORD time = 0;
  HWND window = NULL;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
// Every PostMessageA (PostQuitMessage as WM_QUIT with the exit code).
const std::vector<PostRecord>& PostedMessages();

enum class GdiOp {
  BeginPaint, EndPaint, GetDC, ReleaseDC, CreateFont, CreateBrush, SelectObject, DeleteObject,
  SetTextColor, SetBkColor, SetBkMode, SetTextAlign, TextOut, FillRect
};
struct GdiCall {
  GdiOp op = GdiOp::TextOut;
  int x = 0, y = 0;           // TextOut
  std::string text;           // TextOut; SelectObject, DeleteObject, FillRect: the object
  RECT rect = {0, 0, 0, 0};   // FillRect, BeginPaint (rcPaint)
  COLORREF color = 0;         // SetTextColor, SetBkColor, CreateBrush, FillRect (the brush's)
  UINT value = 0;             // SetBkMode, SetTextAlign; BeginPaint: fErase
  uintptr_t object = 0;       // the handle given (SelectObject, DeleteObject, FillRect brush)
  uintptr_t result = 0;       // the handle or value returned
  // The font: CreateFont's description; for TextOut the selected font's, with fontStock set
  // to the stock id (e.g. SYSTEM_FONT) when it is a stock font.
  LOGFONTA font = {};
  int fontStock = -1;
  // TextOut: the context's state.
  COLORREF textColor = 0, bkColor = 0;
  int bkMode = 0;
  UINT align = 0;
};
struct PaintRecord {
  HWND window = NULL;
  std::string windowClass;
  DWORD time = 0;
  bool beginPaint = true;     // false: GetDC
  std::vector<GdiCall> calls; // in order, BeginPaint/GetDC first
};
// Every paint context (BeginPaint ... EndPaint, GetDC ... ReleaseDC), in order.
const std::vector<PaintRecord>& Paints();
// One line per call, e.g. TextOutA(50,30,"Demo Installation") font="Times New Roman"/48
// color=0xFFFFFF mode=1 align=0.
std::string Describe(const GdiCall& call);
std::string Describe(const PaintRecord& paint);  // its calls, one per line

struct ActionRecord {
  DWORD time = 0;
  std::string what;           // e.g. "AnswerBox 6", "TypeText 1001 \"C:\\Tools\""
  bool ok = true;
};
// Every scripted action taken, and the boxes' own answers.
const std::vector<ActionRecord>& UserActions();

enum class UiErrorKind {
  UnscriptedBox,     // a box other than MB_OK answered by itself
  Stuck,             // no message, no timer and no applicable action
  TimeLimit,         // past the virtual-time limit
  Runaway,           // 200000 messages without the clock moving, or sends 400 deep
  ActionFailed,      // a scripted action could not be done (missing control, absent button...)
  PaintNotValidated, // WM_PAINT left the update region in place (validated by hostwin)
  TooDeep,           // modal loops nested more than 64 deep (the box or dialog failed)
  BadResources       // a dialog template missing or malformed, a malformed string block
};
struct UiError {
  UiErrorKind kind = UiErrorKind::Stuck;
  DWORD time = 0;
  std::string detail;
};
const std::vector<UiError>& UiErrors();
// Errors of one kind.
size_t UiErrorCount(UiErrorKind kind);

// The run as readable lines in time order (windows, dialogs, boxes, actions, posts, ticks,
// errors), e.g. "  2500 box closed 6 \"Are you sure...\"": for the messages of failing tests.
std::string Timeline();

}  // namespace hostwin
