// The private state of hostwin's user half: one process-wide record of windows, classes, the
// queue, timers, modal loops, the scripted user, GDI objects and the records.
#pragma once
#include <windows.h>
#include <hostwin/control_ui.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostwin {
namespace ui {

// ---- Resources ----
struct ResName {
  bool isId = true;
  WORD id = 0;
  std::u16string name;  // upper-case ASCII folding applied when compared
};
struct Resource {
  ResName type, name;
  WORD language = 0;
  std::string data;
};
struct DlgItem {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  bool classIsAtom = false;
  WORD atom = 0;
  std::string className;
  bool titleIsOrdinal = false;
  WORD titleOrdinal = 0;
  std::string title;
  std::string creationData;
};
struct DlgTemplate {
  bool extended = false;
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string className;  // empty: the dialog class
  std::string title;
  bool hasFont = false;
  int pointSize = 0;
  std::string face;
  std::vector<DlgItem> items;
};
// Parses a standard or extended dialog template; false when it is malformed.
bool ParseDialogTemplate(const std::string& data, DlgTemplate& out);
// Parses a .res file into its entries; false when it is malformed.
bool ParseRes(const std::string& bytes, std::vector<Resource>& out);
// The entry of that type and name (an ordinal, or a string given as a resource-name pointer).
const Resource* FindRes(WORD type, LPCSTR name);
std::string Utf16ToAnsi(const std::u16string& s);

// ---- Windows ----
struct WndClass {
  std::string name;
  WNDCLASSA wc = {};
  bool system = false;
  ATOM atom = 0;
};

struct Window {
  HWND handle = NULL;
  int record = -1;  // index in CreatedWindows
  std::string className;
  WNDPROC proc = nullptr;
  HBRUSH classBrush = NULL;
  UINT classStyle = 0;
  bool builtinControl = false;
  std::string text;
  DWORD style = 0, exStyle = 0;
  HWND parent = NULL, owner = NULL;
  LONG_PTR id = 0;
  HINSTANCE instance = NULL;
  RECT rect = {0, 0, 0, 0};        // parent's client coordinates (children) or screen
  RECT normalRect = {0, 0, 0, 0};  // before maximising
  bool maximized = false, minimized = false;
  bool destroying = false, destroyed = false;
  std::vector<HWND> children;
  HFONT font = NULL;
  // Update region, kept as its bounding box in client coordinates.
  bool hasUpdate = false;
  RECT update = {0, 0, 0, 0};
  bool erasePending = false;
  // Controls.
  int limitText = 30000;
  int check = 0;
  // Dialogs.
  bool isDialog = false;
  DLGPROC dlgProc = nullptr;
  int dialogRecord = -1;
  bool ended = false;
  INT_PTR result = 0;
  int baseX = 8, baseY = 16;
  int templateId = -1;
};

struct Frame {
  enum Kind { Dialog, Box } kind = Dialog;
  HWND dialog = NULL;
  int box = -1;  // index in Boxes
  UINT type = 0;
  bool done = false;
  int answer = 0;
  uint64_t openedAt = 0;
  DWORD think = 0;
};

struct Action {
  enum Kind { Answer, FailBox, Type, Press, Enter, Escape, CloseMain, PostClose, Wait, Do } kind = Wait;
  int value = 0;
  std::string text;
  DWORD delay = 0;
  int templateId = 0;
  std::function<void()> fn;
  bool armed = false;
  uint64_t armedAt = 0;
};

struct Timer {
  HWND hwnd = NULL;
  UINT_PTR id = 0;
  UINT interval = 0;
  TIMERPROC proc = nullptr;
  uint64_t due = 0;
  uint64_t seq = 0;
};

struct GdiObject {
  enum Kind { Brush, Font, Pen, Palette } kind = Brush;
  bool stock = false;
  int stockId = -1;
  int sysColor = -1;
  COLORREF color = 0;
  LOGFONTA font = {};
  bool deleted = false;
};

struct Dc {
  HWND hwnd = NULL;
  bool paint = false;
  bool released = false;
  HGDIOBJ font = NULL, brush = NULL, pen = NULL;
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  int bkMode = 2;
  UINT align = 0;
  int record = -1;  // index in Paints
  RECT paintRect = {0, 0, 0, 0};
};

struct Icon {
  int group = -1;   // ordinal of the program's group, -1 for a named one
  int system = -1;  // IDI_/IDC_ id of a system icon or cursor
  bool cursor = false;
};

struct State {
  // Settings.
  int screenW = 1024, screenH = 768;
  DWORD think = 1500;
  DWORD timeLimit = 600000;
  int runShowCmd = SW_SHOWNORMAL;
  // Resources.
  std::vector<Resource> resources;
  // Faults.
  std::vector<UINT_PTR> failTimers;
  std::vector<std::string> failClasses, failCreate;
  std::vector<int> failDialogs;
  // Script.
  std::deque<Action> script;
  // Runtime.
  std::vector<WndClass> classes;
  ATOM nextAtom = 0xC000;
  std::vector<std::unique_ptr<Window>> windows;  // index = handle number
  HWND desktop = NULL, focus = NULL;
  std::deque<MSG> queue;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  uint64_t timerSeq = 0;
  UINT_PTR nextThreadTimer = 0x7FF0;
  uint64_t now = 0;
  uint64_t sinceClockMoved = 0;
  std::vector<Frame*> frames;
  bool stopped = false;
  int sendDepth = 0;
  std::vector<GdiObject> objects;
  std::vector<Dc> dcs;
  std::vector<int> openPaints;  // indexes in Paints of open paint contexts
  std::vector<Icon> icons;
  // Records.
  std::vector<BoxRecord> boxes;
  std::vector<DialogRecord> dialogs;
  std::vector<WindowRecord> created;
  std::vector<ClassRecord> classRecords;
  std::vector<TimerRecord> timerCalls;
  std::vector<TickRecord> ticks;
  std::vector<PostRecord> posts;
  std::vector<PaintRecord> paints;
  std::vector<ActionRecord> actions;
  std::vector<UiError> errors;
  std::vector<std::pair<DWORD, std::string>> timeline;
};

State& S();
void ResetRuntime();
void InitGdi();
void InitClasses();

// Adds a line to the run's timeline.
void Log(const std::string& line);
std::string HexText(uintptr_t v);

// Errors and stopping.
void AddError(UiErrorKind kind, const std::string& detail);
void Stop(UiErrorKind kind, const std::string& detail);

// Windows.
Window* W(HWND h);  // a window that exists (also while it is being destroyed), or nullptr
HWND HandleOf(size_t index);
bool SameName(const std::string& a, const std::string& b);
WndClass* FindClass(LPCSTR name);
HWND CreateWindowCore(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                      int w, int h, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param,
                      const std::function<void(Window&)>& setup);
HWND TopLevelOf(HWND h);
RECT ScreenRect(const Window& w);
RECT ClientRectOf(const Window& w);
POINT ClientOrigin(const Window& w);
void Expose(const RECT& screenRect, HWND except);
void UpdateRecord(Window& w);
std::string TitleOf(HWND h);
bool Visible(const Window& w);  // it and all its ancestors
LRESULT Send(HWND h, UINT msg, WPARAM wp, LPARAM lp);
void SnapshotDialog(Window& w);
void DialogEnter(HWND dlg);
void DialogEscape(HWND dlg);

// The scripted user (scripted_user.cpp).
// Lets the user act on what is open now (top: the innermost modal frame, or nullptr): the head
// of the script when it applies and is due, else an open box's own answer once its think time
// has passed. True when something was done; otherwise next is lowered to when one will be due.
bool UserActs(Frame* top, uint64_t& next);
// True when the head of the script is FailBox: it is taken, and the box asked for is not shown.
bool UserFailsBox();
// Records something the user did, or that was done in its place, among the user's actions.
void Note(const std::string& what, bool ok);
// What is open at the top, and the head of the script, as text for the reasons of a stop.
std::string FrameText(const Frame* top);
std::string NextActionText();

// Queue.
enum class Pump { Got, Progress, Stopped };
// Takes the next message; when nothing is there, lets the user act or the clock move.
// outer: the program's own GetMessageA (the quit message is only given there).
Pump NextMessage(MSG* msg, HWND filter, UINT lo, UINT hi, bool outer);
void RemoveTimersOf(HWND h);

// Painting.
HDC NewDc(HWND h, bool paint, const RECT& paintRect);
Dc* D(HDC h);  // a context not yet released, or nullptr
void Record(GdiCall call);  // into the innermost open paint context
COLORREF BrushColor(HBRUSH b, bool* ok);
int AddIcon(const Icon& icon);

// Handle ranges (never reused within a run).
constexpr uintptr_t kWindowBase = 0x00010000;
constexpr uintptr_t kGdiBase = 0x0A000000;
constexpr uintptr_t kIconBase = 0x0C000000;
constexpr uintptr_t kDcBase = 0x0D000000;
constexpr uintptr_t kInstance = 0x00400000;

}  // namespace ui
}  // namespace hostwin
