// The copy dialog's one-second rhythm around a failing application file: each retry waits for
// the first tick after its box has closed, ticks that come while the box is open do nothing,
// and the dialog's own ticks stop with it.
#include <stub_support/stub_support.h>

#include <algorithm>

namespace {

using namespace stubsupport;
using hostwin::BoxRecord;

class CopyDialogScenario : public StubScenario {};

TEST_F(CopyDialogScenario, RetryWaitsForTheNextTick) {
  Package(Crlf("[Gen]\nAppName=Demo\nDefDir=C:\\Tools\n"
               "[File]\nNum=3\n0=a.exe\n1=b.txt\n2=c.dat\n"),
          {"a", "b", "c"});
  // Another program holds the old b.txt open all along.
  ASSERT_TRUE(hostwin::WriteBytes("C:\\Tools\\b.txt", "old"));
  HANDLE held = CreateFileA("C:\\Tools\\b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  hostwin::SetThinkTime(2500);  // two ticks come while each box is open
  AcceptOffered();
  hostwin::AnswerBox(IDRETRY);
  hostwin::AnswerBox(IDRETRY);
  hostwin::AnswerBox(IDIGNORE);
  EXPECT_EQ(Run(), 0);
  CloseHandle(held);

  std::vector<DWORD> ticks = TickTimes(kCopyTimer);
  const std::vector<BoxRecord>& boxes = hostwin::Boxes();
  ASSERT_EQ(boxes.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[i].ownerTemplate, kCopyTemplate);
    EXPECT_EQ(boxes[i].text, "Cannot copy file b.txt. " + Text(29));
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), boxes[i].shownAt), ticks.end())
        << "a box at " << boxes[i].shownAt << " outside the dialog's ticks";
    if (i > 0) {
      // The retry is the first tick after the previous box closed.
      DWORD next = 0;
      for (DWORD t : ticks) {
        if (t > boxes[i - 1].closedAt) {
          next = t;
          break;
        }
      }
      EXPECT_EQ(boxes[i].shownAt, next);
    }
    size_t during = std::count_if(ticks.begin(), ticks.end(), [&](DWORD t) {
      return t > boxes[i].shownAt && t < boxes[i].closedAt;
    });
    EXPECT_EQ(during, 2u);
  }
  EXPECT_EQ(boxes[3].text, Text(18));

  // b.txt three times from the same member, then c.dat from the next one.
  std::vector<MemberUse> expected = {{"1", "a.exe"}, {"2", "b.txt"}, {"2", "b.txt"},
                                     {"2", "b.txt"}, {"3", "c.dat"}};
  EXPECT_EQ(MemberUses(), expected);
  EXPECT_TRUE(FileHolds("C:\\Tools\\c.dat", "c"));
  EXPECT_TRUE(FileHolds("C:\\Tools\\b.txt", "old"));
  EXPECT_EQ(hostwin::ListDir("C:\\Tools"), (std::vector<std::string>{"a.exe", "b.txt", "c.dat"}));

  // No tick of the dialog is taken once it has ended.
  std::vector<hostwin::DialogRecord> copies = DialogsOf(kCopyTemplate);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(ticks.back(), copies[1].closedAt);
}

}  // namespace
