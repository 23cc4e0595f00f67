// Formatting, string calls, code pages and the heap. The format cases agree with Wine's
// wsprintfA.
#include <windows.h>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Checks wsprintfA, the lstr functions, code-page conversions, heap counting and process state on
// the simulated machine. Many cases fill a buffer with '#' through Sentinel first, so a byte that
// is still '#' proves the call stopped where it should. Code page, heap faults and command line
// are machine state: a setter changes the calls that follow it, so the order of steps within a
// test matters.
class Strings : public MachineTest {};

template <typename... Args>
std::string Fmt(const char* f, Args... args) {
  char buf[1100];
  Sentinel(buf);
  int n = wsprintfA(buf, f, args...);
  // The returned count must equal the text length, and the byte after the terminator must still be
  // '#'. Output that reaches the cap would fail here, since the return value is then one more than
  // the length.
  EXPECT_EQ((size_t)n, std::string(buf).size()) << f;
  EXPECT_EQ(buf[n + 1], '#') << f;
  return buf;
}

// Some results differ from C's printf: an unknown letter is copied without its percent sign and a
// lone final percent is dropped, so "%q|%" gives "q|". %hd does not narrow 70000, %#X prefixes
// even zero, and zero padding survives a precision, so "%08.3d" of 5 gives eight digits.
TEST_F(Strings, FormatsOfTheWin32Subset) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Fmt("%d", 10), "10"},
      {Fmt("%d|%i", -7, 0), "-7|0"},
      {Fmt("%u", 0xFFFFFFFFu), "4294967295"},
      {Fmt("%x|%X|%#x", 0xBEEFu, 0xBEEFu, 255u), "beef|BEEF|0xff"},
      {Fmt("%ld|%lu|%lx", (LONG)-5, (DWORD)7, (DWORD)0xAB), "-5|7|ab"},
      {Fmt("%5d|%-5d|%05d|%-05d", 42, 42, -42, 42), "   42|42   |-0042|42   "},
      {Fmt("%.3d", 7), "007"},
      {Fmt("%s and %s", "one", "two"), "one and two"},
      {Fmt("[%6s][%-6s][%.2s][%6.2s]", "abc", "abc", "abc", "abc"), "[   abc][abc   ][ab][    ab]"},
      {Fmt("%c%c", 'o', 'k'), "ok"},
      {Fmt("100%%"), "100%"},
      {Fmt("%s", (const char*)nullptr), "(null)"},
      {Fmt("%hd|%hu", 70000, 70000), "70000|70000"},
      {Fmt("%q|%"), "q|"},
      {Fmt("%#X|%#x", 0u, 0xABu), "0X0|0xab"},
      {Fmt("%08.3d|%-8.3x|", 5, 255u), "00000005|0ff     |"},
      {Fmt("%s%d", "C:\\TEMP\\rvl\\", 16), "C:\\TEMP\\rvl\\16"},
      {Fmt("%S|%ls|%hS|%C", u"wide", u"also", "narrow", (int)u'w'), "wide|also|narrow|w"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST_F(Strings, OutputIsCappedAt1024Bytes) {
  std::string big(2000, 'x');
  char buf[1100];
  Sentinel(buf);
  // The return value 1024 counts the terminator here: 1023 characters are stored, the zero sits at
  // index 1023 and index 1024 stays untouched.
  EXPECT_EQ(wsprintfA(buf, "%s%s", big.c_str(), "tail"), 1024);
  EXPECT_EQ(std::string(buf), std::string(1023, 'x'));
  EXPECT_EQ(buf[1024], '#');
  Sentinel(buf);
  // Both numbers exceed 32 bits, so parsing a width or precision must not overflow into a small or
  // negative value or a write past the cap.
  EXPECT_EQ(wsprintfA(buf, "%99999999999d|%.99999999999s", 1, "x"), 1024);
  EXPECT_EQ(buf[1024], '#');
}

TEST_F(Strings, BoundedCopiesAndComparisons) {
  char buf[8];
  Sentinel(buf);
  EXPECT_EQ(lstrcpynA(buf, "abcdefghij", 5), buf);
  // A count of 5 includes the terminator, so four characters are copied. Comparing six bytes also
  // shows that the next one was left alone.
  EXPECT_EQ(std::string(buf, 6), std::string("abcd\0#", 6));
  Sentinel(buf);
  lstrcpynA(buf, "abcdefghij", 0);
  EXPECT_EQ(buf[0], '#');
  lstrcpynA(buf, "ab", 8);
  EXPECT_STREQ(buf, "ab");
  lstrcatA(buf, "cd");
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(lstrlenA(buf), 4);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcmpiA("AppName", "APPNAME"), 0);
  // By byte value 'a' (0x61) would come after 'B' (0x42); the order here ignores case.
  EXPECT_LT(lstrcmpiA("a", "B"), 0);
}

TEST_F(Strings, LeadBytesFollowTheCodePage) {
  // The literal is split because 'a' is a hex digit and would otherwise join the \x5C escape.
  const char* s = "\x95\x5C" "a";  // one double-byte character, then 'a'
  EXPECT_FALSE(IsDBCSLeadByte(0x95));
  EXPECT_EQ(CharNextA(s), s + 1);
  SetCodePage(932);
  // The cases sit on both sides of the limits of the two lead-byte ranges, 0x81 to 0x9F and 0xE0
  // to 0xFC.
  struct Case {
    BYTE b;
    bool lead;
  } cases[] = {{0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xDF, false},
               {0xE0, true},  {0xFC, true}, {0xFD, false}, {0x5C, false}, {0x41, false}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(IsDBCSLeadByte(cases[i].b) != 0, cases[i].lead) << "case " << i;
  EXPECT_EQ(CharNextA(s), s + 2);
  EXPECT_EQ(CharNextA(s + 2), s + 3);
  EXPECT_EQ(CharNextA(s + 3), s + 3);  // stays on the terminator
  const char* lone = "\x95";  // a lead byte cut off by the terminator
  // Moving two bytes here would jump over the terminator and let a scanning loop run on past the
  // string.
  EXPECT_EQ(CharNextA(lone), lone + 1);
}

TEST_F(Strings, WideConversions) {
  WCHAR w[8];
  for (auto& c : w) c = 0xAAAA;
  // A length of -1 converts the terminator too, so four characters give 5.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "Lnk\x80", -1, w, 8), 5);
  EXPECT_EQ(w[0], u'L');
  EXPECT_EQ(w[3], 0x20AC);  // euro sign in code page 1252
  EXPECT_EQ(w[4], 0);
  EXPECT_EQ(w[5], 0xAAAA);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  char back[8];
  Sentinel(back);
  w[0] = u'a';
  w[1] = 0x20AC;
  w[2] = 0x4E00;  // not in code page 1252
  w[3] = 0;
  BOOL used = FALSE;
  // The unmappable character becomes '?' and sets the used flag; the count 4 includes the
  // terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, back, 8, nullptr, &used), 4);
  EXPECT_EQ(std::string(back, 5), std::string("a\x80?\0#", 5));
  EXPECT_TRUE(used);
  // Double-byte text goes through UTF-16 and back unchanged.
  SetCodePage(932);
  const char* dbcs = "\x95\x5C\xB1z";
  // The first two bytes form one character, so five bytes with the terminator become four UTF-16
  // units.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, dbcs, -1, w, 8), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, back, 8, nullptr, nullptr), 5);
  EXPECT_STREQ(back, dbcs);
}

TEST_F(Strings, HeapBlocksAreCounted) {
  HANDLE heap = GetProcessHeap();
  BYTE* p = (BYTE*)HeapAlloc(heap, HEAP_ZERO_MEMORY, 400);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0] | p[399], 0);
  void* q = HeapAlloc(heap, 0, 10);
  EXPECT_EQ(OutstandingHeapAllocs(), 2);
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_FALSE(HeapFree(heap, 0, p));  // twice: refused, not a crash
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_EQ(OutstandingHeapAllocs(), 1);
  HeapFree(heap, 0, q);
  FailHeapAllocAfter(1);
  void* a = HeapAlloc(heap, 0, 4);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 4), nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 4), nullptr);  // and every one after it
  HeapFree(heap, 0, a);
  // Only the second allocation from now fails.
  ClearRecords();
  // The first number is how many allocations still succeed, the second how many then fail. The
  // call count below includes the failed one.
  FailHeapAllocAfter(1, 1);
  void* b[3];
  for (void*& block : b) block = HeapAlloc(heap, 0, 4);
  EXPECT_NE(b[0], nullptr);
  EXPECT_EQ(b[1], nullptr);
  EXPECT_NE(b[2], nullptr);
  EXPECT_EQ(HeapAllocCalls(), 3);
  for (void* block : b) HeapFree(heap, 0, block);
  EXPECT_EQ(OutstandingHeapAllocs(), 0);
}

TEST_F(Strings, LastErrorAndProcess) {
  SetLastError(1234);
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_FALSE(ExitProcessCode().has_value());
  // The command line: the module path in quotes (as Wine gives it) until a test sets one.
  SetModulePath("C:\\Program Files\\App\\app.exe");
  EXPECT_STREQ(GetCommandLineA(), "\"C:\\Program Files\\App\\app.exe\"");
  SetCommandLine("app.exe C:\\a b\\x.ini");
  EXPECT_STREQ(GetCommandLineA(), "app.exe C:\\a b\\x.ini");
}

}  // namespace
