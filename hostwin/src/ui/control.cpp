// The test-control functions of the user half: settings, faults, running WinMain and the
// records.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/ui_state.h"

namespace hostwin {

using ui::Action;
using ui::S;

// Restores the default settings and drops injected faults and the script as well as the runtime
// state. RunWinMain calls ResetRuntime alone.
void ResetUi() {
  ui::State& s = S();
  s.screenW = 1024;
  s.screenH = 768;
  s.think = 1500;
  s.timeLimit = 600000;
  s.runShowCmd = SW_SHOWNORMAL;
  s.failTimers.clear();
  s.failClasses.clear();
  s.failCreate.clear();
  s.failDialogs.clear();
  s.script.clear();
  ui::ResetRuntime();
}

void SetScreenSize(int width, int height) {
  ui::State& s = S();
  // Sizes below 1 become 1, so the desktop rectangle is never empty.
  s.screenW = width < 1 ? 1 : width;
  s.screenH = height < 1 ? 1 : height;
  // The desktop may not exist yet; if it does, its rectangle has to follow the new size.
  ui::Window* d = ui::W(s.desktop);
  if (d != nullptr) d->rect = {0, 0, s.screenW, s.screenH};
}

// The value kThink itself is not stored: it is lowered by one, so the setting stays distinct from
// that constant.
void SetThinkTime(DWORD ms) { S().think = ms == kThink ? kThink - 1 : ms; }
void SetTimeLimit(DWORD ms) { S().timeLimit = ms; }
DWORD Now() { return (DWORD)S().now; }

// Each of these calls adds an entry, so naming the same target twice leaves two entries.
void FailSetTimer(UINT_PTR timerId) { S().failTimers.push_back(timerId); }
void FailRegisterClass(const std::string& className) { S().failClasses.push_back(className); }
void FailCreateWindow(const std::string& className) { S().failCreate.push_back(className); }
void FailDialog(int templateId) { S().failDialogs.push_back(templateId); }

// Starts from a fresh runtime state and returns what winMain returns. A null winMain still resets
// the state and stores showCmd, then gives 0.
int RunWinMain(WinMainFn winMain, const std::string& cmdLine, int showCmd) {
  ui::ResetRuntime();
  S().runShowCmd = showCmd;
  if (winMain == nullptr) return 0;
  // WinMain takes a writable string, so it gets a terminated copy that lasts until it returns; a
  // pointer kept longer would dangle.
  std::vector<char> line(cmdLine.begin(), cmdLine.end());
  line.push_back(0);
  return winMain(ModuleInstance(), NULL, line.data(), showCmd);
}

bool RunStopped() { return S().stopped; }

std::string ClassOf(HWND window) {
  ui::Window* w = ui::W(window);
  // An unknown window gives an empty string, which looks the same as an empty name.
  return w ? w->className : std::string();
}

std::string TextOf(HWND window) {
  ui::Window* w = ui::W(window);
  return w ? w->text : std::string();
}

// These accessors return references to the live records, so a caller who wants to compare two runs
// must copy them first.
const std::vector<BoxRecord>& Boxes() { return S().boxes; }
const std::vector<DialogRecord>& Dialogs() { return S().dialogs; }
const std::vector<WindowRecord>& CreatedWindows() { return S().created; }
const std::vector<ClassRecord>& RegisteredClasses() { return S().classRecords; }
const std::vector<TimerRecord>& TimerCalls() { return S().timerCalls; }
const std::vector<TickRecord>& Ticks() { return S().ticks; }
const std::vector<PostRecord>& PostedMessages() { return S().posts; }
const std::vector<PaintRecord>& Paints() { return S().paints; }
const std::vector<ActionRecord>& UserActions() { return S().actions; }
const std::vector<UiError>& UiErrors() { return S().errors; }

size_t UiErrorCount(UiErrorKind kind) {
  size_t n = 0;
  for (const UiError& e : S().errors)
    if (e.kind == kind) ++n;
  return n;
}

}  // namespace hostwin

namespace hostwin {
std::string Timeline() {
  std::string out;
  for (const auto& l : S().timeline) {
    char t[16];
    // The time is right-aligned to six places, so 1500 prints after two spaces and entries below a
    // million line up.
    std::snprintf(t, sizeof t, "%6lu ", (unsigned long)l.first);
    out += t + l.second + "\n";
  }
  return out;
}

}  // namespace hostwin
