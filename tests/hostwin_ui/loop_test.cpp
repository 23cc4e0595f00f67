// The queue, nested modal loops, the virtual clock, the scripted user's rules, paint recording,
// and runs that can make no progress.
#include <chrono>
#include <cstring>

#include "ui_test.h"

namespace {

using namespace hostwin;
using hwt::UiTest;

// Virtual time moves only when a timer falls due or the code sleeps, so a run of 34.5 virtual
// seconds has to finish in under two real ones. The window procedure counts its own ticks and
// destroys the window on the thirtieth, which posts the quit code that Loop and then Run hand
// back.
TEST_F(UiTest, ClockJumpsToDueTimersAndABlockGivesOneTick) {
  int ticks = 0;
  HWND main = NULL;
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER) {
      // This runs at 3000, so the clock reads 8500 when Sleep returns. The expirations of 4000 to
      // 8000 fell inside the block and may yield a single tick between them.
      if (++ticks == 3) Sleep(5500);  // a long block: the expirations must not pile up
      if (ticks == 30) DestroyWindow(h);
      return 0;
    }
    if (m == WM_DESTROY) {
      PostQuitMessage(4);
      return 0;
    }
    return std::nullopt;
  };
  auto start = std::chrono::steady_clock::now();
  int code = hwt::Run([&] {
    main = hwt::MakeMain();
    EXPECT_EQ(SetTimer(main, 1, 1000, NULL), 1u);
    ShowWindow(main, SW_SHOW);
    return hwt::Loop();
  });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 4);
  // The late tick comes at 8500 and the period counts on from there: 9500, 10500 and so on, not
  // back on the whole seconds. Three ticks before the block and 27 after it make 30, the last at
  // 8500 + 26 * 1000 = 34500, which is also where the clock must stop.
  std::vector<DWORD> want = {1000, 2000, 3000};
  for (DWORD t = 8500; want.size() < 30; t += 1000) want.push_back(t);
  EXPECT_EQ(hwt::TickTimes(main, 1), want);
  EXPECT_EQ(Now(), 34500u);
  EXPECT_EQ(GetTickCount(), 34500u);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(UiErrors().empty());
}

// Three loops end up nested: the main loop, the dialog's and the box's. The main timer opens the
// dialog at 1000, the dialog's timer opens a box at 3000 and again at 5000, and each box is
// answered 1500 later. The Yes at 6500 ends the dialog, after which the main window destroys
// itself. The state flags are sampled from inside the callbacks because the windows are gone by
// the time the expectations run.
TEST_F(UiTest, NestedModalLoopsKeepDispatchingAndDisableOwners) {
  HWND main = NULL, dlg = NULL;
  bool started = false, inBox = false;
  int dlgTicks = 0;
  INT_PTR dialogResult = 0;
  BOOL mainEnabledInDialog = TRUE, mainEnabledAfter = FALSE;
  BOOL dlgEnabledInBox = TRUE, dlgEnabledAfterBox = FALSE;
  std::vector<DWORD> mainPaints;
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER && !started) {
      // Has to be set before the dialog opens. The main timer keeps ticking inside the dialog's
      // loop, and a later tick that still saw false would open a second dialog from within the
      // first.
      started = true;
      dialogResult = DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(102), h,
                                     hwt::TestDlgProc, 0);
      mainEnabledAfter = IsWindowEnabled(h);
      DestroyWindow(h);
      return 0;
    }
    if (m == WM_PAINT) mainPaints.push_back(GetTickCount());
    if (m == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return std::nullopt;
  };
  hwt::g_dlg = [&](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      dlg = h;
      SetTimer(h, 11, 1000, NULL);
      mainEnabledInDialog = IsWindowEnabled(main);
      return TRUE;
    }
    if (m == WM_TIMER) {
      ++dlgTicks;
      // Ticks at 4000 and 6000 arrive while the box's loop is running, and they are the only
      // moments at which the dialog can look at its own enabled state with a box above it.
      if (inBox) {
        dlgEnabledInBox = IsWindowEnabled(h);
      } else if (dlgTicks % 2 == 0) {
        inBox = true;
        int a = MessageBoxA(h, "Sure?", "Caption", MB_YESNO | MB_ICONQUESTION);
        inBox = false;
        dlgEnabledAfterBox = IsWindowEnabled(h);
        // The first answer is No, so the dialog stays open and its timer brings up the second box
        // two ticks later. Only the second answer, Yes, gets here with a result of 1.
        if (a == IDYES) EndDialog(h, 1);
      }
      return TRUE;
    }
    if (m == WM_DESTROY) KillTimer(h, 11);
    return 0;
  };
  // Answers are used up in order, one per box: No for the box at 3000, Yes for the one at 5000.
  AnswerBox(IDNO);
  AnswerBox(IDYES);
  hwt::Run([&] {
    main = hwt::MakeMain();
    SetTimer(main, 1, 1000, NULL);
    ShowWindow(main, SW_SHOWMAXIMIZED);
    UpdateWindow(main);
    return hwt::Loop();
  });
  EXPECT_EQ(dialogResult, 1);
  // The main window gets its ticks at 2000 to 6000 through the dialog's and the boxes' loops,
  // although it is disabled then. Its next one would be due at 7000, but the window is gone at
  // 6500.
  EXPECT_EQ(hwt::TickTimes(main, 1), (std::vector<DWORD>{1000, 2000, 3000, 4000, 5000, 6000}));
  EXPECT_EQ(hwt::TickTimes(dlg, 11), (std::vector<DWORD>{2000, 3000, 4000, 5000, 6000}));
  EXPECT_FALSE(mainEnabledInDialog);
  EXPECT_TRUE(mainEnabledAfter);
  EXPECT_FALSE(dlgEnabledInBox);
  EXPECT_TRUE(dlgEnabledAfterBox);
  ASSERT_EQ(Boxes().size(), 2u);
  // The dialog's timer is set at 1000, so its second tick falls at 3000 and its fourth at 5000.
  // Adding the default think time of 1500 gives the closing times 4500 and 6500.
  struct WantBox {
    DWORD shown, closed;
    int answer;
  } want[] = {{3000, 4500, IDNO}, {5000, 6500, IDYES}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("box " + std::to_string(i));
    const BoxRecord& b = Boxes()[i];
    EXPECT_EQ(b.owner, dlg);
    EXPECT_EQ(b.ownerClass, "#32770");
    EXPECT_EQ(b.ownerTemplate, 102);
    EXPECT_EQ(b.ownerTitle, "Destination Directory");
    EXPECT_EQ(b.text, "Sure?");
    EXPECT_EQ(b.caption, "Caption");
    // MB_YESNO is 0x4 and MB_ICONQUESTION is 0x20, together 0x24, the same value the timeline
    // prints below.
    EXPECT_EQ(b.type, 0x24u);
    EXPECT_EQ(b.shownAt, want[i].shown);
    EXPECT_EQ(b.closedAt, want[i].closed);
    EXPECT_EQ(b.answer, want[i].answer);
    EXPECT_TRUE(b.scripted);
  }
  // The main window repaints inside the dialog's loop once the first box has gone.
  EXPECT_EQ(mainPaints, (std::vector<DWORD>{0, 4500}));
  // Created at (0, 0) of the maximised owner's client area, below its caption.
  const DialogRecord& d = Dialogs().at(0);
  EXPECT_EQ(d.owner, main);
  EXPECT_EQ(d.firstShownRect.left, 0);
  // The maximised window's frame hangs over the edge of the screen, so its client area begins at x
  // = 0 and just one caption height down.
  EXPECT_EQ(d.firstShownRect.top, GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(d.closedAt, 6500u);
  EXPECT_TRUE(UiErrors().empty());
  // The timeline tells the same story in order.
  std::string t = Timeline();
  size_t at = 0;
  for (const char* line : {"     0 window created TestMain \"Main\"", "  1000 dialog 102 opened",
                           "  3000 box 0x24 \"Sure?\" owner #32770", "  4500 user AnswerBox 7",
                           "  6500 box answered 6", "  6500 dialog 102 returned 1",
                           "  6500 quit 0", "  6500 window destroyed TestMain"}) {
    // The search starts at the previous match, so a line that exists but comes too early counts as
    // missing. After a miss the position stays put, and the remaining lines are still checked. In
    // the lines themselves 7 is IDNO and 6 is IDYES.
    size_t found = t.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << t;
    if (found != std::string::npos) at = found;
  }
}

// Each row queues its actions, shows one box without an owner and compares the answer, the
// reported errors, how long the box stood open and how many actions are left over. A lone OK
// button needs no script. Other boxes without a fitting answer still close after the think time,
// with No or Abort in these rows, but the run records UnscriptedBox.
TEST_F(UiTest, ScriptedBoxAnswersFollowTheRules) {
  using K = UiErrorKind;
  struct Case {
    const char* name;
    UINT type;
    std::function<void()> script;
    int answer;
    std::vector<K> errors;
    // Virtual milliseconds between showing and closing. 1500 is the default think time; an
    // explicit delay replaces it, and Wait adds to it, so Wait(700) followed by a delay of 0 gives
    // 700.
    DWORD duration;
    // Actions still queued afterwards. An answer naming a button the box lacks is used up and
    // reported as ActionFailed, which leaves 0. An action meant for a dialog or the main window
    // does not apply to a box and stays queued, which leaves 1.
    size_t pending;
    bool failed;
  } cases[] = {
      {"MB_OK answers itself", MB_OK | MB_ICONSTOP, [] {}, IDOK, {}, 1500, 0, false},
      {"unscripted question", MB_YESNO, [] {}, IDNO, {K::UnscriptedBox}, 1500, 0, false},
      {"unscripted failure", MB_ABORTRETRYIGNORE, [] {}, IDABORT, {K::UnscriptedBox}, 1500, 0,
       false},
      {"scripted retry", MB_ABORTRETRYIGNORE, [] { AnswerBox(IDRETRY); }, IDRETRY, {}, 1500, 0,
       false},
      {"button not offered", MB_YESNO, [] { AnswerBox(IDRETRY); }, IDNO, {K::ActionFailed},
       1500, 0, false},
      {"own delay", MB_YESNOCANCEL, [] { AnswerBox(IDCANCEL, 200); }, IDCANCEL, {}, 200, 0,
       false},
      {"wait then answer", MB_OKCANCEL, [] { Wait(700); AnswerBox(IDOK, 0); }, IDOK, {}, 700, 0,
       false},
      {"think time", MB_RETRYCANCEL, [] { SetThinkTime(250); AnswerBox(IDRETRY); }, IDRETRY, {},
       250, 0, false},
      {"box cannot be shown", MB_YESNO, [] { FailBox(); }, 0, {}, 0, 0, true},
      {"dialog action waits", MB_YESNO, [] { PressButton(1); }, IDNO, {K::UnscriptedBox}, 1500,
       1, false},
      {"close-main waits", MB_OK, [] { CloseMainWindow(); }, IDOK, {}, 1500, 1, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    // Clears the records, errors and queued actions of the previous row, so it must come before
    // the script queues its own. The Boxes() check below relies on finding exactly one entry.
    ResetUi();
    c.script();
    UINT type = c.type;
    int r = hwt::Run([type] { return MessageBoxA(NULL, "Text", NULL, type); });
    EXPECT_EQ(r, c.answer);
    ASSERT_EQ(Boxes().size(), 1u);
    const BoxRecord& b = Boxes()[0];
    // The caption was passed as NULL, for which MessageBox shows "Error". A box that fails to show
    // is still recorded, with the same caption, answer 0 and no duration.
    EXPECT_EQ(b.caption, "Error");
    EXPECT_EQ(b.answer, c.answer);
    EXPECT_EQ(b.failed, c.failed);
    EXPECT_EQ(b.closedAt - b.shownAt, c.duration);
    EXPECT_EQ(hwt::ErrorKinds(), c.errors);
    EXPECT_EQ(PendingActions(), c.pending);
  }
}

// Drives a dialog with keys and typing in two runs. In the first, Enter is refused because the
// folder field is empty and the run ends stuck on an action for another template; in the second,
// text is typed before Enter and the dialog closes normally. The recorded WM_COMMAND messages show
// which notifications each action causes and in what order.
TEST_F(UiTest, DialogKeysAndTypingReachTheDialogProcedure) {
  std::vector<std::pair<WPARAM, LPARAM>> commands;
  bool ready = false;
  HWND dlg = NULL;
  hwt::g_dlg = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      dlg = h;
      SetDlgItemTextA(h, 1004, "Explanation");
      // Commands raised while WM_INITDIALOG is still being handled are left out of the list. The
      // focus notification is kept, so it must arrive after this handler has returned.
      ready = true;
      return TRUE;
    }
    if (m == WM_COMMAND && ready) {
      commands.push_back({w, l});
      char buf[260];
      // Comparing the whole wParam is enough, since BN_CLICKED is 0 and a click on OK therefore
      // equals plain IDOK. An empty field gives length 0 and leaves the dialog open.
      if (w == IDOK && GetDlgItemTextA(h, 1001, buf, sizeof buf) > 0) EndDialog(h, 1);
      return TRUE;  // IDCANCEL is ignored
    }
    return 0;
  };
  // Each delay counts from the action before it, so these fall at 100, 200, 300, 400 and 500. The
  // two failing actions use up their turn like the others, which is why the folder text is
  // recorded at 500.
  PressEscape(100);
  TypeText(1004, "no", 100);       // read-only
  PressButton(3, 100);             // no such button
  PressEnter(100);                 // empty field: stays open
  TypeText(1001, "C:\\Tools", 100, 102);
  TypeText(1001, "never", 100, 101);  // another template: waits to the end
  INT_PTR r = 0;
  hwt::Run([&] {
    r = DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), NULL, hwt::TestDlgProc, 0);
    return 0;
  });
  // The waiting action is left in the queue and no timer is set, so nothing can move the clock.
  // The run reports Stuck once and the dialog call returns -1. The two ActionFailed errors come
  // from the read-only field and the missing button.
  EXPECT_EQ(r, -1);  // the last action never applies and nothing else can happen
  EXPECT_EQ(UiErrorCount(UiErrorKind::Stuck), 1u);
  EXPECT_EQ(UiErrorCount(UiErrorKind::ActionFailed), 2u);
  auto codes = [&] {
    std::vector<WPARAM> c;
    for (const auto& p : commands) c.push_back(p.first);
    return c;
  };
  // The focus is given to the folder field when the dialog opens.
  EXPECT_EQ(codes(), (std::vector<WPARAM>{MAKEWPARAM(1001, EN_SETFOCUS),
                                          MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                          MAKEWPARAM(IDOK, BN_CLICKED), MAKEWPARAM(1001, EN_UPDATE),
                                          MAKEWPARAM(1001, EN_CHANGE)}));
  // Looks the Cancel button up in the creation records, by parent and control id, because the
  // dialog no longer exists at this point and GetDlgItem could not find it.
  HWND cancel = NULL;
  for (const WindowRecord& w : CreatedWindows())
    if (w.parent == dlg && w.id == IDCANCEL) cancel = w.window;
  ASSERT_NE(cancel, (HWND)NULL);
  // Entry 0 is the focus notification, so entry 1 is the command made by Escape. It must carry the
  // button's handle, just as a real click would.
  EXPECT_EQ(commands.at(1).second, (LPARAM)cancel);
  const DialogRecord& d = Dialogs().at(0);
  EXPECT_EQ(d.controls.at(0).text, "C:\\Tools");
  EXPECT_EQ(d.controls.at(1).text, "Explanation");
  ASSERT_EQ(d.controls.at(0).texts.size(), 1u);
  EXPECT_EQ(d.controls.at(0).texts[0].time, 500u);
  EXPECT_EQ(d.controls.at(0).texts[0].text, "C:\\Tools");
  ASSERT_EQ(d.controls.at(1).texts.size(), 1u);
  // Set from WM_INITDIALOG at time 0. The attempt to type "no" into this field at 200 must leave
  // no second entry.
  EXPECT_EQ(d.controls.at(1).texts[0].time, 0u);
  EXPECT_EQ(PendingActions(), 1u);

  // Enter now ends it; Escape's lParam is the Cancel button.
  ResetUi();
  commands.clear();
  // The procedure from the first run is still installed and shares this flag. Left true, it would
  // let commands from the second dialog's set-up into the list.
  ready = false;
  // Text at 100, Escape at 200, Enter at 300. Escape is ignored by the procedure, and Enter now
  // finds text in the field and closes the dialog at 300.
  TypeText(1001, "C:\\Tools", 100);
  PressEscape(100);
  PressEnter(100);
  hwt::Run([&] {
    r = DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), NULL, hwt::TestDlgProc, 0);
    return 0;
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(codes(), (std::vector<WPARAM>{MAKEWPARAM(1001, EN_SETFOCUS),
                                          MAKEWPARAM(1001, EN_UPDATE), MAKEWPARAM(1001, EN_CHANGE),
                                          MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                          MAKEWPARAM(IDOK, BN_CLICKED)}));
  EXPECT_EQ(Dialogs().at(0).closedAt, 300u);
  EXPECT_TRUE(UiErrors().empty());
}

// Pressing Cancel moves the focus to that button and opens a box, which takes the focus away. Once
// the box is gone the focus must be on Cancel again, and the Enter posted next proves it: the
// dialog manager presses the focused button, so a second Cancel is recorded and not an OK.
TEST_F(UiTest, FocusComesBackAfterABoxAndSteersEnter) {
  std::vector<WPARAM> clicks;
  std::vector<int> focusAfterBox;
  hwt::g_dlg = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) return TRUE;
    // Edit fields also send WM_COMMAND, for focus and text changes. Keeping only BN_CLICKED leaves
    // the clicks list free of them.
    if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
      clicks.push_back(LOWORD(w));
      if (LOWORD(w) == IDCANCEL) {
        int a = MessageBoxA(h, "Abort?", "C", MB_YESNO);
        // Read right after the box returns and before EndDialog, while the dialog and its controls
        // still exist, so the second pass is recorded as well.
        focusAfterBox.push_back(GetDlgCtrlID(GetFocus()));
        if (a == IDYES) EndDialog(h, 2);
      }
      return TRUE;
    }
    return 0;
  };
  PressButton(IDCANCEL);
  AnswerBox(IDNO);
  // A key that reaches the focused control through the queue and the dialog manager: the focus
  // is back on Cancel, so Enter is Cancel again.
  Do([] { PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0x001C0001); }, 300);
  // Queued after the posted key because actions are taken in order: the key opens the second box,
  // and this answer then closes it and ends the dialog with 2.
  AnswerBox(IDYES);
  INT_PTR r = 0;
  hwt::Run([&] {
    r = DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), NULL, hwt::TestDlgProc, 0);
    return 0;
  });
  EXPECT_EQ(r, 2);
  EXPECT_EQ(clicks, (std::vector<WPARAM>{IDCANCEL, IDCANCEL}));
  EXPECT_EQ(focusAfterBox, (std::vector<int>{IDCANCEL, IDCANCEL}));
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].answer, IDYES);
  EXPECT_TRUE(UiErrors().empty());
}

// The close action is queued before the run starts but may not fire while a box is open. The box
// opens at 1000 and answers itself at 2500; only then does the think time of 1500 begin, so the
// close arrives at 4000.
TEST_F(UiTest, CloseMainWaitsUntilNothingModalIsOpen) {
  std::vector<DWORD> ticks;
  DWORD closedAt = 0;
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER) {
      ticks.push_back(GetTickCount());
      // The tick of 2000 is delivered inside this box's loop. The size check keeps it from opening
      // another box there.
      if (ticks.size() == 1) MessageBoxA(h, "Hello", "C", MB_OK);
      return 0;
    }
    // Only notes the time. The message then goes on to default handling, which destroys the
    // window, and that in turn posts quit code 9.
    if (m == WM_CLOSE) closedAt = GetTickCount();
    if (m == WM_DESTROY) {
      PostQuitMessage(9);
      return 0;
    }
    return std::nullopt;
  };
  CloseMainWindow();
  int code = hwt::Run([&] {
    HWND main = hwt::MakeMain();
    SetTimer(main, 1, 1000, NULL);
    ShowWindow(main, SW_SHOW);
    return hwt::Loop();
  });
  EXPECT_EQ(code, 9);
  EXPECT_EQ(Boxes().at(0).closedAt, 2500u);
  EXPECT_EQ(closedAt, 4000u);  // armed when the box closed, then the think time
  // A tick and the close are both due at 4000, and the tick is expected to be delivered before the
  // window goes.
  EXPECT_EQ(ticks, (std::vector<DWORD>{1000, 2000, 3000, 4000}));
  EXPECT_TRUE(CreatedWindows().at(0).destroyed);
  EXPECT_EQ(CreatedWindows().at(0).destroyedAt, 4000u);
  EXPECT_TRUE(UiErrors().empty());
}

TEST_F(UiTest, APostedCloseTakesOwnedDialogsAndBoxesAlong) {
  // As Wine 8 does it: WM_CLOSE posted to the main window while its dialog shows a box reaches
  // the main window although it is disabled; its destruction takes the dialog and the box with
  // it, in that order, and both calls return 0.
  std::vector<std::string> events;
  // Starts at -1, as the dialog result does, so that the expected 0 cannot be mistaken for a call
  // that never returned.
  int boxAnswer = -1;
  INT_PTR dialogResult = -1;
  hwt::g_dlg = [&](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      SetTimer(h, 7, 300, NULL);
      return TRUE;
    }
    if (m == WM_TIMER) {
      // One box is enough. Without this, the timer would fire again every 300 inside the box's
      // loop and open more boxes on top.
      KillTimer(h, 7);
      boxAnswer = MessageBoxA(h, "inner", "C", MB_ABORTRETRYIGNORE);
      events.push_back(IsWindow(h) ? "box returned, dialog alive" : "box returned");
      return TRUE;
    }
    if (m == WM_DESTROY) events.push_back("dialog destroyed");
    return FALSE;
  };
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER) {
      // Stops the timer before the dialog's loop starts, since another tick delivered there would
      // come back here and open a second dialog.
      KillTimer(h, 1);
      dialogResult = DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), h, hwt::TestDlgProc, 0);
      return 0;
    }
    if (m == WM_CLOSE) events.push_back(IsWindowEnabled(h) ? "close" : "close while disabled");
    if (m == WM_DESTROY) {
      events.push_back("main destroyed");
      PostQuitMessage(0);
      return 0;
    }
    return std::nullopt;
  };
  // The action waits until a box is open and then for the think time. The dialog opens at 1000,
  // its timer brings the box at 1300, and the close is posted at 1300 + 1500 = 2800.
  PostCloseToMain(kThink, kWhileBox);
  hwt::Run([&] {
    HWND main = hwt::MakeMain();
    SetTimer(main, 1, 1000, NULL);
    ShowWindow(main, SW_SHOW);
    return hwt::Loop();
  });
  // The close is dispatched by the box's own loop, so all of the destruction happens beneath the
  // MessageBoxA call. That is why "box returned" is last, and its shorter wording shows that the
  // dialog was already gone.
  EXPECT_EQ(events, (std::vector<std::string>{"close while disabled", "dialog destroyed",
                                              "main destroyed", "box returned"}));
  EXPECT_EQ(boxAnswer, 0);
  EXPECT_EQ(dialogResult, 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].closedAt, 1300u + 1500u);
  EXPECT_TRUE(UiErrors().empty());
  EXPECT_EQ(PendingActions(), 0u);
}

// The dialog has no timer and no scripted action, so the first wait can never end. The run is then
// marked stopped, and every later wait gives up at once: the box returns 0 and the loop ends with
// 0 although a timer has been set for it.
TEST_F(UiTest, StuckRunEndsEveryLoopCleanly) {
  hwt::g_dlg = [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; };
  INT_PTR dialog = 0;
  int box = -2;
  int code = hwt::Run([&] {
    dialog = DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), NULL, hwt::TestDlgProc, 0);
    box = MessageBoxA(NULL, "after", "C", MB_YESNO);
    HWND main = hwt::MakeMain();
    ShowWindow(main, SW_SHOW);
    SetTimer(main, 1, 1000, NULL);
    return 100 + hwt::Loop();
  });
  EXPECT_EQ(dialog, -1);
  EXPECT_EQ(box, 0);
  // 100 plus the 0 from Loop, which shows that the code after the stopped dialog ran through to
  // its return.
  EXPECT_EQ(code, 100);
  EXPECT_TRUE(RunStopped());
  // One error for the whole run. The box and the loop that follow add none of their own, not even
  // UnscriptedBox for the unanswered question.
  EXPECT_EQ(hwt::ErrorKinds(), std::vector<UiErrorKind>{UiErrorKind::Stuck});
  EXPECT_EQ(Dialogs().at(0).result, -1);
  EXPECT_TRUE(Boxes().at(0).failed);
  // The timer set after the stop must not move the clock.
  EXPECT_EQ(Now(), 0u);
}

// Covers two ways of running forever. A timer that keeps ticking is ended by the limit on virtual
// time. Messages that keep posting each other never let the clock move, so that limit cannot catch
// them and a separate runaway check has to.
TEST_F(UiTest, TimeLimitAndRunawayStopTheRun) {
  SetTimeLimit(10000);
  hwt::g_wnd = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER) return 0;
    return std::nullopt;
  };
  EXPECT_EQ(hwt::Run([] {
              SetTimer(hwt::MakeMain(), 1, 1000, NULL);
              return hwt::Loop();
            }),
            0);
  EXPECT_EQ(hwt::ErrorKinds(), std::vector<UiErrorKind>{UiErrorKind::TimeLimit});
  // The limit is inclusive: the tick at 10000 is still delivered, while the next, due at 11000,
  // stops the run with the clock left at 10000.
  EXPECT_EQ(Ticks().size(), 10u);
  EXPECT_EQ(Now(), 10000u);

  ResetUi();
  hwt::g_wnd = [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_APP) PostMessageA(h, WM_APP, 0, 0);  // a message that always brings another
    return std::nullopt;
  };
  EXPECT_EQ(hwt::Run([] {
              PostMessageA(hwt::MakeMain(), WM_APP, 0, 0);
              return hwt::Loop();
            }),
            0);
  EXPECT_EQ(hwt::ErrorKinds(), std::vector<UiErrorKind>{UiErrorKind::Runaway});
}

// Sets working, failing and thread timers side by side. Timer 1 paces the run and ends it at 3000,
// timer 2 is killed while already due, timer 12 is made to fail, and a timer without a window
// calls its procedure directly.
TEST_F(UiTest, TimerFaultsKillAndTimerProcedures) {
  // Static because the timer procedure is a plain function and cannot capture locals. It outlives
  // the test, hence the clear that follows.
  static std::vector<std::pair<UINT_PTR, DWORD>> procTicks;
  procTicks.clear();
  struct P {
    static VOID CALLBACK Proc(HWND, UINT, UINT_PTR id, DWORD time) { procTicks.push_back({id, time}); }
  };
  FailSetTimer(12);
  HWND main = NULL;
  int ticks1 = 0;
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER && w == 1) {
      if (ticks1 == 0) EXPECT_TRUE(KillTimer(h, 2));  // its expiration, due now too, must not come
      if (++ticks1 == 3) DestroyWindow(h);
      return 0;
    }
    if (m == WM_DESTROY) PostQuitMessage(0);
    return std::nullopt;
  };
  UINT_PTR threadTimer = 0;
  hwt::Run([&] {
    main = hwt::MakeMain();
    EXPECT_EQ(SetTimer(main, 12, 500, NULL), 0u);
    EXPECT_EQ(SetTimer(main, 1, 1000, NULL), 1u);
    EXPECT_EQ(SetTimer(main, 2, 1000, NULL), 2u);
    // A handle that belongs to no window makes SetTimer return 0, and killing an id that was never
    // set returns FALSE.
    EXPECT_EQ(SetTimer((HWND)0x4242, 3, 1000, NULL), 0u);
    EXPECT_FALSE(KillTimer(main, 77));
    // Without a window the id passed in is ignored and the system picks one, so the returned value
    // has to be kept to recognise the ticks.
    threadTimer = SetTimer(NULL, 0, 700, &P::Proc);
    EXPECT_NE(threadTimer, 0u);
    return hwt::Loop();
  });
  EXPECT_EQ(hwt::TickTimes(main, 1), (std::vector<DWORD>{1000, 2000, 3000}));
  EXPECT_TRUE(hwt::TickTimes(main, 2).empty());
  // Expirations at 700, 1400, 2100 and 2800 all come before the window is destroyed at 3000.
  ASSERT_GE(procTicks.size(), 4u);
  EXPECT_EQ(procTicks[0], std::make_pair(threadTimer, (DWORD)700));
  EXPECT_EQ(procTicks[1].second, 1400u);
  const auto& calls = TimerCalls();
  ASSERT_GE(calls.size(), 4u);
  // A refused SetTimer is recorded too, and it comes first because timer 12 was set first. The
  // entry for timer 1 follows with its id as the result.
  EXPECT_EQ(calls[0].kind, TimerRecord::SetFailed);
  EXPECT_EQ(calls[0].id, 12u);
  EXPECT_EQ(calls[0].interval, 500u);
  EXPECT_EQ(calls[0].windowClass, "TestMain");
  EXPECT_EQ(calls[1].kind, TimerRecord::Set);
  EXPECT_EQ(calls[1].result, 1u);
  size_t kills = 0;
  for (const TimerRecord& t : calls)
    if (t.kind == TimerRecord::Kill && t.id == 2 && t.result) ++kills;
  EXPECT_EQ(kills, 1u);
}

// A paint as the stub's backdrop does it.
std::optional<LRESULT> PaintBackdrop(HWND h, UINT m, WPARAM, LPARAM) {
  if (m != WM_PAINT) return std::nullopt;
  // A WM_PAINT sent by hand can arrive with nothing to repaint. Leaving before BeginPaint keeps
  // such a call from adding a paint record.
  if (!GetUpdateRect(h, NULL, FALSE)) return 0;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = 48;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
  std::strcpy(lf.lfFaceName, "Times New Roman");
  // Keeps the font the DC came with, so that it can be put back before the paint ends.
  HGDIOBJ old = SelectObject(dc, CreateFontIndirectA(&lf));
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, 50, 30, " Installation", 13);
  lf.lfHeight = 28;
  // SelectObject returns the font it replaces, here the one of height 48, which may be deleted
  // because the DC no longer holds it. The same nesting further down puts the first font back and
  // deletes the one of height 28.
  DeleteObject(SelectObject(dc, CreateFontIndirectA(&lf)));
  RECT r;
  GetClientRect(h, &r);
  // From here the coordinates name the lower right corner of the text. With a client area of 1024
  // by 749 the notice is anchored at 994, 729.
  SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
  TextOutA(dc, r.right - 30, r.bottom - 20, "Notice", 6);
  DeleteObject(SelectObject(dc, old));
  EndPaint(h, &ps);
  return 0;
}

TEST_F(UiTest, PaintIsRecordedCallByCall) {
  hwt::g_wnd = PaintBackdrop;
  HWND main = NULL;
  hwt::Run([&] {
    main = hwt::MakeMain();
    ShowWindow(main, SW_SHOWMAXIMIZED);
    UpdateWindow(main);
    // UpdateWindow has just painted and validated the window, so this reaches the early return in
    // PaintBackdrop. Only one paint record may exist at the end.
    SendMessageA(main, WM_PAINT, 0, 0);  // no update region now: nothing is drawn
    UpdateWindow(main);                  // nor here
    return 0;
  });
  ASSERT_EQ(Paints().size(), 1u);
  const PaintRecord& p = Paints()[0];
  EXPECT_EQ(p.window, main);
  EXPECT_EQ(p.windowClass, "TestMain");
  const char* font48 =
      "CreateFontIndirectA(\"Times New Roman\"/48 width=0 weight=0 italic=0 underline=0 strike=0 "
      "charset=1 out=0 clip=0 quality=0 pitch=2)\n";
  const char* font28 =
      "CreateFontIndirectA(\"Times New Roman\"/28 width=0 weight=0 italic=0 underline=0 strike=0 "
      "charset=1 out=0 clip=0 quality=0 pitch=2)\n";
  // The FillRect comes from BeginPaint erasing the background with the class brush, which is why
  // erase is reported as 0. The align value 10 is TA_RIGHT (2) plus TA_BOTTOM (8).
  std::string want = std::string("BeginPaint(0,0,1024,749 erase=0)\n") +
                     "FillRect(0,0,1024,749 brush 0xFF0000)\n" + font48 +
                     "SelectObject(font \"Times New Roman\"/48 -> font \"System\"/16 (stock))\n"
                     "SetTextColor(0xFFFFFF)\n"
                     "SetBkMode(1)\n"
                     "TextOutA(50,30,\" Installation\") font=\"Times New Roman\"/48 "
                     "color=0xFFFFFF mode=1 align=0\n" +
                     font28 +
                     "SelectObject(font \"Times New Roman\"/28 -> font \"Times New Roman\"/48)\n"
                     "DeleteObject(font \"Times New Roman\"/48)\n"
                     "SetTextAlign(10)\n"
                     "TextOutA(994,729,\"Notice\") font=\"Times New Roman\"/28 color=0xFFFFFF "
                     "mode=1 align=10\n"
                     "SelectObject(font \"System\"/16 (stock) -> font \"Times New Roman\"/28)\n"
                     "DeleteObject(font \"Times New Roman\"/28)\n"
                     "EndPaint\n";
  EXPECT_EQ(Describe(p), want);
  // Calls 0 to 5 are BeginPaint, FillRect, CreateFontIndirectA, SelectObject, SetTextColor and
  // SetBkMode, so the title is number 6. A text call carries a copy of the font and colours in
  // force, readable after the font is deleted.
  const GdiCall& title = p.calls.at(6);
  ASSERT_EQ(title.op, GdiOp::TextOut);
  EXPECT_EQ(title.font.lfHeight, 48);
  EXPECT_EQ(title.font.lfPitchAndFamily, VARIABLE_PITCH | FF_DONTCARE);
  EXPECT_EQ(title.textColor, 0xFFFFFFu);
  EXPECT_EQ(LiveGdiObjects(), 1);  // the class brush; both fonts are gone
  const WindowRecord& w = CreatedWindows().at(0);
  EXPECT_TRUE(w.maximized);
  EXPECT_EQ(w.showCmds, std::vector<int>{SW_SHOWMAXIMIZED});
  // Maximised, the window reaches 4 pixels past the screen on either side: -4 to 1024 + 4 = 1028.
  // The client height is the screen's 768 less a caption of 19.
  EXPECT_EQ(w.rect.left, -4);
  EXPECT_EQ(w.rect.right, 1028);
  EXPECT_EQ(w.clientRect.bottom, 749);
}

// A window that never validates stays due for painting, and paints rank ahead of timers. The run
// must report this once and still let the clock reach the timer at 1000, which ends it.
TEST_F(UiTest, PaintThatDoesNotValidateIsReportedOnce) {
  hwt::g_wnd = [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_PAINT) return 0;  // neither BeginPaint nor ValidateRect
    if (m == WM_TIMER) DestroyWindow(h);
    if (m == WM_DESTROY) PostQuitMessage(0);
    return std::nullopt;
  };
  hwt::Run([] {
    HWND main = hwt::MakeMain();
    ShowWindow(main, SW_SHOW);
    SetTimer(main, 1, 1000, NULL);
    return hwt::Loop();
  });
  EXPECT_EQ(hwt::ErrorKinds(), std::vector<UiErrorKind>{UiErrorKind::PaintNotValidated});
  EXPECT_EQ(Now(), 1000u);
}

}  // namespace

namespace {

// The log fixes the order of destruction: owned windows go completely before the main window gets
// WM_DESTROY, then the child's two messages fall between the main window's own two. The word
// "gone" would appear if a handle were already invalid during WM_DESTROY.
TEST_F(UiTest, DestroyWindowTakesOwnedWindowsAndChildrenAlong) {
  std::vector<std::string> log;
  std::vector<HWND> order;
  HWND main = NULL, child = NULL, owned = NULL;
  auto name = [&](HWND h) { return h == main ? "main" : h == child ? "child" : h == owned ? "owned" : "?"; };
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY) log.push_back(std::string("destroy ") + name(h) + (IsWindow(h) ? "" : " gone"));
    if (m == WM_NCDESTROY) log.push_back(std::string("ncdestroy ") + name(h));
    if (m == WM_TIMER) log.push_back(std::string("tick ") + name(h));
    return std::nullopt;
  };
  hwt::Run([&] {
    main = hwt::MakeMain();
    child = CreateWindowExA(0, "TestMain", "c", WS_CHILD | WS_VISIBLE, 1, 2, 30, 40, main,
                            (HMENU)5, NULL, NULL);
    owned = CreateWindowExA(0, "TestMain", "o", WS_POPUP, 0, 0, 10, 10, main, NULL, NULL, NULL);
    // Must die with the child. Were it to survive, the GetMessageA call below would return a tick
    // at 100 instead of finding the run stuck.
    SetTimer(child, 3, 100, NULL);
    SetFocus(child);
    EXPECT_EQ(GetDlgCtrlID(child), 5);
    EXPECT_TRUE(DestroyWindow(main));
    EXPECT_FALSE(IsWindow(main) || IsWindow(child) || IsWindow(owned));
    EXPECT_EQ(GetFocus(), (HWND)NULL);
    // Handles of destroyed windows are refused from here on, both by a second destroy and by
    // setting the child's text.
    EXPECT_FALSE(DestroyWindow(main));
    EXPECT_FALSE(SetWindowTextA(child, "x"));
    MSG m;
    EXPECT_EQ(GetMessageA(&m, NULL, 0, 0), FALSE);  // nothing left: the run is stuck
    return 0;
  });
  EXPECT_EQ(log, (std::vector<std::string>{"destroy owned", "ncdestroy owned", "destroy main",
                                           "destroy child", "ncdestroy child", "ncdestroy main"}));
  EXPECT_TRUE(hwt::TickTimes(child, 3).empty());
  EXPECT_EQ(hwt::ErrorKinds(), std::vector<UiErrorKind>{UiErrorKind::Stuck});
}

TEST_F(UiTest, GeometryFollowsStylesAndScreen) {
  struct Case {
    int screenW, screenH;
    DWORD style;
    int x, y, w, h;
    // Client size expected after frame and caption. The modal frame takes 3 on each side, so 400 -
    // 6 = 394 and 300 - 6 - 19 = 275. The sizing frame takes 4: 200 - 8 = 192 and 100 - 8 - 19 =
    // 73. A thin border takes 1, which leaves nothing of a 2 by 2 window.
    RECT client;
  } cases[] = {
      {1024, 768, WS_POPUP, 5, 6, 400, 300, {0, 0, 400, 300}},
      {1024, 768, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 400, 300, {0, 0, 394, 275}},
      {1023, 600, WS_OVERLAPPEDWINDOW, -3, 7, 200, 100, {0, 0, 192, 73}},
      {640, 480, WS_POPUP | WS_BORDER, 10, 10, 2, 2, {0, 0, 0, 0}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    ResetUi();
    SetScreenSize(c.screenW, c.screenH);
    RECT desk;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desk));
    EXPECT_EQ(desk.right, c.screenW);
    EXPECT_EQ(desk.bottom, c.screenH);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.screenW);
    hwt::MakeMain();
    HWND w = CreateWindowExA(0, "TestMain", "", c.style, c.x, c.y, c.w, c.h, NULL, NULL, NULL,
                             NULL);
    ASSERT_NE(w, (HWND)NULL);
    RECT r, cr;
    GetWindowRect(w, &r);
    GetClientRect(w, &cr);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.bottom - r.top, c.h);
    EXPECT_EQ(cr.right, c.client.right);
    EXPECT_EQ(cr.bottom, c.client.bottom);
    // Moving keeps the size, and the record follows.
    int nx = (desk.right - (r.right - r.left)) / 2, ny = (desk.bottom - (r.bottom - r.top)) / 2;
    // Centres the window with integer division: on the screen 1023 wide, a width of 200 gives
    // (1023 - 200) / 2 = 411.
    EXPECT_TRUE(MoveWindow(w, nx, ny, r.right - r.left, r.bottom - r.top, FALSE));
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, nx);
    EXPECT_EQ(r.top, ny);
    EXPECT_EQ(r.right - r.left, c.w);
    EXPECT_EQ(CreatedWindows().back().rect.left, nx);
  }
}

}  // namespace

namespace {

// The window is shown, and so needs painting, before the two messages are posted, yet both
// messages are handled first. The timer comes last although it was set before everything else.
TEST_F(UiTest, PostedMessagesComeFirstThenPaintsThenTimers) {
  std::vector<std::string> seen;
  hwt::g_wnd = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_APP) seen.push_back("app " + std::to_string(w) + "/" + std::to_string(l));
    if (m == WM_PAINT) seen.push_back("paint");
    if (m == WM_TIMER) {
      seen.push_back("tick " + std::to_string(GetTickCount()));
      // At the tick of 10 the list holds four entries and a message is posted. That message adds
      // the fifth, so at the tick of 20 there are six and the window is destroyed.
      if (seen.size() > 4) DestroyWindow(h);
      else PostMessageA(h, WM_APP, 3, 0);  // handled before the next tick
      return 0;
    }
    if (m == WM_DESTROY) PostQuitMessage(0);
    return std::nullopt;
  };
  hwt::Run([&] {
    HWND main = hwt::MakeMain();
    SetTimer(main, 1, 10, NULL);
    ShowWindow(main, SW_SHOW);
    PostMessageA(main, WM_APP, 2, 15);
    PostMessageA(main, WM_APP, 1, 0);
    return hwt::Loop();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"app 2/15", "app 1/0", "paint", "tick 10", "app 3/0",
                                            "tick 20"}));
  std::vector<std::pair<WPARAM, LPARAM>> apps;
  for (const PostRecord& p : PostedMessages())
    if (p.message == WM_APP) apps.push_back({p.wParam, p.lParam});
  EXPECT_EQ(apps, (std::vector<std::pair<WPARAM, LPARAM>>{{2, 15}, {1, 0}, {3, 0}}));
  // PostQuitMessage shows up in the record as a posted WM_QUIT, made while the window was
  // destroyed by the tick at 20.
  EXPECT_EQ(PostedMessages().back().message, (UINT)WM_QUIT);
  EXPECT_EQ(PostedMessages().back().time, 20u);
}

}  // namespace

namespace {

// Calls each function with handles that name nothing and expects the documented failure value with
// no crash. The window list mixes NULL, a destroyed window and made-up values, since a handle once
// valid must be refused like one that never was.
TEST_F(UiTest, CallsWithBadHandlesFailQuietly) {
  HWND gone = hwt::MakeMain();
  DestroyWindow(gone);
  HWND bad[] = {NULL, gone, (HWND)0x12345, (HWND)(LONG_PTR)-1, (HWND)0x10003};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    SCOPED_TRACE("handle " + std::to_string(i));
    HWND h = bad[i];
    char buf[16] = "sentinel";
    RECT r = {1, 2, 3, 4};
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(SetWindowTextA(h, "x"));
    EXPECT_EQ(GetWindowTextA(h, buf, sizeof buf), 0);
    // The buffer is emptied even though the call fails, so a caller that ignores the result does
    // not read old text.
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(GetClientRect(h, &r));
    EXPECT_FALSE(MoveWindow(h, 1, 1, 1, 1, TRUE));
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_EQ(GetDlgItem(h, 1), (HWND)NULL);
    EXPECT_FALSE(SetDlgItemTextA(h, 1, "x"));
    EXPECT_EQ(GetDlgItemTextA(h, 1, buf, sizeof buf), 0u);
    EXPECT_FALSE(EndDialog(h, 1));
    if (h == NULL) EXPECT_NE(SetTimer(h, 5, 10, NULL), 0u);  // a thread timer
    else EXPECT_EQ(SetTimer(h, 5, 10, NULL), 0u);
    EXPECT_EQ(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0), 0);
    // Only NULL succeeds here: it posts to the thread itself, just as a timer set without a window
    // belongs to the thread.
    EXPECT_EQ(h == NULL, PostMessageA(h, WM_APP, 0, 0) != FALSE);
    EXPECT_EQ(BeginPaint(h, nullptr), (HDC)NULL);
    EXPECT_FALSE(IsDialogMessageA(h, nullptr));
    EXPECT_EQ(DispatchMessageA(nullptr), 0);
  }
  HDC dcs[] = {NULL, (HDC)0x1, (HDC)0x0D000002};
  for (HDC dc : dcs) {
    EXPECT_EQ(SelectObject(dc, GetStockObject(SYSTEM_FONT)), (HGDIOBJ)NULL);
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
    EXPECT_EQ(SetTextAlign(dc, 0), GDI_ERROR);
    EXPECT_FALSE(TextOutA(dc, 0, 0, "x", 1));
    RECT r = {0, 0, 1, 1};
    EXPECT_EQ(FillRect(dc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH)), 0);
    EXPECT_EQ(ReleaseDC(NULL, dc), 0);
  }
  // A real screen DC, so the failures that follow are due to the text arguments and not to the
  // handle. What is drawn on it is recorded in Paints() as well.
  HDC dc = GetDC(NULL);
  EXPECT_FALSE(TextOutA(dc, 0, 0, nullptr, 3));
  EXPECT_FALSE(TextOutA(dc, 0, 0, "x", -1));
  EXPECT_TRUE(TextOutA(dc, 0, 0, "ab", 10));  // read up to the terminator only
  EXPECT_EQ(Paints().back().calls.back().text, "ab");
  EXPECT_FALSE(DeleteObject((HGDIOBJ)0x777));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
  EXPECT_EQ(CreateFontIndirectA(nullptr), (HFONT)NULL);
  EXPECT_EQ(ReleaseDC(NULL, dc), 1);
  EXPECT_EQ(RegisterClassA(nullptr), 0);
  EXPECT_EQ(CreateWindowExA(0, "no such class", "", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL),
            (HWND)NULL);
  EXPECT_EQ(CreateWindowExA(0, nullptr, "", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL), (HWND)NULL);
  EXPECT_EQ(DialogBoxParamA(NULL, nullptr, NULL, nullptr, 0), -1);
  EXPECT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(999), NULL, nullptr, 0), -1);
  EXPECT_EQ(LoadIconA(ModuleInstance(), nullptr), (HICON)NULL);
  EXPECT_EQ(GetMessageA(nullptr, NULL, 0, 0), -1);
  MSG m;
  // A filter window that does not exist gives -1, which is neither a message nor the FALSE of a
  // quit, so a loop that tests only for non-zero would carry on.
  EXPECT_EQ(GetMessageA(&m, (HWND)0x12345, 0, 0), -1);
}

}  // namespace

namespace {

// The scripted action clears all state while a box is open inside WM_INITDIALOG, with both modal
// calls still on the stack. Both loops must notice and unwind: the box returns to the handler,
// then the dialog call gives -1, and the run counts as stopped.
TEST_F(UiTest, ResetFromInsideNestedLoopsIsSurvived) {
  hwt::g_dlg = [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      MessageBoxA(h, "inner", "C", MB_YESNO);
      return TRUE;
    }
    return 0;
  };
  Do([] { ResetUi(); });
  INT_PTR r = 0;
  hwt::Run([&] {
    r = DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), NULL, hwt::TestDlgProc, 0);
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(RunStopped());
}

}  // namespace
