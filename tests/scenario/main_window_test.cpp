// The main window over whole runs, on the virtual clock: which tick starts which step, ticks
// that find a step running, the step messages that abort, closing between steps, and the
// temporary files that go with the window.
#include <stub_support/stub_support.h>

#include <algorithm>

namespace {

using namespace stubsupport;
using hostwin::BoxRecord;
using hostwin::DialogRecord;

// An application without files: every step runs, none installs anything.
const char kEmptyApp[] =
    "[Gen]\n"
    "AppName=Demo\n"
    "DefDir=C:\\Tools\n";

// An uninstaller, two shared files and three application files.
const char kFullApp[] =
    "[Gen]\n"
    "AppName=Demo\n"
    "DefDir=C:\\Tools\n"
    "Uninstall=remove.exe\n"
    "[Sys]\nNum=2\n0=s0.dll\n1=s1.dll\n"
    "[File]\nNum=3\n0=a.exe\n1=b.txt\n2=c.dat\n"
    "[ShortCut]\n0=Demo\n";
const std::vector<std::string> kFullMembers = {"remove", "s0", "s1", "a", "b", "c"};

// The copy dialog is template 101 too; unlike the extraction dialog, it has an owner.
std::vector<DialogRecord> CopyDialogs() {
  std::vector<DialogRecord> out;
  for (const DialogRecord& d : StubScenario::DialogsOf(kCopyTemplate)) {
    if (d.ownerClass == kMainClass) out.push_back(d);
  }
  return out;
}

size_t TicksWithin(const std::vector<DWORD>& ticks, DWORD from, DWORD to) {
  return std::count_if(ticks.begin(), ticks.end(), [&](DWORD t) { return t > from && t < to; });
}

// A step that must start at the first tick after `done` did so: at a tick, not before `done`,
// and no tick in between was let pass.
::testing::AssertionResult StartsAtNextTick(const std::vector<DWORD>& ticks, DWORD done,
                                            DWORD started) {
  if (std::find(ticks.begin(), ticks.end(), started) == ticks.end()) {
    return ::testing::AssertionFailure() << "started at " << started << ", not at a tick";
  }
  if (started < done) {
    return ::testing::AssertionFailure() << "started at " << started << ", before " << done;
  }
  if (TicksWithin(ticks, done, started) != 0) {
    return ::testing::AssertionFailure()
           << "a tick between " << done << " and " << started << " started nothing";
  }
  return ::testing::AssertionSuccess();
}

class MainWindowScenario : public StubScenario {};

// Each step starts at the first main-window tick after the previous step's StepDone, ticks that
// come while a dialog or a box is open start nothing, the copy dialog ends at its ninth tick,
// and the success box is the last thing before the window goes and the quit message's 0.
TEST_F(MainWindowScenario, StepSequenceOnTheVirtualClock) {
  Package(Crlf(kFullApp), kFullMembers);
  hostwin::SetThinkTime(3200);  // long enough for several ticks while a dialog or box is open
  AcceptOffered();
  EXPECT_EQ(Run(), 0);

  std::vector<DWORD> ticks = TickTimes(kMainTimer);
  const hostwin::WindowRecord* main = MainRecord();
  ASSERT_NE(main, nullptr);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks[0], main->createdAt + 1000) << "the first tick comes a second after creation";

  std::vector<DialogRecord> dest = DialogsOf(kDestTemplate);
  std::vector<DialogRecord> copy = CopyDialogs();
  ASSERT_EQ(dest.size(), 1u) << "a tick during the dialog opened another";
  ASSERT_EQ(copy.size(), 1u) << "a tick during the dialog opened another";
  std::vector<hostwin::PostRecord> steps = StepPosts();
  ASSERT_EQ(steps.size(), 3u);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].wParam, kStepDone);
  }
  ASSERT_EQ(hostwin::Boxes().size(), 1u);
  const BoxRecord& success = hostwin::Boxes()[0];

  // Step 0 at the first tick, owned by the main window, ignoring the ticks while it is open.
  EXPECT_EQ(dest[0].openedAt, ticks[0]);
  EXPECT_EQ(dest[0].owner, main->window);
  EXPECT_EQ(steps[0].time, dest[0].closedAt);
  EXPECT_GE(TicksWithin(ticks, dest[0].openedAt, dest[0].closedAt), 2u);
  // Step 1 at the next tick; the copy dialog's own ticks come each second from its opening,
  // and the ninth ends it while the main window's ticks pass unused.
  EXPECT_TRUE(StartsAtNextTick(ticks, steps[0].time, copy[0].openedAt));
  EXPECT_EQ(copy[0].owner, main->window);
  std::vector<DWORD> copyTicks = TickTimes(kCopyTimer);
  ASSERT_EQ(copyTicks.size(), 9u);
  for (size_t i = 0; i < copyTicks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copyTicks[i], copy[0].openedAt + 1000 * (i + 1));
  }
  EXPECT_EQ(copy[0].closedAt, copyTicks.back());
  EXPECT_EQ(steps[1].time, copy[0].closedAt);
  EXPECT_GE(TicksWithin(ticks, copy[0].openedAt, copy[0].closedAt), 7u);
  // Step 2 runs within one tick and posts from it.
  EXPECT_TRUE(StartsAtNextTick(ticks, steps[1].time, steps[2].time));
  // Step 3: the success box at the next tick, the ticks while it is open unused.
  EXPECT_TRUE(StartsAtNextTick(ticks, steps[2].time, success.shownAt));
  EXPECT_EQ(success.text, Text(18));
  EXPECT_EQ(success.type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(success.owner, main->window);
  EXPECT_GE(TicksWithin(ticks, success.shownAt, success.closedAt), 2u);

  // Then the window goes, its timer with it, and then the quit message comes, once.
  EXPECT_TRUE(main->destroyed);
  EXPECT_EQ(main->destroyedAt, success.closedAt);
  EXPECT_LT(ticks.back(), success.closedAt) << "no tick after the window went";
  std::vector<hostwin::PostRecord> quits;
  for (const hostwin::PostRecord& p : hostwin::PostedMessages()) {
    if (p.message == WM_QUIT) quits.push_back(p);
  }
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].wParam, 0u);
  EXPECT_EQ(quits[0].time, success.closedAt);
  EXPECT_TRUE(TempFolderEmpty());
}

// StepAbort closes the window at once, with the message that lParam names or none for 0, and
// no step runs after it. Any wParam but 1 and 2 neither aborts nor counts as a step done: every
// step still runs, from step 0 at the first tick. (Real senders post StepAbort while their step
// runs; posted here while the window waits, the box is answered before the next tick.)
TEST_F(MainWindowScenario, StepMessagesPostedWhileWaiting) {
  struct Case {
    WPARAM wParam;
    LPARAM lParam;
    bool aborts;
  } cases[] = {{kStepAbort, 0, true}, {kStepAbort, 15, true}, {0, 0, false}, {3, 0, false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    FreshMachine();
    hostwin::SetThinkTime(100);
    Package(Crlf(kEmptyApp));
    // The window exists and waits for its first tick.
    hostwin::Do(
        [c] {
          HWND main = hostwin::MainWindow();
          ASSERT_NE(main, nullptr);
          ASSERT_EQ(hostwin::TopDialog(), nullptr);
          PostMessageA(main, kStepMessage, c.wParam, c.lParam);
        },
        700);
    if (!c.aborts) AcceptOffered();
    EXPECT_EQ(Run(), c.aborts ? 2 : 0) << "an abort is no installation";

    const std::vector<BoxRecord>& boxes = hostwin::Boxes();
    if (c.aborts) {
      EXPECT_TRUE(DialogsOf(kDestTemplate).empty());
      EXPECT_TRUE(MainRecord()->destroyed);
      if (c.lParam == 0) {
        EXPECT_TRUE(boxes.empty());
      } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Text(15));
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
        EXPECT_EQ(boxes[0].owner, MainHandle());
        EXPECT_EQ(MainRecord()->destroyedAt, boxes[0].closedAt);
      }
    } else {
      std::vector<DialogRecord> dest = DialogsOf(kDestTemplate);
      ASSERT_EQ(dest.size(), 1u);
      EXPECT_EQ(dest[0].openedAt, TickTimes(kMainTimer).at(0));
      EXPECT_EQ(CopyDialogs().size(), 1u) << "a step was skipped";
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, Text(18));
    }
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// The warning about an old common-controls library is shown while the window is created, owned
// by it, and before its timer exists: no tick can come during the warning, and the first one
// follows a second after it.
TEST_F(MainWindowScenario, WarningComesBeforeTheTimer) {
  hostwin::SetComCtl32Version(4, 71, 0, 0);
  hostwin::SetThinkTime(2500);
  Package(Crlf(kEmptyApp));
  CancelAndConfirm();
  EXPECT_EQ(Run(), 1);

  const std::vector<BoxRecord>& boxes = hostwin::Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, Text(7));
  EXPECT_EQ(boxes[0].owner, MainHandle());
  std::vector<hostwin::TimerRecord> sets;
  for (const hostwin::TimerRecord& t : hostwin::TimerCalls()) {
    if (t.id == kMainTimer && t.kind == hostwin::TimerRecord::Set) sets.push_back(t);
  }
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_GE(sets[0].time, boxes[0].closedAt);
  std::vector<DWORD> ticks = TickTimes(kMainTimer);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks[0], boxes[0].closedAt + 1000);
  EXPECT_EQ(DialogsOf(kDestTemplate).at(0).openedAt, ticks[0]);
}

// Closed between the destination dialog and the copy dialog: nothing more is done and no box
// shows; the folder and the log's first entry stay, the temporary files go.
TEST_F(MainWindowScenario, ClosedBetweenSteps) {
  Package(Crlf(kFullApp), kFullMembers);
  AcceptOffered();
  hostwin::CloseMainWindow(100);  // the next tick is half a second after the dialog
  EXPECT_EQ(Run(), 1) << "the user ended it";

  EXPECT_TRUE(hostwin::Boxes().empty());
  EXPECT_EQ(DialogsOf(kDestTemplate).size(), 1u);
  EXPECT_TRUE(CopyDialogs().empty());
  EXPECT_TRUE(MainRecord()->destroyed);
  ASSERT_EQ(StepPosts().size(), 1u);
  EXPECT_EQ(StepPosts()[0].wParam, kStepDone);
  EXPECT_TRUE(hostwin::IsDir("C:\\Tools"));
  Ini log = ReadIni("C:\\Tools\\Demo.ini");
  EXPECT_EQ(log.Get("RegFile", "AppName"), "Demo");
  EXPECT_FALSE(log.HasSection("File"));
  EXPECT_TRUE(MemberUses().empty());
  EXPECT_FALSE(hostwin::RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Demo"));
  EXPECT_TRUE(TempFolderEmpty());
}

// When the window goes, the script's "RegFile" file goes first, then every member file in
// order, the surplus members among them.
TEST_F(MainWindowScenario, TemporaryFilesDeletedWithTheWindow) {
  struct Case {
    bool regFile;
  } cases[] = {{true}, {false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    FreshMachine();
    std::string script = "[Gen]\nAppName=Demo\nDefDir=C:\\Tools\n";
    if (c.regFile) script += "RegFile=extra.reg\n";
    // 17 members: the script and 16 that nothing installs (which the packager would not add).
    std::vector<std::string> members;
    for (int m = 1; m <= 16; ++m) members.push_back("surplus " + std::to_string(m));
    PackageAsGiven(Crlf(script), members);
    std::string temp;
    hostwin::Do(
        [&] {
          temp = RunTempDir();
          ASSERT_FALSE(temp.empty());
          // What an installed program would have left there.
          if (c.regFile) ASSERT_TRUE(hostwin::WriteBytes(temp + "extra.reg", "settings"));
        },
        700);
    AcceptOffered();
    EXPECT_EQ(Run(), 0);

    std::vector<std::string> deleted;
    for (const hostwin::FileOp& op : hostwin::FileOpsOf("DeleteFileA")) {
      std::string name = SameName(op.full1.substr(0, temp.size()), temp)
                             ? op.full1.substr(temp.size())
                             : std::string();
      // "00" is the script's scratch name, deleted at start-up.
      if (op.ok && !name.empty() && name != "00") deleted.push_back(name);
    }
    std::vector<std::string> expected;
    if (c.regFile) expected.push_back("extra.reg");
    for (int m = 0; m < 17; ++m) expected.push_back(std::to_string(m));
    EXPECT_EQ(deleted, expected);
    EXPECT_TRUE(TempFolderEmpty());
  }
}

}  // namespace
