// The message queue, timers on the virtual clock and message boxes.
#include <algorithm>
#include <cstdint>

#include "ui/ui_state.h"

namespace hostwin {
namespace ui {
namespace {

// Supplies messages from posts, paint updates and timers on a virtual clock, which moves only when
// there is nothing to deliver or the program sleeps. NextMessage makes one attempt to find a
// message and otherwise calls Idle, where the simulated user acts or the clock jumps to the next
// event. GetMessageA and the modal loops share it and repeat while it reports Progress. A stopped
// run makes it return Stopped, which ends those loops.
constexpr uint64_t kRunaway = 200000;
constexpr size_t kMaxDepth = 64;
// The largest value, so taking the minimum with any real time replaces it.
constexpr uint64_t kNever = UINT64_MAX;

bool Match(HWND msgHwnd, HWND filter, UINT msg, UINT lo, UINT hi) {
  // The filter -1 accepts only messages without a window. NULL accepts all, and a window accepts
  // its own and its descendants' messages.
  if (filter == (HWND)(LONG_PTR)-1) {
    if (msgHwnd != NULL) return false;
  } else if (filter != NULL && msgHwnd != filter && !IsChild(filter, msgHwnd)) {
    return false;
  }
  // Two zeros mean no range; otherwise both limits are included.
  if (lo == 0 && hi == 0) return true;
  return msg >= lo && msg <= hi;
}

// Runs when no message fits. The user gets the first chance to act; only if nothing happens does
// time move on.
Pump Idle() {
  State& s = S();
  Frame* top = s.frames.empty() ? nullptr : s.frames.back();
  uint64_t next = kNever;
  if (UserActs(top, next)) return Pump::Progress;
  for (const Timer& t : s.timers)
    if (t.due > s.now) next = std::min(next, t.due);
  // Nothing could ever wake the program, so the run ends here instead of looping forever.
  if (next == kNever) {
    Stop(UiErrorKind::Stuck, "no message, timer or applicable action; " + FrameText(top) +
                                 "; next action: " + NextActionText());
    return Pump::Stopped;
  }
  if (next > s.timeLimit) {
    Stop(UiErrorKind::TimeLimit, "virtual time limit " + std::to_string(s.timeLimit) +
                                     " ms reached; " + FrameText(top) + "; next action: " +
                                     NextActionText());
    return Pump::Stopped;
  }
  // Only the clock moves here; the caller's next NextMessage finds the timer that has become due.
  s.now = next;
  s.sinceClockMoved = 0;
  return Pump::Progress;
}

// Counts messages delivered at one instant. A program that keeps posting to itself would otherwise
// never let Idle run, and the time limit would not be reached.
Pump Got() {
  State& s = S();
  if (++s.sinceClockMoved > kRunaway) {
    Stop(UiErrorKind::Runaway, "200000 messages without the clock moving");
    return Pump::Stopped;
  }
  return Pump::Got;
}

}  // namespace

// The order is posted messages, quit, paint, then timers. A modal loop passes outer as false and
// so never consumes the quit.
Pump NextMessage(MSG* out, HWND filter, UINT lo, UINT hi, bool outer) {
  State& s = S();
  if (s.stopped) return Pump::Stopped;
  *out = MSG();
  out->time = (DWORD)s.now;
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    // A message that does not fit the filter stays in the queue at its place.
    if (!Match(it->hwnd, filter, it->message, lo, hi)) continue;
    *out = *it;
    s.queue.erase(it);
    return Got();
  }
  if (outer && s.quitPending) {  // whatever the filters
    out->hwnd = NULL;
    out->message = WM_QUIT;
    out->wParam = (WPARAM)s.quitCode;
    s.quitPending = false;
    return Got();
  }
  // Paint messages are made from the window's state, not queued. The same window comes up again
  // until its update is cleared, normally by BeginPaint.
  for (size_t i = 2; i < s.windows.size(); ++i) {
    Window* w = s.windows[i].get();
    if (w == nullptr || w->destroyed || !w->hasUpdate || !Visible(*w)) continue;
    if (!Match(w->handle, filter, WM_PAINT, lo, hi)) continue;
    out->hwnd = w->handle;
    out->message = WM_PAINT;
    return Got();
  }
  Timer* best = nullptr;
  for (Timer& t : s.timers) {
    if (t.due > s.now || !Match(t.hwnd, filter, WM_TIMER, lo, hi)) continue;
    // The timer longest overdue goes first; among equals, the one created first.
    if (best == nullptr || t.due < best->due || (t.due == best->due && t.seq < best->seq)) best = &t;
  }
  if (best != nullptr) {
    out->hwnd = best->hwnd;
    out->message = WM_TIMER;
    out->wParam = best->id;
    // Carries the callback to DispatchMessageA, which calls it in place of the window procedure.
    out->lParam = (LPARAM)best->proc;
    // Counted from now and not from the missed time, so late ticks do not pile up. A 100 ms timer
    // due at 300 but fetched at 550 ticks once and is next due at 650.
    best->due = s.now + best->interval;
    TickRecord tr;
    tr.time = (DWORD)s.now;
    tr.window = best->hwnd;
    tr.id = best->id;
    s.ticks.push_back(tr);
    Log("tick " + std::to_string(best->id) + " " + ClassOf(best->hwnd));
    return Got();
  }
  return Idle();
}

void RemoveTimersOf(HWND h) {
  auto& t = S().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer& x) { return x.hwnd == h; }),
          t.end());
}

}  // namespace ui

HWND MainWindow() {
  ui::State& s = ui::S();
  for (size_t i = 2; i < s.windows.size(); ++i) {
    ui::Window* w = s.windows[i].get();
    if (w && !w->destroyed && w->parent == NULL && !w->isDialog && !(w->style & WS_CHILD))
      return w->handle;
  }
  return NULL;
}

// Searches from the innermost frame outwards, passing over message boxes and dialogs whose window
// is gone.
HWND TopDialog() {
  ui::State& s = ui::S();
  for (size_t i = s.frames.size(); i > 0; --i)
    if (s.frames[i - 1]->kind == ui::Frame::Dialog && ui::W(s.frames[i - 1]->dialog))
      return s.frames[i - 1]->dialog;
  return NULL;
}

}  // namespace hostwin

using namespace hostwin;
using namespace hostwin::ui;

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return Send(hWnd, Msg, wParam, lParam);
}

// A null window posts a thread message, which NextMessage returns but DispatchMessageA ignores.
// The entry in posts is a history and stays when the message is fetched.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  if (hWnd != NULL && W(hWnd) == nullptr) return FALSE;
  MSG m = MSG();
  m.hwnd = hWnd;
  m.message = Msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = (DWORD)s.now;
  s.queue.push_back(m);
  PostRecord r;
  r.time = (DWORD)s.now;
  r.window = hWnd;
  r.message = Msg;
  r.wParam = wParam;
  r.lParam = lParam;
  s.posts.push_back(r);
  Log("post " + HexText(Msg) + " " + std::to_string(wParam) + "/" + std::to_string(lParam) +
      " to " + ClassOf(hWnd));
  return TRUE;
}

VOID WINAPI PostQuitMessage(int nExitCode) {
  State& s = S();
  // Quit is a flag and not a queue entry, so matching posted messages are still delivered first. A
  // second call only replaces the exit code.
  s.quitPending = true;
  s.quitCode = nExitCode;
  PostRecord r;
  r.time = (DWORD)s.now;
  r.message = WM_QUIT;
  r.wParam = (WPARAM)nExitCode;
  s.posts.push_back(r);
  Log("quit " + std::to_string(nExitCode));
}

// Repeats until there is a message. An invalid window or pointer gives -1, which is also non-zero
// for callers that test only for FALSE.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) return -1;
  if (hWnd != NULL && hWnd != (HWND)(LONG_PTR)-1 && W(hWnd) == nullptr) return -1;
  for (;;) {
    Pump p = NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true);
    if (p == Pump::Got) return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    // A stopped run is presented as WM_QUIT, so the program's own message loop ends normally.
    if (p == Pump::Stopped) {
      *lpMsg = MSG();
      lpMsg->message = WM_QUIT;
      lpMsg->time = (DWORD)S().now;
      return FALSE;
    }
  }
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->message != WM_KEYDOWN) return FALSE;
  switch (lpMsg->wParam) {
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_TAB:
    case VK_BACK:
    case VK_SPACE:
      // For these five keys the character code equals the key code, 13 for Enter for instance, so
      // wParam can be passed on as it is. The character is queued behind messages already posted.
      PostMessageA(lpMsg->hwnd, WM_CHAR, lpMsg->wParam, lpMsg->lParam);
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
    TIMERPROC proc = (TIMERPROC)lpMsg->lParam;
    proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  // The target may have been destroyed between fetching and dispatching.
  if (lpMsg->hwnd == NULL || W(lpMsg->hwnd) == nullptr) return 0;
  LRESULT r = Send(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  if (lpMsg->message == WM_PAINT) {
    Window* w = W(lpMsg->hwnd);
    // An update that remains after painting would produce WM_PAINT again without end, so the
    // omission is recorded and the window validated.
    if (w != nullptr && w->hasUpdate) {
      AddError(UiErrorKind::PaintNotValidated, "window of class " + w->className);
      ValidateRect(lpMsg->hwnd, NULL);
    }
  }
  return r;
}

// Setting an existing timer again changes its interval, callback and due time but keeps its place
// in the creation order. Failed attempts are recorded as well.
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  State& s = S();
  TimerRecord rec;
  rec.time = (DWORD)s.now;
  rec.window = hWnd;
  rec.windowClass = ClassOf(hWnd);
  rec.id = nIDEvent;
  rec.interval = uElapse;
  bool fail = hWnd != NULL && W(hWnd) == nullptr;
  for (UINT_PTR f : s.failTimers) fail = fail || f == nIDEvent;
  if (fail) {
    rec.kind = TimerRecord::SetFailed;
    s.timerCalls.push_back(rec);
    Log("timer " + std::to_string(nIDEvent) + " could not be set on " + rec.windowClass);
    return 0;
  }
  // The clamped interval drives the timer, while the record keeps the requested one.
  UINT elapse = uElapse < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM
                                             : (uElapse > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : uElapse);
  UINT_PTR id = nIDEvent;
  Timer* existing = nullptr;
  for (Timer& t : s.timers)
    if (t.hwnd == hWnd && t.id == id && (hWnd != NULL || id != 0)) existing = &t;
  // A timer without a window gets a generated id unless the given one names an existing thread
  // timer; the caller needs the returned id to kill it.
  if (hWnd == NULL && existing == nullptr) id = s.nextThreadTimer++;
  if (existing == nullptr) {
    Timer t;
    t.hwnd = hWnd;
    t.id = id;
    t.seq = s.timerSeq++;
    s.timers.push_back(t);
    existing = &s.timers.back();
  }
  existing->interval = elapse;
  existing->proc = lpTimerFunc;
  existing->due = s.now + elapse;
  // Zero would mean failure, so a window timer with id 0 reports 1 although it is stored under 0.
  UINT_PTR result = hWnd == NULL ? id : (id != 0 ? id : 1);
  rec.id = id;
  rec.result = result;
  s.timerCalls.push_back(rec);
  Log("timer " + std::to_string(id) + " set, " + std::to_string(elapse) + " ms, on " +
      rec.windowClass);
  return result;
}

// Window and id must both match. Ticks are not queued in advance, so none is left waiting after
// the timer is removed.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  State& s = S();
  TimerRecord rec;
  rec.kind = TimerRecord::Kill;
  rec.time = (DWORD)s.now;
  rec.window = hWnd;
  rec.windowClass = ClassOf(hWnd);
  rec.id = uIDEvent;
  BOOL found = FALSE;
  for (auto it = s.timers.begin(); it != s.timers.end(); ++it)
    if (it->hwnd == hWnd && it->id == uIDEvent) {
      s.timers.erase(it);
      found = TRUE;
      break;
    }
  rec.result = (UINT_PTR)found;
  s.timerCalls.push_back(rec);
  if (found) Log("timer " + std::to_string(uIDEvent) + " killed on " + rec.windowClass);
  return found;
}

DWORD WINAPI GetTickCount(void) { return (DWORD)S().now; }

VOID WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  const uint64_t kStart = 133485408000000000ull;  // 2024-01-01 00:00 UTC
  // File times count units of 100 ns, 10000 to a millisecond; at 1500 ms this adds 15000000.
  uint64_t t = kStart + (uint64_t)S().now * 10000;
  time->dwLowDateTime = (DWORD)t;
  time->dwHighDateTime = (DWORD)(t >> 32);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  // A thousand counts per millisecond, so 1500 ms reads as 1500000.
  count->QuadPart = (LONGLONG)S().now * 1000;
  return TRUE;
}

// Time passes without any message being delivered. Timers that fall due meanwhile tick once each
// when messages are next fetched.
VOID WINAPI Sleep(DWORD dwMilliseconds) {
  State& s = S();
  s.now += dwMilliseconds;
  s.sinceClockMoved = 0;
  if (s.now > s.timeLimit) Stop(UiErrorKind::TimeLimit, "Sleep passed the virtual time limit");
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  State& s = S();
  BoxRecord rec;
  Window* ow = W(hWnd);
  rec.owner = hWnd;
  rec.ownerClass = ow ? ow->className : std::string();
  rec.ownerTemplate = (ow && ow->isDialog) ? ow->templateId : -1;
  rec.ownerTitle = ow ? ow->text : std::string();
  rec.text = lpText ? lpText : "";
  rec.caption = lpCaption ? lpCaption : "Error";
  rec.type = uType;
  rec.shownAt = rec.closedAt = (DWORD)s.now;
  s.boxes.push_back(rec);
  // Kept as an index because boxes opened inside the loop below append to the same list.
  int index = (int)s.boxes.size() - 1;
  Log("box " + HexText(uType) + " \"" + rec.text + "\" owner " +
      (rec.ownerClass.empty() ? std::string("none") : rec.ownerClass));
  auto failed = [&](const char* why) {
    s.boxes[index].failed = true;
    // A failure asked for by the script passes no reason and so adds no note.
    if (why) Note(std::string("box not shown: ") + why, false);
    return 0;
  };
  if (hWnd != NULL && ow == nullptr) return failed("no such owner window");
  if (s.stopped) return failed("the run is stopped");
  if (s.frames.size() >= kMaxDepth) {
    AddError(UiErrorKind::TooDeep, "message box \"" + rec.text + "\"");
    return failed("too deep");
  }
  if (UserFailsBox()) {
    s.boxes[index].scripted = true;
    return failed(nullptr);
  }
  HWND ownerTop = hWnd ? TopLevelOf(hWnd) : NULL;
  if (ownerTop == s.desktop) ownerTop = NULL;
  bool disabledOwner = false;
  HWND savedFocus = GetFocus();
  if (ownerTop != NULL && IsWindowEnabled(ownerTop)) {
    EnableWindow(ownerTop, FALSE);
    disabledOwner = true;
  }
  Frame f;
  f.kind = Frame::Box;
  f.box = index;
  f.type = uType;
  f.openedAt = s.now;
  f.think = s.think;
  // This loop never sets done itself; the answer arrives through this pointer. The frame is on the
  // stack and has to be taken off the list before returning.
  s.frames.push_back(&f);
  while (!f.done && !s.stopped) {
    // The box is a window owned by ownerTop and is destroyed with it, as under Wine (a reset
    // from inside the loop, which forgets the box too, is not that).
    bool known = std::find(s.frames.begin(), s.frames.end(), &f) != s.frames.end();
    if (ownerTop != NULL && W(ownerTop) == nullptr && known) {
      Log("box destroyed with its owner");
      break;
    }
    MSG m;
    // As in a modal dialog, a pending quit is left for the program's own loop.
    Pump p = NextMessage(&m, NULL, 0, 0, false);
    if (p == Pump::Stopped) break;
    if (p == Pump::Got) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  auto mine = std::find(s.frames.begin(), s.frames.end(), &f);
  if (mine != s.frames.end()) s.frames.erase(mine);
  // Zero when the loop ended unanswered, because the run stopped or the owner was destroyed.
  int answer = f.done ? f.answer : 0;
  if (disabledOwner && W(ownerTop) != nullptr) EnableWindow(ownerTop, TRUE);
  // The owner gets the focus back where it was, as on reactivation.
  if (savedFocus != NULL && W(savedFocus) != nullptr) SetFocus(savedFocus);
  // A nominal box size, centred: on a screen 800 wide it spans 240 to 560. That area is handed to
  // Expose now that the box is gone.
  int bw = 320, bh = 130;
  RECT boxRect = {(s.screenW - bw) / 2, (s.screenH - bh) / 2, (s.screenW + bw) / 2,
                  (s.screenH + bh) / 2};
  Expose(boxRect, NULL);
  if ((size_t)index < s.boxes.size()) {  // a reset from inside the loop forgets the box
    s.boxes[index].answer = answer;
    s.boxes[index].closedAt = (DWORD)s.now;
  }
  Log("box answered " + std::to_string(answer));
  return answer;
}

BOOL WINAPI MessageBeep(UINT) { return TRUE; }
