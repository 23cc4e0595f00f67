// The atomic writer when the file system reports a failed write only as the file is closed, as
// network file systems do: the error is reported like any failed write, and nothing is left,
// neither the file nor a temporary, nor is a file that took the name meanwhile removed. The
// fault comes from close() itself, which this executable links wrapped (-Wl,--wrap=close).
// Also: the descriptor on which a background wait for the disk runs.
// Reading an installer when a read fails: a read error, never damage nor a missing part; the
// fault comes from pread(), wrapped likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "ravelpod/pack.h"
#include "scratch_dir.h"

extern "C" int __real_close(int fd);
extern "C" ssize_t __real_pread(int fd, void* buf, size_t size, off_t offset);

namespace {

// Armed, the next close() closes the descriptor (a failed close still releases it) and then
// fails with EIO, after calling g_before_failing.
bool g_fail_next_close = false;
std::function<void()> g_before_failing;

// Counted down by each pread(): the one that brings it to 0 fails with EIO. 0: none fails.
// Atomic: every pread of this executable comes here, those of a pack's threads too.
std::atomic<int> g_preads_to_failure{0};
std::atomic<int> g_preads{0};  // the calls made, all told

}  // namespace

extern "C" ssize_t __wrap_pread(int fd, void* buf, size_t size, off_t offset) {
  ++g_preads;
  if (g_preads_to_failure > 0 && --g_preads_to_failure == 0) {
    errno = EIO;
    return -1;
  }
  return __real_pread(fd, buf, size, offset);
}

extern "C" int __wrap_close(int fd) {
  int r = __real_close(fd);
  if (!g_fail_next_close || r != 0) return r;
  g_fail_next_close = false;
  if (g_before_failing) g_before_failing();
  errno = EIO;
  return -1;
}

namespace {

class CloseFails : public ScratchDir {
 protected:
  void TearDown() override {
    g_fail_next_close = false;
    g_before_failing = nullptr;
    ScratchDir::TearDown();
  }
};

class ReadFails : public ScratchDir {
 protected:
  void TearDown() override {
    g_preads_to_failure = 0;
    ScratchDir::TearDown();
  }
};

TEST_F(CloseFails, TheCommitReportsItAndLeavesNothing) {
  const struct {
    const char* what;
    bool new_name;  // OpenNew: where the system allows, no name until Commit links the file in
    bool durable;
    bool taken_meanwhile;  // another file is renamed onto the name just before the close fails
  } cases[] = {
      {"replacing, durable", false, true, false},
      {"replacing, not durable", false, false, false},
      {"a new name", true, false, false},
      {"a new name, taken by another file meanwhile", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Path("out.bin");
    ravelpod::AtomicFile f;
    ASSERT_EQ(c.new_name ? f.OpenNew(path) : f.Open(path), "");
    ASSERT_EQ(f.Write("data", 4), "");
    std::FILE* other = std::fopen(Path("other").c_str(), "wb");
    ASSERT_NE(other, nullptr);
    std::fputs("theirs", other);
    std::fclose(other);
    if (c.taken_meanwhile) {
      g_before_failing = [&] { ASSERT_EQ(std::rename(Path("other").c_str(), path.c_str()), 0); };
    }
    g_fail_next_close = true;
    std::string e = f.Commit(c.durable);
    g_before_failing = nullptr;
    EXPECT_FALSE(g_fail_next_close) << "Commit closed nothing";
    g_fail_next_close = false;
    EXPECT_NE(e.find("cannot write"), std::string::npos) << e;
    EXPECT_NE(e.find(std::strerror(EIO)), std::string::npos) << e;
    std::vector<std::string> left = Listing(dir_);
    if (c.taken_meanwhile) {
      EXPECT_EQ(left, std::vector<std::string>{"out.bin"});
      EXPECT_EQ(Slurp(path), "theirs");
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"other"});
    }
    std::remove(path.c_str());
    std::remove(Path("other").c_str());
  }
}

// The descriptor that a background wait for the disk uses is an opening of the file of its own:
// a copy of the file's descriptor would share its error state, and a failed write that the
// background wait was told of would no longer fail the commit. It outlives the commit.
TEST_F(ScratchDir, TheSyncDescriptorIsAnOpeningOfItsOwn) {
  for (bool new_name : {false, true}) {
    SCOPED_TRACE(new_name ? "a new name" : "replacing");
    std::string path = Path("out.bin");
    ravelpod::AtomicFile f;
    ASSERT_EQ(new_name ? f.OpenNew(path) : f.Open(path), "");
    std::vector<char> data(100000, 'x');
    ASSERT_EQ(f.Write(data.data(), data.size()), "");
    int fd = f.OpenSyncDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "shares the file's offset: a copy of its descriptor";
    EXPECT_EQ(fdatasync(fd), 0);
    ASSERT_EQ(f.Commit(), "");
    struct stat mine, named;
    ASSERT_EQ(fstat(fd, &mine), 0);
    ASSERT_EQ(stat(path.c_str(), &named), 0);
    EXPECT_EQ(mine.st_ino, named.st_ino);
    EXPECT_EQ(fdatasync(fd), 0);
    __real_close(fd);
    std::remove(path.c_str());
  }
}

// Every read that listing or unpacking an installer makes, failed in turn: each is said as the
// read that failed, with the system's reason, and none is taken for damage, nor for a part the
// installer lacks (an integrity record that cannot be read is not "none": the members would
// pass unchecked); an unpack leaves nothing behind.
TEST_F(ReadFails, EachFailedReadIsAReadError) {
  auto put = [&](const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  put("stub.exe", "MZ" + std::string(998, 'S'));
  put("a.txt", "alpha alpha alpha");
  put("b.txt", std::string(3000, 'b'));
  put("setup.ini", "[Gen]\r\nAppName=App\r\nDefDir=C:\\App\r\n[File]\r\nNum=2\r\n0=a.txt\r\n1=b.txt\r\n");
  ravelpod::PackOptions o;
  o.script = Path("setup.ini");
  o.stub = Path("stub.exe");
  o.output = Path("app.exe");
  o.threads = 1;
  ASSERT_EQ(ravelpod::Pack(o), "");
  g_preads = 0;
  ASSERT_TRUE(ravelpod::InspectInstaller(o.output).ok());
  const int reads = g_preads;
  ASSERT_GT(reads, 6);
  std::vector<std::string> said;
  for (int k = 1; k <= reads; ++k) {
    SCOPED_TRACE(k);
    g_preads_to_failure = k;
    ravelpod::Inspection in = ravelpod::InspectInstaller(o.output);
    EXPECT_EQ(g_preads_to_failure, 0) << "the read did not come";
    EXPECT_FALSE(in.ok());
    EXPECT_TRUE(in.problems.empty()) << in.problems[0];
    const std::string head = o.output + ": cannot read ", reason = std::string(": ") + std::strerror(EIO);
    EXPECT_EQ(in.read_error.rfind(head, 0), 0u) << in.read_error;
    ASSERT_GT(in.read_error.size(), head.size() + reason.size()) << in.read_error;
    EXPECT_EQ(in.read_error.substr(in.read_error.size() - reason.size()), reason);
    said.push_back(in.read_error.substr(head.size(), in.read_error.size() - head.size() - reason.size()));

    g_preads_to_failure = k;
    EXPECT_EQ(ravelpod::UnpackInstaller(o.output, Path("out")), in.read_error);
    EXPECT_EQ(access(Path("out").c_str(), F_OK), -1);
  }
  g_preads_to_failure = 0;
  for (const char* part : {"the head of the file", "the trailer", "the size table", "the integrity record", "member 0",
                           "member 2"}) {
    EXPECT_NE(std::find(said.begin(), said.end(), part), said.end()) << part;
  }
}

}  // namespace
