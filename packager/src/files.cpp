#include "files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ravelpod/pack.h"

namespace ravelpod {

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsRegularFile(const std::string& path, uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = uint64_t(st.st_size);
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ErrnoText() { return std::strerror(errno); }

// Temporary files open right now, for the signal handler. Fixed slots of
// plain characters: the handler may only read memory and call unlink.
namespace {
constexpr int kSlots = 64;
constexpr size_t kSlotChars = 4096;
char g_temp_paths[kSlots][kSlotChars];
volatile sig_atomic_t g_temp_used[kSlots];
std::mutex g_slots_mutex;

int ClaimSlot(const std::string& path) {
  if (path.size() >= kSlotChars) return -1;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  for (int k = 0; k < kSlots; ++k) {
    if (!g_temp_used[k]) {
      std::memcpy(g_temp_paths[k], path.c_str(), path.size() + 1);
      g_temp_used[k] = 1;
      return k;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  g_temp_used[slot] = 0;
}

const char* const* volatile g_listed_paths;
const volatile int* volatile g_listed_count;

extern "C" void RemoveTemporariesAndDie(int sig) {
  for (int k = 0; k < kSlots; ++k) {
    if (g_temp_used[k]) unlink(g_temp_paths[k]);
  }
  const char* const* listed = g_listed_paths;
  const volatile int* count = g_listed_count;
  if (listed && count) {
    for (int k = 0, n = *count; k < n; ++k) unlink(listed[k]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void RemoveTemporaryOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveTemporariesAndDie;
    sigaction(sig, &sa, nullptr);
  }
}

void RemoveOnSignals(const char* const* paths, const volatile int* count) {
  g_listed_count = nullptr;
  g_listed_paths = paths;
  g_listed_count = count;
}

std::string TemporaryPath(const std::string& path, int attempt) {
  static const std::string pid = std::to_string(getpid());
  std::string stem = BaseName(path).substr(0, 200);
  return JoinPath(DirName(path), "." + stem + "." + pid + "." + std::to_string(attempt) + ".tmp");
}

int CreateTemporary(const std::string& path, std::string* temp, std::string* error) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    *temp = TemporaryPath(path, attempt);
    int fd = open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EEXIST) continue;
    *error = "cannot create " + *temp + ": " + ErrnoText();
    temp->clear();
    return -1;
  }
  temp->clear();
  *error = "cannot create a temporary file beside " + path;
  return -1;
}

AtomicFile::~AtomicFile() { Abort(); }

std::string AtomicFile::Open(const std::string& path) { return Start(path, true); }

std::string AtomicFile::OpenNew(const std::string& path) {
#ifdef O_TMPFILE
  // The link into place goes through the descriptor's name under /proc.
  static const bool linkable = access("/proc/self/fd", X_OK) == 0;
  if (linkable) {
    Abort();
    int fd = open(DirName(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_ = fdopen(fd, "wb+");
      if (!file_) {
        std::string e = "cannot create " + path + ": " + ErrnoText();
        close(fd);
        return e;
      }
      path_ = temp_ = path;
      unnamed_ = true;
      Started();
      return "";
    }
  }
#endif
  return Open(path);
}

std::string AtomicFile::Reserve(const std::string& path) { return Start(path, false); }

std::string AtomicFile::Start(const std::string& path, bool create) {
  Abort();
  path_ = path;
  if (create) {
    std::string e;
    int fd = CreateTemporary(path, &temp_, &e);
    if (fd < 0) return e;
    file_ = fdopen(fd, "wb+");
    if (!file_) {
      e = "cannot create " + temp_ + ": " + ErrnoText();
      close(fd);
      unlink(temp_.c_str());
      temp_.clear();
      return e;
    }
    slot_ = ClaimSlot(temp_);
    Started();
    return "";
  }
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temp_ = TemporaryPath(path, attempt);
    struct stat st;
    if (lstat(temp_.c_str(), &st) == 0) continue;
    slot_ = ClaimSlot(temp_);
    return "";
  }
  temp_.clear();
  return "cannot create a temporary file beside " + path;
}

void AtomicFile::Started() {
  // A buffer of our own: fewer writes, and no look at the file to size one.
  if (!buffer_) buffer_.reset(new char[kBuffer]);
  setvbuf(file_, buffer_.get(), _IOFBF, kBuffer);
  written_ = 0;
  writeback_ = 0;
}

std::string AtomicFile::Write(const void* data, size_t size) {
  if (!file_) return "no file open";
  if (size && fwrite(data, 1, size, file_) != size) return "cannot write " + temp_ + ": " + ErrnoText();
  written_ += size;
  return "";
}

std::string AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (!file_) return "no file open";
  if (offset + size > written_) return "cannot write " + temp_ + " past its end";
  if (fflush(file_) != 0) return "cannot write " + temp_ + ": " + ErrnoText();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = pwrite(fileno(file_), p + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "cannot write " + temp_ + ": " + ErrnoText();
    done += size_t(n);
  }
  return "";
}

bool AtomicFile::Writeback() {
  if (!file_ || written_ - writeback_ < kWritebackStep || fflush(file_) != 0) return false;
  // Whole pages only: the last one is written again when it fills.
  uint64_t end = written_ & ~uint64_t(4095);
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fileno(file_), off_t(writeback_), off_t(end - writeback_), SYNC_FILE_RANGE_WRITE);
#endif
  writeback_ = end;
  return true;
}

void AtomicFile::SyncWritten() const {
  if (file_) fdatasync(fileno(file_));
}

std::string AtomicFile::Close() {
  if (unnamed_) return "cannot close " + path_ + " before it has a name";
  if (!file_) return temp_.empty() ? "no file open" : "";
  std::string err;
  if (fflush(file_) != 0 || fsync(fileno(file_)) != 0) err = "cannot write " + temp_ + ": " + ErrnoText();
  if (fclose(file_) != 0 && err.empty()) err = "cannot write " + temp_ + ": " + ErrnoText();
  file_ = nullptr;
  return err;
}

std::string AtomicFile::Commit(bool durable) {
  if (temp_.empty()) return "no file open";
  std::string err;
  if (file_ && (fflush(file_) != 0 || (durable && fsync(fileno(file_)) != 0))) {
    err = "cannot write " + temp_ + ": " + ErrnoText();
  }
  if (unnamed_) {
    // Linked in through its descriptor, which is still open.
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fileno(file_));
    if (err.empty() && linkat(AT_FDCWD, name, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      err = "cannot write " + path_ + ": " + ErrnoText();
    }
    Abort();  // closes the descriptor; the file lives on under its name, or goes with it
    return err;
  }
  if (file_) {
    if (fclose(file_) != 0 && err.empty()) err = "cannot write " + temp_ + ": " + ErrnoText();
    file_ = nullptr;
  }
  if (err.empty() && rename(temp_.c_str(), path_.c_str()) != 0) {
    err = "cannot rename " + temp_ + " to " + path_ + ": " + ErrnoText();
  }
  if (!err.empty()) {
    Abort();
    return err;
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  temp_.clear();
  return "";
}

void AtomicFile::Abort() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    if (!unnamed_) unlink(temp_.c_str());
    temp_.clear();
  }
  unnamed_ = false;
  ReleaseSlot(slot_);
  slot_ = -1;
}

}  // namespace ravelpod
