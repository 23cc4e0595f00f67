// The installer's command line: the program's name skipped quoted or not, /S, /?, /LOG= and
// /D= in any letter case, quotes as launchers and scripts add them, and the first option that
// is not understood.
#include <gtest/gtest.h>

#include <string>

#include "core/command_line.h"

namespace {

struct Case {
  const char* line;
  bool silent, help, hasDestination;
  const char* destination;
  const char* log;
  const char* unknown;
};

const Case kCases[] = {
    {"setup.exe", false, false, false, "", "", ""},
    {"\"C:\\My Downloads\\setup.exe\"", false, false, false, "", "", ""},
    {"\"C:\\My Downloads\\setup.exe\" /S", true, false, false, "", "", ""},
    {"\"C:\\My Downloads\\setup.exe\"/s", true, false, false, "", "", ""},
    {"setup.exe  \t /s  ", true, false, false, "", "", ""},
    {"setup.exe /?", false, true, false, "", "", ""},
    // /D= takes the rest of the line, blanks and all, without trailing blanks.
    {"setup.exe /S /D=C:\\Program Files\\My App  ", true, false, true,
     "C:\\Program Files\\My App", "", ""},
    {"setup.exe /d=C:\\App /S", false, false, true, "C:\\App /S", "", ""},
    // Quoted around the folder, or around the whole option (as Wine's launcher quotes it).
    {"setup.exe /S /D=\"C:\\Program Files\\My App\"", true, false, true,
     "C:\\Program Files\\My App", "", ""},
    {"setup.exe /S \"/D=C:\\Program Files\\My App\"", true, false, true,
     "C:\\Program Files\\My App", "", ""},
    {"setup.exe /S \"/D=C:\\Program Files\\My App\" ", true, false, true,
     "C:\\Program Files\\My App", "", ""},
    {"setup.exe /D=", false, false, true, "", "", ""},
    {"setup.exe /D= C:\\App", false, false, true, " C:\\App", "", ""},
    {"setup.exe /LOG=C:\\setup.log /S", true, false, false, "", "C:\\setup.log", ""},
    {"setup.exe /log=\"C:\\My Logs\\setup.log\" /S", true, false, false, "",
     "C:\\My Logs\\setup.log", ""},
    {"setup.exe \"/Log=C:\\My Logs\\setup.log\" /D=C:\\A", false, false, true, "C:\\A",
     "C:\\My Logs\\setup.log", ""},
    // Anything else is named, the first of them; the rest of the line is still read.
    {"setup.exe /X /S /LOG=l.txt", true, false, false, "", "l.txt", "/X"},
    {"setup.exe /Silent /Y", false, false, false, "", "", "/Silent"},
    {"setup.exe /LOG= /S", true, false, false, "", "", "/LOG="},
    {"setup.exe S", false, false, false, "", "", "S"},
    {"setup.exe /S\"\" \"\"", true, false, false, "", "", ""},
    {"setup.exe \"/a b\" /S", true, false, false, "", "", "/a b"},
    {"setup.exe /D", false, false, false, "", "", "/D"},
};

TEST(CommandLine, ReadsEveryOption) {
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << c.line);
    RunOptions options;
    ReadCommandLine(c.line, &options);
    EXPECT_EQ(options.silent, c.silent);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.hasDestination, c.hasDestination);
    EXPECT_STREQ(options.destination, c.destination);
    EXPECT_STREQ(options.logFile, c.log);
    EXPECT_STREQ(options.unknown, c.unknown);
  }
}

TEST(CommandLine, LongValuesAreCutToTheirBuffers) {
  std::string folder(600, 'f');
  std::string line = "setup.exe /LOG=" + std::string(500, 'l') + " " + std::string(450, 'x') +
                     " /D=" + folder;
  RunOptions options;
  ReadCommandLine(line.c_str(), &options);
  // The option is read whole into one text buffer, so its value has the rest of it.
  EXPECT_EQ(std::string(options.logFile), std::string(kTextSize - 1 - 5, 'l'));
  EXPECT_EQ(std::string(options.unknown), std::string(kTextSize - 1, 'x'));
  EXPECT_EQ(std::string(options.destination), std::string(kTextSize - 1, 'f'));
}

}  // namespace
