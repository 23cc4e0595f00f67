// The ravelpod command line: help and version, exit statuses, messages on
// stderr, and the classic compress/expand behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ravelpod/ini.h"
#include "ravelpod/pack.h"
#include "scratch_dir.h"
#include "szdd/szdd.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

class Cli : public ScratchDir {
 protected:
  Result Run(const std::string& args) {
    std::string cmd = "cd " + dir_ + " && (" RAVELPOD_BIN " " + args + ") >" + Path(".out") + " 2>" + Path(".err");
    int rc = std::system(cmd.c_str());
    return Result{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(Path(".out")), Slurp(Path(".err"))};
  }
};

TEST_F(Cli, HelpVersionAndUsage) {
  Result v = Run("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("ravelpod ", 0), 0u) << v.out;
  // The build stages the kit's files where the installed tool finds them.
  EXPECT_NE(v.out.find("/share/ravelpod/stub.exe\n"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("\nuninstaller: /"), std::string::npos) << v.out;
  for (const char* cmd : {"init", "pack", "check", "list", "unpack", "compress", "expand"}) {
    Result h = Run(std::string(cmd) + " --help");
    EXPECT_EQ(h.status, 0) << cmd;
    EXPECT_NE(h.out.find(std::string("ravelpod ") + cmd), std::string::npos) << cmd << ": " << h.out;
  }
  Result top = Run("--help");
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("unpack"), std::string::npos);
  Result bad = Run("frobnicate");
  EXPECT_NE(bad.err.find("unknown command frobnicate"), std::string::npos);
  // A wrong command line exits with 2 and the usage on stderr, as the help says.
  EXPECT_NE(top.out.find("2 for a wrong command line, with the\ncommand's usage on stderr"), std::string::npos)
      << top.out;
  const struct {
    const char* args;
    const char* usage;
  } wrong[] = {
      {"frobnicate", "ravelpod COMMAND"},        {"", "ravelpod COMMAND"},
      {"pack", "ravelpod pack"},                 {"pack a.ini -j two", "ravelpod pack"},
      {"pack a.ini -j 1025", "ravelpod pack"},   {"check a.ini -j 99999999999999999999999", "ravelpod check"},
      {"check a.ini b.ini", "ravelpod check"},   {"list", "ravelpod list"},
      {"list --frob a.exe", "ravelpod list"},    {"unpack only-one", "ravelpod unpack"},
      {"init a b", "ravelpod init"},             {"init a --name ' '", "ravelpod init"},
      {"compress -x a.txt", "ravelpod compress"}, {"expand a.txt_ --frob", "ravelpod expand"},
      {"compress -", "ravelpod compress"},        {"unpack -x out", "ravelpod unpack"},
      {"pack -- a.ini -q", "ravelpod pack"},      {"list -- a.exe b.exe", "ravelpod list"},
  };
  for (size_t k = 0; k < std::size(wrong); ++k) {
    Result r = Run(wrong[k].args);
    EXPECT_EQ(r.status, 2) << "case " << k << ": " << wrong[k].args << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("Usage: ") + wrong[k].usage), std::string::npos)
        << "case " << k << ": " << wrong[k].args << "\n" << r.err;
  }
}

TEST_F(Cli, PackReportsOnStderrAndListsTheInstaller) {
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  WriteFile(Path("a.txt"), "hello hello hello hello");
  WriteFile(Path("setup.ini"), "[Gen]\r\nAppName=Cli\r\nDefDir=C:\\Cli\r\n[File]\r\nNum=1\r\n0=a.txt\r\n"
                               "[ShortCut]\r\n5=Far\r\n");
  Result p = Run("pack setup.ini -o app.exe --stub stub.exe");
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.err.find("ravelpod: warning: setup.ini: [ShortCut] 5"), std::string::npos) << p.err;
  EXPECT_EQ(p.out, "");
  Result l = Run("list app.exe");
  EXPECT_EQ(l.status, 0) << l.err;
  // After the stub of 512 bytes: the record of 2 CRCs, 20 bytes.
  EXPECT_NE(l.out.find("trailer: 2 members, payload at 532"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("File 0"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("a.txt"), std::string::npos) << l.out;

  WriteFile(Path("bad.ini"), "[Gen]\r\nAppName=Cli\r\nDefDir=C:\\Cli\r\n[File]\r\nNum=1\r\n0=nope.txt\r\n");
  Result f = Run("pack bad.ini -o bad.exe --stub stub.exe");
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.err.find("ravelpod: error: bad.ini: [File] 0 \"nope.txt\": no such file"), std::string::npos) << f.err;
  EXPECT_FALSE(Exists(Path("bad.exe")));
  Result ns = Run("pack setup.ini -o x.exe --stub missing-stub.exe");
  EXPECT_EQ(ns.status, 1);
  EXPECT_NE(ns.err.find("missing-stub.exe: no such stub"), std::string::npos) << ns.err;

  std::string damaged = Slurp(Path("app.exe"));
  damaged[520] ^= 0x55;  // inside member 0's header
  WriteFile(Path("damaged.exe"), damaged);
  Result d = Run("list damaged.exe");
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("damaged installer"), std::string::npos) << d.err;
  Result u = Run("unpack damaged.exe outdir");
  EXPECT_EQ(u.status, 1);
  EXPECT_FALSE(Exists(Path("outdir")));
  // A file that cannot be opened is said to be so, not to be a damaged installer, and so is one
  // that is no regular file (a FIFO, which would hold up a plain open), at once.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  const struct {
    const char *args, *error;
  } unread[] = {
      {"list missing.exe", "ravelpod: error: cannot open missing.exe: No such file or directory\n"},
      {"list --json missing.exe", "ravelpod: error: cannot open missing.exe: No such file or directory\n"},
      {"unpack missing.exe outdir", "ravelpod: error: cannot open missing.exe: No such file or directory\n"},
      {"list fifo", "ravelpod: error: fifo is not a regular file\n"},
      {"list --json fifo", "ravelpod: error: fifo is not a regular file\n"},
      {"unpack fifo outdir", "ravelpod: error: fifo is not a regular file\n"},
  };
  for (const auto& c : unread) {
    int rc = std::system(("cd " + dir_ + " && timeout 10 " RAVELPOD_BIN " " + c.args + " >.out 2>.err").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << c.args << ": " << rc;
    EXPECT_EQ(Slurp(Path(".err")), c.error) << c.args;
    EXPECT_EQ(Slurp(Path(".out")), "") << c.args;
  }
  EXPECT_FALSE(Exists(Path("outdir")));
}

// What a command prints on standard output is part of its result: when it cannot be written
// (a full disk here), the command says so and fails, whatever it printed, and says it once.
TEST_F(Cli, OutputThatCannotBeWrittenFails) {
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  WriteFile(Path("a.txt"), "hello hello hello hello");
  WriteFile(Path("setup.ini"), "[Gen]\r\nAppName=Cli\r\nDefDir=C:\\Cli\r\n[File]\r\nNum=1\r\n0=a.txt\r\n");
  ASSERT_EQ(Run("pack setup.ini -o app.exe --stub stub.exe").status, 0);
  ASSERT_EQ(Run("compress a.txt").status, 0);
  for (const char* args : {"list app.exe", "list app.exe --json", "--help", "--version", "help list", "check --help",
                           "pack --help", "unpack --help", "compress < a.txt", "expand < a.txt_"}) {
    SCOPED_TRACE(args);
    Result r = Run(std::string(args) + " >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravelpod: error: standard output: write error: No space left on device\n");
  }
  // A damaged installer keeps its own status and message, and the lost output is said too.
  std::string damaged = Slurp(Path("app.exe"));
  damaged[520] ^= 0x55;
  WriteFile(Path("damaged.exe"), damaged);
  Result d = Run("list damaged.exe >/dev/full");
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("damaged installer"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("standard output: write error"), std::string::npos) << d.err;
  // Nothing to print to a closed standard output is no failure.
  EXPECT_EQ(Run("pack setup.ini -o again.exe --stub stub.exe >&-").status, 0);
  // An error that cannot be printed, to a full or a closed stderr, keeps its exit status.
  const struct {
    const char* args;
    int status;
  } unsaid[] = {{"list missing.exe", 1}, {"unpack damaged.exe out", 1}, {"pack missing.ini --stub stub.exe", 1},
                {"expand a.txt", 1},     {"frobnicate", 2}};
  for (const auto& c : unsaid) {
    for (const char* to : {" 2>/dev/full", " 2>&-"}) EXPECT_EQ(Run(c.args + std::string(to)).status, c.status) << c.args << to;
  }
}

// A name that would retitle or clear the terminal reaches it escaped, from list and unpack alike.
TEST_F(Cli, ListAndUnpackShowControlCharactersEscaped) {
  const std::string script = "[Gen]\r\nAppName=E\r\nDefDir=C:\\E\r\n[File]\r\nNum=1\r\n0=\x1B]0;owned\x07\x1B[2J\rx.txt\r\n";
  std::vector<uint8_t> s = szdd::Compress(reinterpret_cast<const uint8_t*>(script.data()), script.size());
  std::vector<uint8_t> f = szdd::Compress(reinterpret_cast<const uint8_t*>("x"), 1);
  ASSERT_EQ(ravelpod::WriteInstaller(Path("e.exe"), std::vector<uint8_t>(64, 'S'), {s, f}), "");
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J\\x0Dx.txt";
  Result l = Run("list e.exe");
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find(shown), std::string::npos) << l.out;
  Result u = Run("unpack e.exe out");
  EXPECT_EQ(u.status, 1);
  EXPECT_NE(u.err.find("\"" + shown + "\": contains a control character"), std::string::npos) << u.err;
  for (const std::string* text : {&l.out, &u.err})
    for (char c : *text) EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << int(c) << " in\n" << *text;
  // Other characters in UTF-8 show as they are; a C1 control, as a byte or in UTF-8, escaped.
  // So does list --json, as JSON escapes.
  const struct {
    const char *name, *shown, *json;
  } names[] = {
      {"\xC3\x9C" "ber\xE2\x82\xAC.txt", "\xC3\x9C" "ber\xE2\x82\xAC.txt", "\xC3\x9C" "ber\xE2\x82\xAC.txt"},
      {"a\xC2\x9B" "b.txt", "a\\xC2\\x9Bb.txt", "a\\u009bb.txt"},
      {"c\x9B" "d.txt", "c\\x9Bd.txt", "c\\u009bd.txt"},
      {"e\xC0\x9B" "f.txt", "e\xC0\\x9Bf.txt", "e\xC3\x80\\u009bf.txt"},  // ESC overlong, then CSI
      {"caf\xE9.txt", "caf\xE9.txt", "caf\xC3\xA9.txt"},  // Latin-1, no UTF-8 at all
  };
  for (size_t k = 0; k < std::size(names); ++k) {
    const std::string text = std::string("[Gen]\r\nAppName=E\r\nDefDir=C:\\E\r\n[File]\r\nNum=1\r\n0=") + names[k].name + "\r\n";
    std::vector<uint8_t> t = szdd::Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_EQ(ravelpod::WriteInstaller(Path("n.exe"), std::vector<uint8_t>(64, 'S'), {t, f}), "");
    Result n = Run("list n.exe");
    EXPECT_NE(n.out.find(std::string("File 0       ") + names[k].shown + " "), std::string::npos)
        << "case " << k << ":\n" << n.out;
    Result j = Run("list --json n.exe");
    EXPECT_NE(j.out.find(std::string("\"name\": \"") + names[k].json + "\""), std::string::npos)
        << "case " << k << ":\n" << j.out;
    // A message that names the member in a path shows it so too.
    std::string taken = "taken" + std::to_string(k);
    ASSERT_EQ(mkdir(Path(taken).c_str(), 0777), 0);
    WriteFile(Path(taken + "/" + names[k].name), "theirs");
    Result u = Run("unpack n.exe " + taken);
    EXPECT_EQ(u.err, "ravelpod: error: " + taken + "/" + names[k].shown + ": exists; not overwritten\n") << "case " << k;
  }
}

// An unpack interrupted while its members wait in temporary files removes them all before it
// ends, not only the one it is writing, and the folder that it made for them.
TEST_F(Cli, AnInterruptedUnpackLeavesNoTemporaries) {
  // Members of literals alone, made without the compressor: a flag byte of ones before every
  // eight bytes.
  const size_t size = size_t(1) << 20;
  uint32_t seed = 5;
  auto literals = [&]() {
    std::vector<uint8_t> m(szdd::kHeaderSize + size / 8 * 9);
    std::copy(std::begin(szdd::kSignature), std::end(szdd::kSignature), m.begin());
    m[8] = 'A';
    for (int k = 0; k < 4; ++k) m[10 + k] = uint8_t(size >> (8 * k));
    for (size_t at = szdd::kHeaderSize; at < m.size(); at += 9) {
      m[at] = 0xFF;
      for (int k = 1; k <= 8; ++k) m[at + k] = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
    }
    return m;
  };
  const int count = 64;
  std::string script = "[Gen]\r\nAppName=I\r\nDefDir=C:\\I\r\n[File]\r\nNum=" + std::to_string(count) + "\r\n";
  for (int k = 0; k < count; ++k) script += std::to_string(k) + "=f" + std::to_string(k) + ".bin\r\n";
  std::vector<std::vector<uint8_t>> members{
      szdd::Compress(reinterpret_cast<const uint8_t*>(script.data()), script.size())};
  for (int k = 0; k < count; ++k) members.push_back(literals());
  ASSERT_EQ(ravelpod::WriteInstaller(Path("big.exe"), std::vector<uint8_t>(64, 'S'), members), "");
  members.clear();

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(RAVELPOD_BIN, RAVELPOD_BIN, "unpack", Path("big.exe").c_str(), Path("out").c_str(), (char*)nullptr);
    _exit(127);
  }
  // Interrupted once two members wait, or left to end.
  int status = 0;
  bool interrupted = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Temporaries(Path("out")).size() >= 2) {
      kill(pid, SIGTERM);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      interrupted = true;
      break;
    }
    usleep(100);
  }
  ASSERT_TRUE(interrupted) << "unpack ended before two members waited in temporary files";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::vector<std::string> left = Temporaries(Path("out"));
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
  EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(Cli, CompressAndExpandAsTheClassicTools) {
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "line " + std::to_string(k % 37) + "\n";
  WriteFile(Path("notes.txt"), text);
  Result c = Run("compress notes.txt");
  ASSERT_EQ(c.status, 0) << c.err;
  std::string packed = Slurp(Path("notes.txt_"));
  EXPECT_EQ(packed.compare(0, 4, "SZDD"), 0);
  EXPECT_LT(packed.size(), text.size());
  Result again = Run("compress notes.txt");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("notes.txt_: exists; not overwritten"), std::string::npos) << again.err;

  Result e1 = Run("expand notes.txt_");
  EXPECT_EQ(e1.status, 1);
  EXPECT_NE(e1.err.find("notes.txt: exists; not overwritten"), std::string::npos) << e1.err;
  std::rename(Path("notes.txt").c_str(), Path("orig.txt").c_str());
  Result e2 = Run("expand notes.txt_");
  ASSERT_EQ(e2.status, 0) << e2.err;
  EXPECT_EQ(Slurp(Path("notes.txt")), text);
  struct stat expanded, compressed;  // made alike: the creation mode under the umask
  ASSERT_EQ(stat(Path("notes.txt").c_str(), &expanded), 0);
  ASSERT_EQ(stat(Path("notes.txt_").c_str(), &compressed), 0);
  EXPECT_EQ(expanded.st_mode, compressed.st_mode);

  // A name whose last character the file records, as COMPRESS -r writes it.
  std::string recorded = packed;
  recorded[9] = 't';
  WriteFile(Path("other.tx_"), recorded);
  ASSERT_EQ(Run("expand other.tx_").status, 0);
  EXPECT_EQ(Slurp(Path("other.txt")), text);

  Result s = Run("compress < orig.txt | " RAVELPOD_BIN " expand > piped.txt");
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(Slurp(Path("piped.txt")), text);

  // A name that starts with '-' follows a "--", as with every command, or is given as ./-x.
  WriteFile(Path("-x"), text);
  Result dash = Run("compress -- -x");
  ASSERT_EQ(dash.status, 0) << dash.err;
  std::rename(Path("-x").c_str(), Path("-x.orig").c_str());
  ASSERT_EQ(Run("expand ./-x_").status, 0);
  EXPECT_EQ(Slurp(Path("-x")), text);
  WriteFile(Path("--help"), text);
  EXPECT_EQ(Run("compress -- --help").status, 0) << "--help after -- is a name";
  EXPECT_TRUE(Exists(Path("--help_")));

  // A folder is said to be no regular file, a name that nothing has to be no file.
  ASSERT_EQ(mkdir(Path("folder_").c_str(), 0777), 0);
  const struct {
    const char *args, *error;
  } unread[] = {{"compress folder_", "folder_: not a regular file"}, {"expand folder_", "folder_: not a regular file"},
                {"compress none", "none: no such file"},             {"expand none_", "none_: no such file"}};
  for (const auto& c : unread) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, std::string("ravelpod: error: ") + c.error + "\n") << c.args;
  }

  WriteFile(Path("plain_"), "not compressed at all");
  Result n = Run("expand plain_");
  EXPECT_EQ(n.status, 1);
  EXPECT_NE(n.err.find("plain_: not an SZDD file"), std::string::npos) << n.err;
  std::string cut = packed.substr(0, packed.size() - 4);
  WriteFile(Path("cut.txt_"), cut);
  Result t = Run("expand cut.txt_");
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.err.find("truncated"), std::string::npos) << t.err;
  EXPECT_FALSE(Exists(Path("cut.txt")));
  // A taken name is what is said first, whatever else is wrong with the file.
  WriteFile(Path("cut.txt"), "kept");
  Result taken = Run("expand cut.txt_");
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("cut.txt: exists; not overwritten"), std::string::npos) << taken.err;
  EXPECT_EQ(Slurp(Path("cut.txt")), "kept");
}

// An expansion that cannot finish, because a write fails or because the process is killed in
// one, leaves nothing under the expanded name, and a file that had the name stays as it was.
TEST_F(Cli, AnExpansionThatCannotFinishLeavesNoPartFile) {
  std::string text;
  for (int k = 0; k < 40000; ++k) text += "row " + std::to_string(k) + "\n";  // ~400 KB
  std::vector<uint8_t> packed = szdd::Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  WriteFile(Path("big.txt_"), std::string(packed.begin(), packed.end()));
  const struct {
    const char* what;
    bool killed;  // by SIGXFSZ, as by a crash, rather than told of the failed write
  } cases[] = {{"a write fails", false}, {"killed in a write", true}};
  for (const auto& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (existing ? ", the name taken" : ", a new name"));
      if (existing) WriteFile(Path("big.txt"), "kept");
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        chdir(dir_.c_str());
        freopen(".err", "w", stderr);
        struct rlimit none = {0, 0}, file = {64 << 10, 64 << 10};
        setrlimit(RLIMIT_CORE, &none);
        setrlimit(RLIMIT_FSIZE, &file);  // the expanded file cannot be written whole
        signal(SIGXFSZ, c.killed ? SIG_DFL : SIG_IGN);
        execl(RAVELPOD_BIN, RAVELPOD_BIN, "expand", "big.txt_", (char*)nullptr);
        _exit(127);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      std::string err = Slurp(Path(".err"));
      if (c.killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status << " " << err;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(err.find(existing ? "big.txt: exists; not overwritten" : "cannot write big.txt: File too large"),
                  std::string::npos) << err;
      }
      if (existing) {
        EXPECT_EQ(Slurp(Path("big.txt")), "kept");
        std::remove(Path("big.txt").c_str());
      } else {
        EXPECT_FALSE(Exists(Path("big.txt")));
      }
    }
  }
  ASSERT_EQ(Run("expand big.txt_").status, 0);
  EXPECT_TRUE(Slurp(Path("big.txt")) == text);
}

// A name taken while a file is compressed or expanded keeps what has it: the output goes in
// under a name that nothing has, or not at all.
TEST_F(Cli, ANameTakenMeanwhileIsNotOverwritten) {
  std::string text;
  uint32_t seed = 3;
  for (int k = 0; k < 8000000; ++k) text += char('a' + ((seed = seed * 1103515245u + 12345u) >> 28));
  WriteFile(Path("slow.txt"), text);  // some tenths of a second to compress
  std::vector<uint8_t> zeros(size_t(64) << 20);
  std::vector<uint8_t> packed = szdd::Compress(zeros.data(), zeros.size());
  WriteFile(Path("long.bin_"), std::string(packed.begin(), packed.end()));  // 64 MB to write out
  // Whether pid has a file open in the scratch folder other than `input` and its stderr.
  auto writing = [&](pid_t pid, const std::string& input) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& n : Listing(fds)) {
      char link[4096];
      ssize_t size = readlink((fds + "/" + n).c_str(), link, sizeof link);
      std::string to(link, size_t(std::max<ssize_t>(size, 0)));
      if (to.rfind(dir_ + "/", 0) == 0 && to != Path(input) && to != Path(".err")) return true;
    }
    return false;
  };
  const struct {
    const char *command, *input, *output;
  } cases[] = {{"compress", "slow.txt", "slow.txt_"}, {"expand", "long.bin_", "long.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      chdir(dir_.c_str());
      freopen(".err", "w", stderr);
      execl(RAVELPOD_BIN, RAVELPOD_BIN, c.command, c.input, (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    bool taken = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (writing(pid, c.input)) {
        WriteFile(Path(c.output), "theirs");
        taken = true;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        break;
      }
      usleep(100);
    }
    ASSERT_TRUE(taken) << c.command << " ended before it was seen writing";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(Slurp(Path(".err")), std::string("ravelpod: error: ") + c.output + ": exists; not overwritten\n");
    EXPECT_EQ(Slurp(Path(c.output)), "theirs");
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
  }
}

// check makes pack's checks with pack's messages and writes nothing; pack closes with one
// line whose figures are the installer's, and -q leaves only warnings and errors.
TEST_F(Cli, CheckSaysWhatPackWouldAndPackSaysWhatItMade) {
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  WriteFile(Path("a.txt"), "hello hello hello hello");
  const std::string gen = "[Gen]\r\nAppName=Cli\r\nDefDir=C:\\Cli\r\n";
  WriteFile(Path("good.ini"), gen + "[File]\r\nNum=1\r\n0=a.txt\r\n");
  WriteFile(Path("warns.ini"), gen + "[File]\r\nNum=1\r\n0=a.txt\r\n[ShortCut]\r\n5=Far\r\n");
  WriteFile(Path("missing.ini"), gen + "[File]\r\nNum=2\r\n0=a.txt\r\n1=nope.txt\r\n");
  WriteFile(Path("kit.ini"), gen + "Uninstall=RavelUninstall.exe\r\n");
  const struct {
    const char* args;
    int status;
    const char* message;  // in both commands' messages
  } cases[] = {
      {"good.ini --stub stub.exe -o out.exe", 0, nullptr},
      {"warns.ini --stub stub.exe -o out.exe", 0, "ravelpod: warning: warns.ini: [ShortCut] 5"},
      {"kit.ini --stub stub.exe -o out.exe", 0, "ravelpod: note: kit.ini: [Gen] Uninstall \"RavelUninstall.exe\": none in"},
      {"missing.ini --stub stub.exe -o out.exe", 1, "ravelpod: error: missing.ini: [File] 1 \"nope.txt\": no such file"},
      {"good.ini --stub none.exe -o out.exe", 1, "ravelpod: error: none.exe: no such stub"},
      {"good.ini --stub stub.exe -o nowhere/out.exe", 1, "ravelpod: error: nowhere/out.exe: no folder nowhere"},
      {"absent.ini --stub stub.exe", 1, "ravelpod: error: absent.ini: no such setup script"},
      // An output that is a file the installer is made from, which it would replace.
      {"good.ini --stub stub.exe -o good.ini", 1,
       "ravelpod: error: good.ini: the installer would replace the setup script, which it is made from"},
      {"good.ini --stub stub.exe -o ./a.txt", 1,
       "ravelpod: error: ./a.txt: the installer would replace File 0 \"a.txt\", which it is made from"},
      {"good.ini --stub stub.exe -o stub.exe", 1,
       "ravelpod: error: stub.exe: the installer would replace the stub, which it is made from"},
      {"good.ini --stub link-to-stub.exe -o link-to-stub.exe", 1,
       "ravelpod: error: link-to-stub.exe: the installer would replace the stub, which it is made from"},
      // A link to one is replaced, and what it leads to kept.
      {"good.ini --stub stub.exe -o link-to-script.exe", 0, nullptr},
  };
  ASSERT_EQ(symlink("good.ini", Path("link-to-script.exe").c_str()), 0);
  ASSERT_EQ(symlink("stub.exe", Path("link-to-stub.exe").c_str()), 0);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].args);
    std::remove(Path("out.exe").c_str());
    Result c = Run(std::string("check ") + cases[k].args + " && ls");
    EXPECT_EQ(c.status, cases[k].status) << c.err;
    EXPECT_EQ(c.out.find("out.exe"), std::string::npos) << "check wrote " << c.out;
    Result p = Run(std::string("pack ") + cases[k].args);
    EXPECT_EQ(p.status, cases[k].status) << p.err;
    if (cases[k].message) {
      EXPECT_NE(c.err.find(cases[k].message), std::string::npos) << c.err;
      EXPECT_NE(p.err.find(cases[k].message), std::string::npos) << p.err;
    }
    // The same messages, but for each command's closing line.
    std::string closing = "ravelpod: " + std::string(cases[k].args).substr(0, std::string(cases[k].args).find(' '));
    size_t cut = c.err.rfind(closing + ": packs as it is: ");
    size_t cut_p = p.err.rfind("ravelpod: wrote ");
    EXPECT_EQ(cut != std::string::npos, cases[k].status == 0) << c.err;
    EXPECT_EQ(cut_p != std::string::npos, cases[k].status == 0) << p.err;
    EXPECT_EQ(c.err.substr(0, cut), p.err.substr(0, cut_p));
    Result q = Run(std::string("pack -q ") + cases[k].args);
    EXPECT_EQ(q.status, cases[k].status);
    EXPECT_EQ(q.err.find("ravelpod: wrote"), std::string::npos) << q.err;
    EXPECT_EQ(q.err.find("note:"), std::string::npos) << q.err;
    if (cases[k].message && std::string(cases[k].message).find("note:") == std::string::npos) {
      EXPECT_NE(q.err.find(cases[k].message), std::string::npos) << q.err;
    }
  }

  EXPECT_EQ(Slurp(Path("good.ini")), gen + "[File]\r\nNum=1\r\n0=a.txt\r\n");
  EXPECT_EQ(Slurp(Path("a.txt")), "hello hello hello hello");
  EXPECT_EQ(Slurp(Path("stub.exe")), std::string(512, 'S'));

  // The closing line's figures are the installer's, as list --json gives them.
  Result p = Run("pack good.ini --stub stub.exe -o out.exe");
  ASSERT_EQ(p.status, 0) << p.err;
  Result j = Run("list --json out.exe | python3 -c 'import json, sys; d = json.load(sys.stdin); "
                 "print(\"ravelpod: wrote out.exe: %d members, %d bytes stored of %d (%.1f%%), %d bytes in all\" % "
                 "(len(d[\"members\"]), d[\"stored\"], d[\"expanded\"], 100 * d[\"stored\"] / d[\"expanded\"], d[\"size\"]))'");
  EXPECT_EQ(p.err, j.out);
  Result c = Run("check good.ini --stub stub.exe");
  EXPECT_EQ(c.err, "ravelpod: good.ini: packs as it is: 2 members, " +
                       std::to_string(Slurp(Path("good.ini")).size() + 23) + " bytes\n");
  EXPECT_EQ(Run("check good.ini --stub stub.exe -q").err, "");
  EXPECT_EQ(Run("check").status, 2);
}

// list --json gives scripts what the table shows, as JSON that a JSON reader takes: names
// in UTF-8 as they are and other bytes as Latin-1, and a damaged installer with its problems.
TEST_F(Cli, ListAsJsonForScripts) {
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  WriteFile(Path("\xC3\x9C" "ber.txt"), "umlaut, in UTF-8");
  WriteFile(Path("caf\xE9.txt"), "e acute, in Latin-1");
  WriteFile(Path("setup.ini"), "[Gen]\r\nAppName=Json\r\nDefDir=C:\\Json\r\n[File]\r\nNum=2\r\n"
                               "0=\xC3\x9C" "ber.txt\r\n1=caf\xE9.txt\r\n");
  ASSERT_EQ(Run("pack setup.ini -o 'q\"uote.exe' --stub stub.exe").status, 0);
  // Each member as index:role:name:stored:expanded:problem, then the totals, from Python's reader.
  const std::string reader =
      " | python3 -c 'import json, sys; d = json.load(sys.stdin); t = d[\"trailer\"]; "
      "print(d[\"installer\"], d[\"size\"], d[\"ok\"], t and (t[\"members\"], t[\"payload_start\"], t[\"offset\"] + t[\"size\"])); "
      "[print(m[\"index\"], m[\"role\"], m[\"name\"], m[\"offset\"], m[\"stored\"] > 0, m[\"expanded\"], m[\"problem\"]) "
      "for m in d[\"members\"]]; print(d[\"expanded\"], d[\"problems\"])'";
  Result j = Run("list --json 'q\"uote.exe'" + reader);
  ASSERT_EQ(j.status, 0) << j.err;
  std::string installer = Slurp(Path("q\"uote.exe"));
  std::string size = std::to_string(installer.size());
  auto le32 = [&](size_t from_end) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(installer.data()) + installer.size() - from_end;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  };
  const uint32_t start = le32(8);
  uint32_t m1 = start + le32(20), m2 = m1 + le32(16);  // the offsets of members 1 and 2
  std::string script_size = std::to_string(Slurp(Path("setup.ini")).size());
  EXPECT_EQ(j.out, "q\"uote.exe " + size + " True (3, " + std::to_string(start) + ", " + size + ")\n"
                   "0 script setup.ini " + std::to_string(start) + " True " + script_size + " None\n"
                   "1 File 0 \xC3\x9C" "ber.txt " + std::to_string(m1) + " True 16 None\n"
                   "2 File 1 caf\xC3\xA9.txt " + std::to_string(m2) + " True 19 None\n" +
                   std::to_string(std::stoul(script_size) + 35) + " []\n");

  std::string damaged = installer;
  damaged[m2] ^= 0x55;  // member 2's header
  WriteFile(Path("damaged.exe"), damaged);
  Result d = Run("list damaged.exe --json" + reader);
  EXPECT_NE(d.out.find("damaged.exe " + size + " False (3, " + std::to_string(start) + ", " + size + ")\n"),
            std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("caf\xC3\xA9.txt " + std::to_string(m2) + " True 19 None"), std::string::npos) << d.out;
  EXPECT_NE(d.err.find("damaged installer"), std::string::npos) << d.err;
  Result s = Run("list --json damaged.exe > /dev/null");
  EXPECT_EQ(s.status, 1);
  Result t = Run("list --json stub.exe" + reader);
  EXPECT_EQ(t.out.rfind("stub.exe 512 False None\n", 0), 0u) << t.out;
}

// init writes a script for a folder's files that pack takes as it is; it overwrites no
// script and writes none that would not pack.
TEST_F(Cli, InitWritesAScriptThatPacksAsItIs) {
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  for (const char* d : {"app", "app/lib", "My App", "other", "bad"}) ASSERT_EQ(mkdir(Path(d).c_str(), 0755), 0);
  for (const char* f : {"app/Tool.exe", "app/Viewer.EXE", "app/notes.txt", "app/bad|name.txt", "app/tool.exe",
                        "app/ spaced.txt", "app/'quoted'", "My App/a.exe", "bad/a.txt"}) {
    WriteFile(Path(f), std::string("content of ") + f);
  }
  Result i = Run("init app --name 'Tarn Tools'");
  ASSERT_EQ(i.status, 0) << i.err;
  for (const char* m : {"warning: app/lib: left out: a folder", "warning: app/bad|name.txt: left out: contains '|'",
                        "warning: app/tool.exe: left out: differs only in letter case from Tool.exe",
                        "warning: app/ spaced.txt: left out: a setup script's entry would give it as \"spaced.txt\"",
                        "warning: app/'quoted': left out: a setup script's entry would give it as \"quoted\"",
                        "wrote app/setup.ini: 3 files, 2 shortcuts"}) {
    EXPECT_NE(i.err.find(m), std::string::npos) << m << "\n" << i.err;
  }
  std::string text = Slurp(Path("app/setup.ini"));
  ravelpod::IniFile ini = ravelpod::IniFile::Parse(text);
  const struct {
    const char *section, *key, *value;
  } expected[] = {
      {"Gen", "AppName", "Tarn Tools"},        {"Gen", "DefDir", "C:\\Program Files\\Tarn Tools"},
      {"Gen", "Disp", "Tarn Tools"},           {"Gen", "Uninstall", "RavelUninstall.exe"},
      {"Sys", "Num", "0"},                     {"File", "Num", "3"},
      {"File", "0", "Tool.exe"},               {"File", "1", "Viewer.EXE"},
      {"File", "2", "notes.txt"},              {"ShortCut", "0", "Tarn Tools Tool"},
      {"ShortCut", "1", "Tarn Tools Viewer"},  {"ShortCut", "2", nullptr},
  };
  for (size_t k = 0; k < std::size(expected); ++k) {
    std::string v;
    bool found = ini.Find(expected[k].section, expected[k].key, &v);
    EXPECT_EQ(found, expected[k].value != nullptr) << "case " << k;
    if (expected[k].value) EXPECT_EQ(v, expected[k].value) << "case " << k;
  }
  for (const ravelpod::IniFile::Section& sec : ini.sections()) {
    for (const ravelpod::IniFile::Entry& e : sec.entries) EXPECT_NE(e.key[0], ';') << "a comment read as a key";
  }
  size_t lines = 0;
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at, ++lines) {
    EXPECT_EQ(text[at - 1], '\r') << "line " << lines + 1;
  }

  Result p = Run("pack app/setup.ini -o app.exe --stub stub.exe");
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.err.find("ravelpod: note: setup.ini: [Gen] Uninstall \"RavelUninstall.exe\": none in app, so the kit's"),
            std::string::npos) << p.err;
  EXPECT_EQ(p.err.find("warning"), std::string::npos) << p.err;
  Result l = Run("list app.exe");
  EXPECT_NE(l.out.find("trailer: 5 members"), std::string::npos) << l.out;

  Result again = Run("init app");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("app/setup.ini: exists; not overwritten"), std::string::npos) << again.err;
  EXPECT_EQ(Slurp(Path("app/setup.ini")), text);
  WriteFile(Path("other/SETUP.INI"), "mine");
  EXPECT_EQ(Run("init other").status, 1);
  EXPECT_EQ(Slurp(Path("other/SETUP.INI")), "mine");

  Result named = Run("init 'My App'");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(Slurp(Path("My App/setup.ini")).find("\r\nAppName=My App\r\n"), std::string::npos);
  EXPECT_NE(Slurp(Path("My App/setup.ini")).find("\r\n0=My App\r\n"), std::string::npos);
  Result bad = Run("init bad --name 'a:b'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("\"a:b\": not a name for the application: contains ':'"), std::string::npos) << bad.err;
  EXPECT_FALSE(Exists(Path("bad/setup.ini")));
  EXPECT_NE(Run("init").status, 0);
  EXPECT_EQ(Run("init missing").status, 1);
}

}  // namespace

namespace {

// A pack on more threads than the system gives makes do with those it gets, to the same bytes.
TEST_F(Cli, PackMakesDoWithTheThreadsThatItGets) {
  // The limit holds for a user other than root, which ravelpod must be able to run as.
  const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  if (getuid() != 0 || std::system((as_nobody + RAVELPOD_BIN " --version >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no other user to run ravelpod as";
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  std::string data;
  uint32_t seed = 7;
  for (int k = 0; k < (3 << 20); ++k) data += char((seed = seed * 1103515245u + 12345u) >> 24);
  WriteFile(Path("big.bin"), data);  // large enough for every thread to take a part
  WriteFile(Path("setup.ini"), "[Gen]\r\nAppName=T\r\nDefDir=C:\\T\r\n[File]\r\nNum=1\r\n0=big.bin\r\n");
  ASSERT_EQ(Run("pack setup.ini --stub stub.exe -o one.exe -j 1 -q").status, 0);
  int rc = std::system(("cd " + dir_ + " && " + as_nobody + "prlimit --nproc=4 " RAVELPOD_BIN
                        " pack setup.ini --stub stub.exe -o many.exe -j 64 -q 2>.err").c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc << ": " << Slurp(Path(".err"));
  EXPECT_TRUE(Slurp(Path("many.exe")) == Slurp(Path("one.exe")));
  EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}

// --sign runs the command on the uninstaller, then on the installer, with both paths quoted
// for the shell; the signer's output goes to stderr, and a signer that fails, or leaves the
// trailer where it is not found, fails the pack and leaves nothing behind.
TEST_F(Cli, PackSignsTheUninstallerAndTheInstaller) {
  WriteFile(Path("stub.exe"), std::string(512, 'S'));
  WriteFile(Path("it's un.exe"), "MZ the uninstaller");
  WriteFile(Path("a.txt"), "application file");
  WriteFile(Path("setup.ini"), "[Gen]\r\nAppName=Signed\r\nDefDir=C:\\Signed\r\nUninstall=it's un.exe\r\n"
                               "[File]\r\nNum=1\r\n0=a.txt\r\n");
  // A stand-in for a signer: logs its two paths, then appends a mark to the uninstaller's copy.
  const std::string log = Path("signer.log");
  const std::string signer =
      "printf \"%s|%s\\n\" {in} {out} >> " + log + " && cp {in} {out} && echo signing >&2 && "
      "case {in} in *.tmp) ;; *) printf ' signed' >> {out} ;; esac";
  auto quoted = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  Result p = Run("pack setup.ini -o \"my app's setup.exe\" --stub stub.exe --sign " + quoted(signer));
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "") << "the signer's output goes to stderr";
  EXPECT_NE(p.err.find("signing\nsigning\n"), std::string::npos) << p.err;
  std::string calls = Slurp(log);
  size_t line = calls.find('\n');
  ASSERT_NE(line, std::string::npos) << calls;
  EXPECT_EQ(calls.substr(0, calls.find('|')), "it's un.exe") << calls;
  EXPECT_NE(calls.find(".my app's setup.exe.", line), std::string::npos) << "then the installer: " << calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
  ASSERT_EQ(Run("unpack \"my app's setup.exe\" out").status, 0);
  EXPECT_EQ(Slurp(Path("out/it's un.exe")), "MZ the uninstaller signed");
  EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{}) << "no temporary file is left";
  // With stderr, stdout or stdin closed the signer runs all the same, and what it prints goes
  // into none of pack's files.
  for (const char* closed : {"2>&-", ">&-", "<&-"}) {
    Result c = Run("pack setup.ini -o closed.exe --stub stub.exe --sign " + quoted(signer) + " " + closed);
    EXPECT_EQ(c.status, 0) << closed;
    EXPECT_EQ(Run("list closed.exe").status, 0) << closed;
    std::remove(Path("closed.exe").c_str());
  }
  // However open the output's folder is to others, the signed files are named in a folder that
  // only this user can write in, made for them, so that no one can put a link under the name for
  // the signer to write through; nothing of it is left.
  ASSERT_EQ(mkdir(Path("shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  Result shared = Run("pack setup.ini -o shared/app.exe --stub stub.exe --sign " +
                      quoted("d=$(dirname {out}) && test \"$(stat -c %a \"$d\")\" = 700 && test ! -e {out} && "
                             "test \"$(ls -A \"$d\")\" = '' && cp {in} {out}"));
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_EQ(Listing(Path("shared")), std::vector<std::string>{"app.exe"});
  // What else the signer writes in that folder goes with it.
  Result scratch = Run("pack setup.ini -o shared/app.exe --stub stub.exe --sign " +
                       quoted("cp {in} {out} && echo x > \"$(dirname {out})/scratch\""));
  EXPECT_EQ(scratch.status, 0) << scratch.err;
  EXPECT_EQ(Listing(Path("shared")), std::vector<std::string>{"app.exe"});

  struct Case {
    const char* signer;
    const char* error;
    int status;
  } cases[] = {
      {"false {in} {out}", "failed with exit status 1", 1},
      {"cp {in} {out} && printf X >> {out}", "the signing command left a damaged installer", 1},
      {"true {in} {out}", "wrote no signed file", 1},
      {"cp {in} signed.exe", "the command must name the file to sign as {in} and the signed file as {out}", 1},
      // A signer that leaves a file of its own beside the signed one.
      {"cp {in} {out} && echo x > \"$(dirname {out})/scratch\" && false {in}", "failed with exit status 1", 1},
      // Interrupted while the signer runs, once it has written.
      {"cp {in} {out} && kill -TERM $PPID", "", 128 + SIGTERM},
  };
  WriteFile(Path("old.exe"), "an older installer");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].signer);
    Result f = Run("pack setup.ini -o old.exe --stub stub.exe --sign " + quoted(cases[i].signer));
    EXPECT_EQ(f.status, cases[i].status);
    EXPECT_NE(f.err.find(cases[i].error), std::string::npos) << f.err;
    EXPECT_EQ(Slurp(Path("old.exe")), "an older installer");
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{}) << "no temporary file is left";
  }
  EXPECT_EQ(Run("check setup.ini --stub stub.exe --sign 'sign {in}'").status, 1);
}

}  // namespace
