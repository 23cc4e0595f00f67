// Running out of memory at any one allocation of a whole installation.
#include <stub_support/stub_support.h>

#include <algorithm>

using namespace stubsupport;

namespace {

const char kScript[] =
    "[Gen]\nAppName=Demo\nDefDir=C:\\Tools\nUninstall=un.exe\nDisp=Demo\n"
    "[Sys]\nNum=1\n0=s0.dll\n"
    "[File]\nNum=2\n0=f0.txt\n1=f1.txt\n"
    "[RegFile]\nNum=1\n0=Software\\Demo\n"
    "[ShortCut]\n1=Demo\n";

}  // namespace

class OutOfMemory : public StubScenario {
 protected:
  void Prepare() {
    FreshMachine();
    Package(Crlf(kScript), {"un", "s0", "f0", "f1"});
    // A second Enter for a destination dialog that could not take the first one.
    AcceptOffered();
    AcceptOffered();
  }
  static bool Installed() {
    return FileHolds("C:\\Tools\\f0.txt", "f0") && FileHolds("C:\\Tools\\f1.txt", "f1") &&
           FileHolds(hostwin::SystemDir() + "\\s0.dll", "s0") &&
           FileHolds(hostwin::WindowsDir() + "\\un.exe", "un") &&
           hostwin::IsFile(hostwin::DesktopDir() + "\\Demo.lnk");
  }
  // A run, however it ended, holds nothing any more and leaves no temporary folder behind.
  static void ExpectNothingLeft() {
    EXPECT_EQ(hostwin::OutstandingHeapAllocs(), 0) << "heap blocks not freed";
    EXPECT_EQ(hostwin::OpenFileHandles(), 0) << "file handles left open";
    EXPECT_EQ(hostwin::OpenRegKeys(), 0) << "registry keys left open";
    EXPECT_EQ(hostwin::LiveComObjects(), 0) << "shell-link objects not released";
    EXPECT_TRUE(TempFolderEmpty());
  }
};

TEST_F(OutOfMemory, AnyAllocationOfAWholeRunMayFail) {
  // A run without faults counts the allocations that an installation makes.
  Prepare();
  ASSERT_EQ(hostwin::RunWinMain(WinMain), 0);
  ASSERT_EQ(BoxTexts(), std::vector<std::string>{Text(18)});
  ASSERT_TRUE(Installed());
  const long total = hostwin::HeapAllocCalls();
  ASSERT_GT(total, 5);
  // Then the n-th of them fails, for every n: the run says "Out of memory." or does all its
  // work all the same, and ends with nothing left over.
  for (long n = 0; n < total; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << total);
    Prepare();
    hostwin::FailHeapAllocAfter((int)n, 1);
    int code = hostwin::RunWinMain(WinMain);
    EXPECT_FALSE(hostwin::RunStopped()) << hostwin::Timeline();
    std::vector<std::string> boxes = BoxTexts();
    bool saidSo = std::any_of(boxes.begin(), boxes.end(), [](const std::string& text) {
      return text.find(Text(30)) != std::string::npos;
    });
    // A run that said so has failed, unless the scripted user's second try went through.
    EXPECT_TRUE(code == 0 || (saidSo && code == 2)) << "exit code " << code;
    if (!saidSo) {
      EXPECT_EQ(boxes, std::vector<std::string>{Text(18)});
      EXPECT_TRUE(Installed());
    }
    ExpectNothingLeft();
    if (HasFailure()) break;
  }
}

// The same under /S: every run ends at once, with no box, either installed (0) or failed (2),
// and with nothing left over; none waits for a second try that an unattended run never makes.
TEST_F(OutOfMemory, AnUnattendedRunEndsWhereverMemoryRunsOut) {
  FreshMachine();
  Package(Crlf(kScript), {"un", "s0", "f0", "f1"});
  SetOptions("/S");
  ASSERT_EQ(hostwin::RunWinMain(WinMain), 0);
  ASSERT_TRUE(Installed());
  const long total = hostwin::HeapAllocCalls();
  for (long n = 0; n < total; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << total);
    FreshMachine();
    Package(Crlf(kScript), {"un", "s0", "f0", "f1"});
    SetOptions("/S");
    hostwin::FailHeapAllocAfter((int)n, 1);
    int code = hostwin::RunWinMain(WinMain);
    EXPECT_TRUE(code == 0 || code == 2) << code;
    if (code == 0) EXPECT_TRUE(Installed());
    EXPECT_TRUE(hostwin::Boxes().empty());
    EXPECT_TRUE(hostwin::CreatedWindows().empty());
    ExpectNothingLeft();
    if (HasFailure()) break;
  }
}
