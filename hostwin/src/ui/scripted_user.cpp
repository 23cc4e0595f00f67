// The scripted user: the actions a test queues, when the head of the script applies and what
// it does, and the answer a message box gives by itself when no action applies.
#include <algorithm>
#include <cstdint>

#include "ui/ui_state.h"

namespace hostwin {
namespace ui {
namespace {

// Plays the part of a person at the keyboard from a queue of actions, strictly in order. UserActs
// looks at the head of the queue, asks Applies whether it fits what is open, waits out its delay
// on the simulated clock, then removes it and hands it to Perform. An open message box that the
// head does not fit answers itself after its own think time. The public calls at the end merely
// append to the queue; nothing happens until UserActs or UserFailsBox is called. Results go to the
// shared timeline, action records and error list.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The dialog suffix is added for a nonzero templateId, and not every kind shows it.
std::string ActionText(const Action& a) {
  std::string t = a.templateId ? " (dialog " + std::to_string(a.templateId) + ")" : "";
  switch (a.kind) {
    case Action::Answer: return "AnswerBox " + std::to_string(a.value);
    case Action::FailBox: return "FailBox";
    case Action::Type: return "TypeText " + std::to_string(a.value) + " " + Quote(a.text) + t;
    case Action::Press: return "PressButton " + std::to_string(a.value) + t;
    case Action::Enter: return "PressEnter" + t;
    case Action::Escape: return "PressEscape" + t;
    case Action::CloseMain: return "CloseMainWindow";
    case Action::PostClose: return "PostCloseToMain" + t;
    case Action::Wait: return "Wait " + std::to_string(a.delay);
    case Action::Do: return "Do";
  }
  return "?";
}

// The mask drops icon and default-button flags: MB_YESNO with MB_ICONQUESTION is 0x24 and is
// judged as 0x4. An unknown type counts as having OK alone.
bool Offered(UINT type, int b) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return b == IDOK;
    case MB_OKCANCEL: return b == IDOK || b == IDCANCEL;
    case MB_ABORTRETRYIGNORE: return b == IDABORT || b == IDRETRY || b == IDIGNORE;
    case MB_YESNOCANCEL: return b == IDYES || b == IDNO || b == IDCANCEL;
    case MB_YESNO: return b == IDYES || b == IDNO;
    case MB_RETRYCANCEL: return b == IDRETRY || b == IDCANCEL;
    case MB_CANCELTRYCONTINUE: return b == IDCANCEL || b == IDTRYAGAIN || b == IDCONTINUE;
    default: return b == IDOK;
  }
}

// Picks the answer that commits to least: Cancel where the box has it, else Abort or No, and OK
// when there is nothing else. Its answers must stay among those Offered accepts for the same type.
int DefaultAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDOK;
  }
}

// Closes the box frame with the default answer. Pass false for noteUnscripted when the caller has
// already reported an error for this box, so that it is not reported twice.
void AutoAnswer(Frame& f, bool noteUnscripted) {
  BoxRecord& b = S().boxes[f.box];
  f.answer = DefaultAnswer(b.type);
  f.done = true;
  // A box with just an OK button leaves no choice to script, so answering it is no error.
  bool plainOk = (b.type & MB_TYPEMASK) == MB_OK;
  if (!plainOk && noteUnscripted)
    AddError(UiErrorKind::UnscriptedBox, "box " + Quote(b.text) + " type " + HexText(b.type) +
                                             " answered " + std::to_string(f.answer));
  Note("box answered by itself " + std::to_string(f.answer), plainOk);
}

// Changes nothing, so it can be asked again and again while time passes. Perform relies on it: for
// box and dialog actions a true result means that top is set and of the right kind.
bool Applies(const Action& a, const Frame* top) {
  State& s = S();
  switch (a.kind) {
    case Action::Answer:
    case Action::FailBox:
      return top != nullptr && top->kind == Frame::Box;
    case Action::Type:
    case Action::Press:
    case Action::Enter:
    case Action::Escape: {
      // The innermost frame counts: a message box opened over a dialog holds back typing and
      // pressing until it is closed.
      if (top == nullptr || top->kind != Frame::Dialog) return false;
      Window* d = W(top->dialog);
      // A templateId of 0 accepts whichever dialog is on top. One that has ended but is still in
      // its frame no longer takes input.
      return d != nullptr && !d->ended && (a.templateId == 0 || d->templateId == a.templateId);
    }
    case Action::CloseMain: {
      HWND m = MainWindow();
      // Closing by hand needs no modal frame open and an enabled main window; otherwise the action
      // stays at the head and waits.
      return s.frames.empty() && m != NULL && IsWindowEnabled(m);
    }
    case Action::PostClose: {
      // For this kind templateId says what must be open: kAnyMoment for no condition, kWhileBox
      // for a message box, or else the template of the dialog on top.
      if (a.templateId == kAnyMoment) return true;
      if (a.templateId == kWhileBox) return top != nullptr && top->kind == Frame::Box;
      if (top == nullptr || top->kind != Frame::Dialog) return false;
      Window* d = W(top->dialog);
      return d != nullptr && d->templateId == a.templateId;
    }
    case Action::Wait:
    case Action::Do:
      return true;
  }
  return false;
}

// Records the failure both as an error and as a user action. Callers return straight after it,
// which skips the success note at the end of Perform.
void Fail(const Action& a, const std::string& why) {
  AddError(UiErrorKind::ActionFailed, ActionText(a) + ": " + why);
  Note(ActionText(a) + ": " + why, false);
}

// Call it only after Applies has said yes for the same top. The action has already left the queue,
// so a failed one is not tried again.
void Perform(Action& a, Frame* top) {
  State& s = S();
  switch (a.kind) {
    case Action::Answer: {
      BoxRecord& b = s.boxes[top->box];
      if (!Offered(b.type, a.value)) {
        Fail(a, "the box (type " + HexText(b.type) + ") has no such button");
        // The box must still close or the program would wait on it, so it gets its default answer.
        // The error above is enough, hence false.
        AutoAnswer(*top, false);
        return;
      }
      top->answer = a.value;
      top->done = true;
      b.scripted = true;
      break;
    }
    case Action::FailBox:
      // Answer 0 is what MessageBox returns when it fails, and no button has that value.
      top->answer = 0;
      top->done = true;
      s.boxes[top->box].failed = true;
      s.boxes[top->box].scripted = true;
      break;
    case Action::Type: {
      HWND c = GetDlgItem(top->dialog, a.value);
      Window* w = W(c);
      if (w == nullptr) return Fail(a, "no such control");
      if (!SameName(w->className, "edit")) return Fail(a, "not an edit control");
      // A control may count as hidden just because its dialog is not shown, so this is a failure
      // only when the dialog itself is visible.
      if (!Visible(*w) && (W(top->dialog)->style & WS_VISIBLE)) return Fail(a, "hidden");
      if (w->style & WS_DISABLED) return Fail(a, "disabled");
      if (w->style & ES_READONLY) return Fail(a, "read-only");
      SetFocus(c);
      std::string text = a.text;
      // Cuts the text as an edit control's limit does for typing: with a limit of 3, "abcde"
      // becomes "abc". A negative limit means no cut. WM_SETTEXT then replaces the old text
      // instead of adding to it.
      if (w->limitText >= 0 && text.size() > (size_t)w->limitText) text.resize(w->limitText);
      SendMessageA(c, WM_SETTEXT, 0, (LPARAM)text.c_str());
      break;
    }
    case Action::Press: {
      HWND c = GetDlgItem(top->dialog, a.value);
      Window* w = W(c);
      if (w == nullptr) return Fail(a, "no such control");
      if (!SameName(w->className, "button")) return Fail(a, "not a button");
      if (!(w->style & WS_VISIBLE)) return Fail(a, "hidden");
      if (w->style & WS_DISABLED) return Fail(a, "disabled");
      SetFocus(c);
      // Moving the focus can run the program's own code, which may destroy the button, so the
      // pointer is looked up anew. If it is gone no command is sent, yet the press is noted as
      // done.
      if ((w = W(c)) == nullptr) break;
      // Automatic check boxes and radio buttons change state before they report the click.
      switch (w->style & BS_TYPEMASK) {
        case BS_AUTOCHECKBOX: w->check = w->check ? 0 : 1; break;
        // Goes round 0, 1, 2 and back to 0.
        case BS_AUTO3STATE: w->check = (w->check + 1) % 3; break;
        case BS_AUTORADIOBUTTON: w->check = 1; break;
        default: break;
      }
      if (W(top->dialog) != nullptr)
        Send(top->dialog, WM_COMMAND, MAKEWPARAM(a.value, BN_CLICKED), (LPARAM)c);
      break;
    }
    case Action::Enter:
      DialogEnter(top->dialog);
      break;
    case Action::Escape:
      DialogEscape(top->dialog);
      break;
    case Action::CloseMain:
      // Sent, so the program handles it before this returns; PostClose below puts its message in
      // the queue instead, to be met whenever messages are next taken.
      Send(MainWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case Action::PostClose:
      if (MainWindow() == NULL) return Fail(a, "no main window");
      PostMessageA(MainWindow(), WM_CLOSE, 0, 0);
      break;
    case Action::Wait:
      break;
    case Action::Do:
      // An action without a function does nothing and is still noted as done.
      if (a.fn) a.fn();
      break;
  }
  // Written after the work, so timeline lines that the work itself causes come before this one.
  Note(ActionText(a), true);
}

}  // namespace

void Note(const std::string& what, bool ok) {
  Log("user " + what + (ok ? "" : " (failed)"));
  ActionRecord r;
  r.time = (DWORD)S().now;
  r.what = what;
  r.ok = ok;
  S().actions.push_back(r);
}

// A dialog whose window no longer exists is shown as -1 with empty text.
std::string FrameText(const Frame* f) {
  if (f == nullptr) return "nothing modal open";
  if (f->kind == Frame::Box) {
    const BoxRecord& b = S().boxes[f->box];
    return "message box " + Quote(b.text) + " type " + HexText(b.type);
  }
  Window* w = W(f->dialog);
  return "dialog " + std::to_string(w ? w->templateId : -1) + " " + Quote(w ? w->text : "");
}

// next is only ever lowered, so the caller must set it to its own latest time first. It is left
// alone when something was done.
bool UserActs(Frame* top, uint64_t& next) {
  State& s = S();
  bool headApplies = false;
  if (!s.script.empty()) {
    Action& a = s.script.front();
    if (Applies(a, top)) {
      headApplies = true;
      // The delay starts when the action first fits, not when it was queued. With a think time of
      // 1500, one that first fits at 4000 is due at 5500.
      if (!a.armed) {
        a.armed = true;
        a.armedAt = s.now;
        // The mark is replaced by the think time in force now, and that value stays if the action
        // is armed again later.
        if (a.delay == kThink) a.delay = s.think;
      }
      uint64_t due = a.armedAt + a.delay;
      if (due <= s.now) {
        // Moved out and removed before it runs: the work may run program code that comes back here
        // or queues more actions, and must not find this one still at the head.
        Action act = std::move(a);
        s.script.pop_front();
        Perform(act, top);
        return true;
      }
      next = std::min(next, due);
    } else {
      a.armed = false;  // the delay counts again from when it next applies
    }
  }
  // A head that fits but is not yet due holds the box open past its think time. A box opened at
  // 1000 with think 1500 closes itself at 2500, but a fitting AnswerBox with delay 5000 keeps it
  // until 6000. Wait and Do always fit, so they hold it as well.
  if (top != nullptr && top->kind == Frame::Box && !headApplies) {
    uint64_t due = top->openedAt + top->think;
    if (due <= s.now) {
      AutoAnswer(*top, true);
      return true;
    }
    next = std::min(next, due);
  }
  return false;
}

// Takes FailBox without regard to any delay. If another action stands before it, it is left in the
// queue.
bool UserFailsBox() {
  State& s = S();
  if (s.script.empty() || s.script.front().kind != Action::FailBox) return false;
  s.script.pop_front();
  Note("FailBox", true);
  return true;
}

std::string NextActionText() {
  // Shows the head without removing or arming it.
  return S().script.empty() ? "none" : ActionText(S().script.front());
}

}  // namespace ui

using ui::Action;
using ui::S;

namespace {
void Add(Action::Kind kind, int value, const std::string& text, DWORD delay, int templateId) {
  Action a;
  a.kind = kind;
  a.value = value;
  a.text = text;
  a.delay = delay;
  a.templateId = templateId;
  S().script.push_back(std::move(a));
}
}  // namespace

void AnswerBox(int button, DWORD delayMs) { Add(Action::Answer, button, "", delayMs, 0); }
void FailBox() { Add(Action::FailBox, 0, "", 0, 0); }
void TypeText(int controlId, const std::string& text, DWORD delayMs, int templateId) {
  Add(Action::Type, controlId, text, delayMs, templateId);
}
void PressButton(int controlId, DWORD delayMs, int templateId) {
  Add(Action::Press, controlId, "", delayMs, templateId);
}
void PressEnter(DWORD delayMs, int templateId) { Add(Action::Enter, 0, "", delayMs, templateId); }
void PressEscape(DWORD delayMs, int templateId) {
  Add(Action::Escape, 0, "", delayMs, templateId);
}
void CloseMainWindow(DWORD delayMs) { Add(Action::CloseMain, 0, "", delayMs, 0); }
void PostCloseToMain(DWORD delayMs, int whileOpen) {
  Add(Action::PostClose, 0, "", delayMs, whileOpen);
}
// A wait of exactly kThink would be read as "use the think time", so it is made one millisecond
// shorter.
void Wait(DWORD ms) { Add(Action::Wait, 0, "", ms == kThink ? kThink - 1 : ms, 0); }
void Do(std::function<void()> fn, DWORD delayMs) {
  Add(Action::Do, 0, "", delayMs, 0);
  // Add has just put this action at the back, so back() is the one that gets the function.
  S().script.back().fn = std::move(fn);
}
// An action being performed has already been removed and is not counted.
size_t PendingActions() { return S().script.size(); }


}  // namespace hostwin
