// Interrupted writers: a signal that comes as soon as a temporary file is made, before its
// maker has listed it for the handler, still finds it listed once it is handled, so that an
// interrupted process leaves no temporary behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "ravelpod/pack.h"
#include "scratch_dir.h"
#include "szdd/szdd.h"

namespace {

int g_raise_at = 0;  // the temporary made (1, 2, ...) that the signal follows
int g_made = 0;

void RaiseOnce() {
  if (++g_made == g_raise_at) raise(SIGTERM);
}

class Interrupted : public ScratchDir {
 protected:

  // Runs writer in a child whose handler is installed, with SIGTERM raised right after the
  // raise_at-th temporary is made; the child must die of it and leave nothing in out.
  void Expect(const std::function<void()>& writer, int raise_at) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ravelpod::RemoveTemporaryOnSignals();
      g_raise_at = raise_at;
      ravelpod::g_after_temporary_made = RaiseOnce;
      writer();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::string> left = Listing(Path("out"));
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
  }
};

TEST_F(Interrupted, UnpackListsEachTemporaryBeforeTheSignalIsHandled) {
  std::string script = "[Gen]\r\nAppName=I\r\nDefDir=C:\\I\r\n[File]\r\nNum=2\r\n0=a.bin\r\n1=b.bin\r\n";
  std::string data(5000, 'x');
  auto pack = [](const std::string& s) {
    return szdd::Compress(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  ASSERT_EQ(ravelpod::WriteInstaller(Path("i.exe"), std::vector<uint8_t>(64, 'S'), {pack(script), pack(data), pack(data)}),
            "");
  // The setup script's temporary, then a member's, while the script's waits.
  for (int at : {1, 2, 3}) {
    SCOPED_TRACE(at);
    Expect([&] { ravelpod::UnpackInstaller(Path("i.exe"), Path("out")); }, at);
    EXPECT_FALSE(Exists(Path("out"))) << "the folder that the unpack made";
  }
}

TEST_F(Interrupted, AFileWrittenUnderATemporaryNameIsListedBeforeTheSignalIsHandled) {
  ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
  Expect(
      [&] {
        ravelpod::AtomicFile f;
        f.Open(Path("out/f.bin"));
        f.Write("data", 4);
        f.Commit();
      },
      1);
}

}  // namespace
