// The main window: the whole step sequence, its timing, closing it, painting and the
// common-controls warning.
#include <stub_support/stub_support.h>

#include <functional>

#include "core/message.h"

using namespace stubsupport;

namespace {

const char kSuccess[] = "Installation was successful.";
// Names no uninstaller, no [Sys] and no [File] entries, so an installer made from it needs no
// member besides the script.
const char kQuickScript[] = "[Gen]\r\nAppName=Demo\r\nDefDir=C:\\Tools\r\n";

// An uninstaller, two shared files, three application files and shortcuts for files 0 and 2.
const char kStandardScript[] =
    "[Gen]\r\n"
    "AppName=Demo\r\n"
    "DefDir=C:\\Tools\r\n"
    "Uninstall=Demo Uninstall.exe\r\n"
    "Disp=Demo Application\r\n"
    "ForceRm=*.tmp\r\n"
    "[Sys]\r\nNum=2\r\n0=shared1.dll\r\n1=shared2.dll\r\n"
    "[File]\r\nNum=3\r\n0=app.exe\r\n1=read me.txt\r\n2=data.bin\r\n"
    "[RegFile]\r\nNum=1\r\n0=Software\\Demo\r\n"
    "[ShortCut]\r\n0=Demo App\r\n2=Demo Data\r\n";

// The order must follow kStandardScript: the uninstaller, the two [Sys] files, then the three
// [File] entries. The script is not in the list because it is handed to Package separately. The
// last member's 70000 bytes are more than a 16-bit length can hold.
std::vector<std::string> StandardMembers() {
  return {"uninstaller program", "shared one", "shared two", "application program",
          "readme text", std::string(70000, 'd')};
}

}  // namespace

// Run returns only when WinMain has ended, so a scenario queues its key presses, box answers and
// callbacks first, then calls Run, and checks the records afterwards.
class MainWindow : public StubScenario {};

TEST_F(MainWindow, CompleteRunInstallsEverythingAndCleansUp) {
  Package(kStandardScript, StandardMembers());
  // Enter accepts the folder that the destination dialog (template 102) proposes, which is the
  // script's DefDir, C:\Tools.
  hostwin::PressEnter(hostwin::kThink, 102);
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kSuccess});
  EXPECT_EQ(hostwin::Boxes()[0].type, 0x40u);
  EXPECT_EQ(hostwin::ReadBytes("C:\\Tools\\app.exe").value_or(""), "application program");
  EXPECT_EQ(hostwin::ReadBytes("C:\\Tools\\read me.txt").value_or(""), "readme text");
  EXPECT_EQ(hostwin::ReadBytes("C:\\Tools\\data.bin").value_or(""), std::string(70000, 'd'));
  // Each kind of member has its own destination: [File] entries go to the chosen folder, [Sys]
  // files to the system directory, and the uninstaller to the Windows directory under the name
  // that the Uninstall key gives.
  EXPECT_EQ(hostwin::ReadBytes(hostwin::SystemDir() + "\\shared2.dll").value_or(""), "shared two");
  EXPECT_EQ(hostwin::ReadBytes(hostwin::WindowsDir() + "\\Demo Uninstall.exe").value_or(""),
            "uninstaller program");
  // The keys in [ShortCut] are indexes into [File], so 0 stands for app.exe and 2 for data.bin.
  // One link is checked on the desktop and the other in the programs folder.
  EXPECT_TRUE(hostwin::IsFile(hostwin::DesktopDir() + "\\Demo Data.lnk"));
  EXPECT_TRUE(hostwin::IsFile(hostwin::ProgramsDir() + "\\Demo App.lnk"));
  EXPECT_TRUE(TempEntries().empty());

  // The class and the window as the installation draws them.
  ASSERT_EQ(hostwin::RegisteredClasses().size(), 1u);
  const hostwin::ClassRecord& cls = hostwin::RegisteredClasses()[0];
  EXPECT_EQ(cls.name, "Ravelpod");
  EXPECT_EQ(cls.style, 0u);
  EXPECT_EQ(cls.iconGroup, 130);
  EXPECT_EQ(cls.cursorId, 32512);
  EXPECT_TRUE(cls.brushIsColor);
  EXPECT_EQ(cls.brushColor, 0x00FF0000u);
  // Depth 0 means that each successful CoInitialize was matched by a CoUninitialize before WinMain
  // returned.
  EXPECT_EQ(hostwin::ComInitDepth(), 0);

  // One step per tick of the main window; the copy dialog needs S + F + 4 ticks.
  std::vector<DWORD> mainTicks = TickTimes(1);
  // kStandardScript has S = 2 shared files and F = 3 application files, so 2 + 3 + 4 = 9. Adding a
  // file to the script changes this count.
  EXPECT_EQ(TickTimes(11).size(), 9u);
  ASSERT_EQ(DialogsOf(102).size(), 1u);
  ASSERT_EQ(DialogsOf(101).size(), 2u) << "extraction, then copying";
  EXPECT_EQ(DialogsOf(101)[1].caption, "Copying...");
  EXPECT_EQ(DialogsOf(101)[1].result, 1);
  EXPECT_EQ(DialogsOf(102)[0].result, 1);
  EXPECT_GE(mainTicks.size(), 4u);
  EXPECT_EQ(DialogsOf(102)[0].openedAt, mainTicks[0]) << "step 0 at the first tick";

  // The quit message carries the exit code 0, after the window's destruction.
  const std::vector<hostwin::PostRecord>& posts = hostwin::PostedMessages();
  // Must be fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().message, (UINT)WM_QUIT);
  EXPECT_EQ(posts.back().wParam, 0u);
  int done = 0;
  // The comparison yields 0 or 1, so this counts the messages whose wParam is 2, the StepDone
  // code.
  for (const hostwin::PostRecord& p : posts) done += p.message == WM_APP && p.wParam == 2;
  EXPECT_EQ(done, 3) << "steps 0 to 2 report StepDone";
}

// Escape in the destination dialog raises a question. Yes ends the run with code 1 before the copy
// dialog opens; No returns to the destination dialog, from where the installation can still finish
// with code 0.
TEST_F(MainWindow, CancellingAtTheDestination) {
  struct Case {
    int answer;
    std::vector<std::string> boxes;
  } cases[] = {
      {IDYES, {"Are you sure you want to abort the installation?"}},
      {IDNO, {"Are you sure you want to abort the installation?", kSuccess}},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    // The script declares no files, so this member belongs to no entry. The run has to extract it
    // and still leave the temporary folder empty.
    PackageAsGiven(kQuickScript, {"surplus member"});
    hostwin::PressEscape(hostwin::kThink, 102);
    hostwin::AnswerBox(cases[i].answer);
    // After No the dialog is still open and waits, so the run needs a second input to go on.
    if (cases[i].answer == IDNO) hostwin::PressButton(1, hostwin::kThink, 102);
    EXPECT_EQ(Run(), cases[i].answer == IDYES ? 1 : 0) << "cancelled, or installed";
    EXPECT_EQ(BoxTexts(), cases[i].boxes);
    EXPECT_EQ(hostwin::Boxes()[0].type, 0x24u);
    EXPECT_EQ(hostwin::Boxes()[0].ownerTemplate, 102);
    // Template 101 serves both the extraction and the copying. One record means that the run
    // stopped before copying.
    EXPECT_EQ(DialogsOf(101).size(), cases[i].answer == IDYES ? 1u : 2u);
    EXPECT_TRUE(TempEntries().empty());
  }
}

// Unlike Escape in the destination dialog, closing the window between steps asks no question: no
// box is shown, the destination dialog never opens, and the run still counts as cancelled.
TEST_F(MainWindow, ClosingWhileItWaitsEndsAtOnce) {
  Package(kQuickScript);
  hostwin::CloseMainWindow(100);
  EXPECT_EQ(Run(), 1) << "cancelled";
  EXPECT_TRUE(hostwin::Boxes().empty());
  EXPECT_TRUE(DialogsOf(102).empty());
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(MainWindow, AClosePostedDuringAStepWaitsForTheStepsEnd) {
  // Another program posts WM_CLOSE while a dialog or box of a step is open: the step goes on to
  // its end with every record that it uses, then the window closes without starting another.
  struct Case {
    const char* what;
    // Queues the input of one case. The order of the calls inside matters, since the close has to
    // arrive while the named dialog or box is open.
    std::function<void()> script;
    std::vector<std::string> boxes;
    size_t progressDialogs;  // template 101: the extraction, then the copy dialog
    // installed tells whether the copy step ran, linked whether the later work that makes the
    // shortcuts did. linked also decides the exit code, because only a run that got that far
    // counts as installed.
    bool installed, linked;
  } cases[] = {
      {"destination dialog open",
       [] {
         // The close comes first and Enter second, so the dialog must survive the close and still
         // take the key. Copying is the next step and must not start, hence one progress dialog
         // and no installed files.
         hostwin::PostCloseToMain(hostwin::kThink, 102);
         hostwin::PressEnter(hostwin::kThink, 102);
       },
       {}, 1, false, false},
      {"copy dialog at work",
       [] {
         hostwin::PressEnter(hostwin::kThink, 102);
         hostwin::PostCloseToMain(hostwin::kThink, 101);
       },
       {}, 2, true, false},
      {"failure box of the copy dialog open",
       [] {
         // The fault brings up one box. After IDRETRY the file is copied after all, so read me.txt
         // is expected on disk although the close arrived while the box was open.
         hostwin::AddInstallFault("read me.txt", VIF_CANNOTREADSRC, 1);
         hostwin::PressEnter(hostwin::kThink, 102);
         hostwin::PostCloseToMain(hostwin::kThink, hostwin::kWhileBox);
         hostwin::AnswerBox(IDRETRY);
       },
       {"Cannot copy file read me.txt. Fail to read source."}, 2, true, false},
      {"success box open",
       [] {
         // By the time this box shows, the shortcuts exist, so the close changes nothing in the
         // result and the exit code stays 0.
         hostwin::PressEnter(hostwin::kThink, 102);
         hostwin::PostCloseToMain(hostwin::kThink, hostwin::kWhileBox);
         hostwin::AnswerBox(IDOK);
       },
       {kSuccess}, 2, true, true},
      {"warning open while the window is made",
       [] {
         // 4.71 is older than the 4.72.2106.4 that the stub asks for, so the warning opens before
         // any step has run. The extraction is already over by then, which accounts for the one
         // progress dialog.
         hostwin::SetComCtl32Version(4, 71, 0, 0);
         hostwin::PostCloseToMain(hostwin::kThink, hostwin::kWhileBox);
         hostwin::AnswerBox(IDOK);
       },
       {Text(7)}, 1, false, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    FreshMachine();
    Package(kStandardScript, StandardMembers());
    // Queued only after FreshMachine and Package, so that the input meets the machine and the
    // installer of this case.
    cases[i].script();
    // Closed before the end, the run was cancelled; after the success box, it installed.
    EXPECT_EQ(Run(), cases[i].linked ? 0 : 1);
    EXPECT_EQ(BoxTexts(), cases[i].boxes);
    std::vector<hostwin::DialogRecord> progress = DialogsOf(101);
    // Fatal, because begin() + 1 below needs at least one record.
    ASSERT_EQ(progress.size(), cases[i].progressDialogs);
    std::vector<hostwin::DialogRecord> dialogs = DialogsOf(102);
    // Leaves out the first progress record, the extraction, which is not a step of the main
    // window. What remains is the destination dialog and the copy dialog, as far as they were
    // opened.
    dialogs.insert(dialogs.end(), progress.begin() + 1, progress.end());
    for (const hostwin::DialogRecord& d : dialogs) {
      EXPECT_EQ(d.result, 1) << "dialog " << d.templateId << " ended as it would have";
      // A dialog that closed later than this would have lost its owner window in the middle of a
      // step.
      EXPECT_LE(d.closedAt, MainRecord()->destroyedAt);
    }
    EXPECT_TRUE(MainRecord()->destroyed);
    EXPECT_EQ(hostwin::IsFile("C:\\Tools\\data.bin"), cases[i].installed);
    EXPECT_EQ(hostwin::IsFile("C:\\Tools\\read me.txt"), cases[i].installed);
    EXPECT_EQ(hostwin::IsFile(hostwin::DesktopDir() + "\\Demo App.lnk"), cases[i].linked);
    EXPECT_TRUE(TempEntries().empty());
  }
}

// StepDone is wParam 2. The values 0 and 3 are not step reports, so they must neither advance the
// sequence nor end it early.
TEST_F(MainWindow, UnknownStepMessagesChangeNothing) {
  Package(kQuickScript);
  hostwin::TypeText(1001, "C:\\Tools", hostwin::kThink, 102);
  // The callback runs in the middle of the run, while the destination dialog is open. Before Run
  // there is no main window to post to.
  hostwin::Do([] {
    PostMessageA(hostwin::MainWindow(), WM_APP, 0, 15);
    PostMessageA(hostwin::MainWindow(), WM_APP, 3, 15);
  });
  hostwin::PressEnter(hostwin::kThink, 102);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kSuccess});
}

TEST_F(MainWindow, NoClassOrNoWindowLeavesNothingBehind) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshUi();
    // The surplus member gives the extraction something to put in the temporary folder, so the
    // check that it is empty afterwards covers real clean-up.
    PackageAsGiven(kQuickScript, {"one"});
    if (i == 0) hostwin::FailRegisterClass("Ravelpod");
    if (i == 1) hostwin::FailCreateWindow("Ravelpod");
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(hostwin::Boxes().empty());
    EXPECT_TRUE(TempEntries().empty());
    // COM is not to be initialised until the window exists, so neither failure has anything to
    // undo there.
    for (const hostwin::ComCall& c : hostwin::ComCalls()) EXPECT_NE(c.call, "CoInitialize");
  }
}

TEST_F(MainWindow, ShownMaximisedWhateverTheShowMode) {
  Package(kQuickScript);
  hostwin::PressEnter(hostwin::kThink, 102);
  // Calls RunWinMain directly to pass a command line and a show mode that asks for a minimised
  // window. Neither may change the outcome.
  EXPECT_EQ(hostwin::RunWinMain(WinMain, "/quiet /x", SW_SHOWMINNOACTIVE), 0);
  bool maximised = false;
  for (const hostwin::WindowRecord& w : hostwin::CreatedWindows()) {
    if (w.className == "Ravelpod") {
      // Looks at the first show command only, and tests for an empty list before indexing it. If
      // no window of the class is found, the flag stays false and the test fails.
      maximised = !w.showCmds.empty() && w.showCmds[0] == SW_SHOWMAXIMIZED;
      EXPECT_EQ(w.title, "Demo");
      EXPECT_EQ(w.style, (DWORD)WS_OVERLAPPEDWINDOW);
    }
  }
  EXPECT_TRUE(maximised);
}

TEST_F(MainWindow, WarnsOnceAboutOldCommonControls) {
  const char warning[] =
      "The version of ComCtl32.DLL in your system directory is before 4.72.2106.4. Please "
      "download an updated version from my homepage at https://ravelpod.example/download/. If "
      "you don't do so, the program may CRASH from the second time you run it.";
  struct Case {
    WORD a, b, c, d;
    bool absent, warns;
  } cases[] = {
      {4, 72, 2106, 4, false, false}, {4, 72, 2106, 3, false, true}, {4, 71, 9999, 9, false, true},
      {4, 80, 0, 0, false, false},    {5, 0, 0, 0, false, false},    {0, 0, 0, 0, true, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshMachine();
    if (cases[i].absent) {
      hostwin::SetComCtl32Absent();
    } else {
      hostwin::SetComCtl32Version(cases[i].a, cases[i].b, cases[i].c, cases[i].d);
    }
    Package(kQuickScript);
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    std::vector<std::string> expected = {kSuccess};
    // The warning belongs at the front because it appears while the window is being made, long
    // before the success box. It does not stop the installation.
    if (cases[i].warns) expected.insert(expected.begin(), warning);
    EXPECT_EQ(BoxTexts(), expected);
    if (cases[i].warns) EXPECT_EQ(hostwin::Boxes()[0].type, 0x10u);
  }
}

TEST_F(MainWindow, PaintsTitleAndNotice) {
  // No AppName: the packager refuses such a script, the stub paints all the same.
  PackageAsGiven("[Gen]\r\nDefDir=C:\\Tools\r\n");
  hostwin::PressEnter(hostwin::kThink, 102);
  EXPECT_EQ(Run(), 0);
  const hostwin::PaintRecord* paint = nullptr;
  for (const hostwin::PaintRecord& p : hostwin::Paints()) {
    // Takes the first paint of the main window that went through BeginPaint and passes over other
    // drawing records.
    if (p.windowClass == "Ravelpod" && p.beginPaint) {
      paint = &p;
      break;
    }
  }
  ASSERT_NE(paint, nullptr);
  std::vector<const hostwin::GdiCall*> texts;
  int created = 0, deleted = 0;
  for (const hostwin::GdiCall& c : paint->calls) {
    if (c.op == hostwin::GdiOp::TextOut) texts.push_back(&c);
    created += c.op == hostwin::GdiOp::CreateFont;
    deleted += c.op == hostwin::GdiOp::DeleteObject;
  }
  ASSERT_EQ(texts.size(), 2u) << hostwin::Describe(*paint);
  // Without an AppName only the fixed ending of the title is left, with its leading space.
  EXPECT_EQ(texts[0]->text, " Installation");
  EXPECT_EQ(texts[0]->x, 50);
  EXPECT_EQ(texts[0]->y, 30);
  // A positive lfHeight asks for the height of the character cell; a negative one would ask for
  // the height of the characters and give another size.
  EXPECT_EQ(texts[0]->font.lfHeight, 48);
  EXPECT_STREQ(texts[0]->font.lfFaceName, "Times New Roman");
  EXPECT_EQ(texts[0]->font.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(texts[0]->font.lfPitchAndFamily, VARIABLE_PITCH | FF_DONTCARE);
  EXPECT_EQ(texts[0]->font.lfWeight, 0);
  EXPECT_EQ(texts[0]->textColor, RGB(255, 255, 255));
  EXPECT_EQ(texts[0]->bkMode, TRANSPARENT);
  EXPECT_EQ(texts[0]->align, (UINT)(TA_LEFT | TA_TOP));
  EXPECT_EQ(texts[1]->text, "Made with Ravelpod");
  EXPECT_EQ(texts[1]->font.lfHeight, 28);
  EXPECT_EQ(texts[1]->align, (UINT)(TA_RIGHT | TA_BOTTOM));
  HWND main = paint->window;
  RECT client = {0, 0, 0, 0};
  for (const hostwin::WindowRecord& w : hostwin::CreatedWindows()) {
    // The client size follows from the simulated screen, so it is looked up by window handle and
    // not written into the test.
    if (w.window == main) client = w.clientRect;
  }
  // With right and bottom alignment the point is the lower right corner of the text. In a client
  // area of 1000 by 700 it would be (970, 680), and the notice keeps its margins at any window
  // size.
  EXPECT_EQ(texts[1]->x, client.right - 30);
  EXPECT_EQ(texts[1]->y, client.bottom - 20);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(deleted, 2) << "both fonts are gone when the paint ends";
}

TEST_F(MainWindow, PaintWithoutUpdateRegionDrawsNothing) {
  Package(kQuickScript);
  size_t before = 0, after = 0;
  hostwin::TypeText(1001, "C:\\Tools", hostwin::kThink, 102);
  hostwin::Do([&] {
    HWND main = hostwin::MainWindow();
    // Empties the whole update region, so the WM_PAINT sent next finds nothing to draw.
    ValidateRect(main, nullptr);
    // before and after are captured by reference and filled during the run. They stay valid
    // because Run does not return until the run is over.
    before = hostwin::Paints().size();
    SendMessageA(main, WM_PAINT, 0, 0);
    after = hostwin::Paints().size();
  });
  // The measurement is done, so the run is simply cancelled, which gives exit code 1.
  hostwin::PressEscape(hostwin::kThink, 102);
  hostwin::AnswerBox(IDYES);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(before, after);
}

TEST_F(MainWindow, DeletesTheScriptsExtraFileButNothingOutsideItsFolder) {
  // The run's folder lies directly in C:\TEMP, so "..\outside.txt" seen from there is exactly this
  // file.
  ASSERT_TRUE(hostwin::WriteBytes("C:\\TEMP\\outside.txt", "keep"));
  struct Case {
    // Value of the RegFile key. kQuickScript ends inside [Gen], so the line appended to it falls
    // into that section.
    const char* regFile;
  } cases[] = {{"extra.tmp"}, {"..\\outside.txt"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    // outside.txt is written once, before the loop, and the second case needs it as well, so the
    // files have to survive between the cases.
    FreshUi();
    // The packager refuses a RegFile that names a path; the stub must not follow it out.
    PackageAsGiven(std::string(kQuickScript) + "RegFile=" + cases[i].regFile + "\r\n");
    hostwin::TypeText(1001, "C:\\Tools", hostwin::kThink, 102);
    // Not a member of the installer, so the extraction does not know it. The second case creates
    // it too, although RegFile names another file there, and its folder must still be gone at the
    // end.
    hostwin::Do([] { hostwin::WriteBytes(RunTempDir() + "extra.tmp", "made during the run"); });
    hostwin::PressEnter(hostwin::kThink, 102);
    EXPECT_EQ(Run(), 0);
    // One entry proves both halves: the run's own folder was removed, and the file beside it was
    // not.
    EXPECT_EQ(TempEntries(), std::vector<std::string>{"outside.txt"});
    EXPECT_EQ(hostwin::ReadBytes("C:\\TEMP\\outside.txt").value_or(""), "keep");
  }
}

// The position is (screen - size) / 2 in integer arithmetic, which drops the fraction towards
// zero. 1023 - 400 = 623 gives 311. A dialog wider than the screen goes negative: 1024 - 1027 = -3
// gives -1, not -2, and 1024 - 1025 = -1 gives 0. Rounding down instead would fail the last two
// cases.
TEST_F(MainWindow, DialogsAreCentredOnTheDesktop) {
  struct Case {
    int screenWidth, screenHeight, width, height, x, y;
  } cases[] = {
      {1024, 768, 400, 300, 312, 234},
      {1023, 768, 400, 300, 311, 234},
      {1024, 768, 1027, 300, -1, 234},
      {1024, 768, 1025, 300, 0, 234},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FreshUi();
    hostwin::SetScreenSize(cases[i].screenWidth, cases[i].screenHeight);
    Package(kQuickScript);
    RECT moved = {0, 0, 0, 0};
    hostwin::TypeText(1001, "C:\\Tools", hostwin::kThink, 102);
    hostwin::Do([&] {
      HWND dialog = hostwin::TopDialog();
      // Moves the dialog off centre first, so that a CenterOnScreen without effect would show up
      // as 7 and 9. The new size must come through the centring unchanged.
      MoveWindow(dialog, 7, 9, cases[i].width, cases[i].height, FALSE);
      CenterOnScreen(dialog);
      GetWindowRect(dialog, &moved);
    });
    hostwin::PressEscape(hostwin::kThink, 102);
    hostwin::AnswerBox(IDYES);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(moved.left, cases[i].x);
    EXPECT_EQ(moved.top, cases[i].y);
    EXPECT_EQ(moved.right - moved.left, cases[i].width);
    EXPECT_EQ(moved.bottom - moved.top, cases[i].height);
    // The stub's own dialogs were placed the same way when they first showed.
    for (const hostwin::DialogRecord& d : hostwin::Dialogs()) {
      LONG w = d.firstShownRect.right - d.firstShownRect.left;
      // Uses each dialog's own width, so the check holds for all templates without knowing their
      // sizes.
      EXPECT_EQ(d.firstShownRect.left, (cases[i].screenWidth - w) / 2) << d.templateId;
    }
  }
}
