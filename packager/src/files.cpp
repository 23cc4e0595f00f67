#include "files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// The handshake between the threads that make and list temporaries and the handler: a thread
// counts itself in g_listing for that step, and the handler marks the process g_dying, then
// waits for the count to fall to zero before it walks the lists. A thread that finds the
// process dying makes nothing more. Lock-free atomics: the handler may use them.
std::atomic<bool> g_handling{false};
std::atomic<int> g_listing{0};
std::atomic<bool> g_dying{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these");

sigset_t RemovalSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

extern "C" void RemoveTemporariesAndDie(int sig) {
  g_dying.store(true);
  // Only other threads count themselves in, and each for a few system calls at most: this
  // thread has the signals blocked while it does.
  while (g_listing.load() != 0) {
  }
  for (int k = 0; k < kSlots; ++k) {
    if (g_temp_used[k]) unlink(g_temp_paths[k]);
  }
  // The folders that held some of them, now empty.
  for (int k = 0; k < kSlots; ++k) {
    if (g_temp_used[k]) rmdir(g_temp_paths[k]);
  }
  const char* const* listed = g_listed_paths;
  const volatile int* count = g_listed_count;
  if (listed && count) {
    int n = *count;
    for (int k = 0; k < n; ++k) unlink(listed[k]);
    // The folders among them, now empty.
    for (int k = 0; k < n; ++k) rmdir(listed[k]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void (*g_after_temporary_made)() = nullptr;

ListingTemporaries::ListingTemporaries() {
  if (!g_handling.load(std::memory_order_relaxed)) return;
  blocked_ = true;
  sigset_t set = RemovalSignals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  g_listing.fetch_add(1);
  if (g_dying.load()) {
    // A handler on another thread is removing the temporaries and ends the process.
    g_listing.fetch_sub(1);
    for (;;) pause();
  }
}

ListingTemporaries::~ListingTemporaries() {
  if (!blocked_) return;
  g_listing.fetch_sub(1);
  // A signal that came meanwhile is handled here, with the new temporary listed.
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void RemoveTemporaryOnSignals() {
  g_handling.store(true);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveTemporariesAndDie;
    // The other two wait while the handler removes the temporaries.
    sa.sa_mask = RemovalSignals();
    sigaction(sig, &sa, nullptr);
  }
}

void RemoveOnSignals(const char* const* paths, const volatile int* count) {
  ListingTemporaries listing;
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
    if (fd >= 0) {
      if (g_after_temporary_made) g_after_temporary_made();
      return fd;
    }
    if (errno == EEXIST) continue;
    *error = "cannot create " + *temp + ": " + ErrnoText();
    temp->clear();
    return -1;
  }
  temp->clear();
  *error = "cannot create a temporary file beside " + path;
  return -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

namespace {

#ifdef O_TMPFILE
// Links the unnamed file open as fd in under path, which must be free. By the descriptor
// itself where the system lets its opener do so, else through its name under /proc.
int LinkIn(int fd, const char* path) {
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  char name[40];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, name, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}
#endif

}  // namespace

int RenameNew(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // A link cannot replace a name either; the temporary name goes after it.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

AtomicFile::~AtomicFile() { Abort(); }

std::string AtomicFile::Open(const std::string& path) {
  new_ = false;
  return Start(path);
}

std::string AtomicFile::OpenNew(const std::string& path) {
#ifdef O_TMPFILE
  // Without /proc the system may have no way to name the file.
  static const bool linkable = access("/proc/self/fd", X_OK) == 0;
  if (linkable) {
    Abort();
    int fd = open(DirName(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (g_after_temporary_made) g_after_temporary_made();
      path_ = temp_ = path;
      unnamed_ = new_ = true;
      Started(fd);
      return "";
    }
  }
#endif
  std::string e = Start(path);
  new_ = true;
  return e;
}

std::string AtomicFile::Reserve(const std::string& path) {
  Abort();
  new_ = false;
  path_ = path;
  // Made and listed in one step, as a signal sees it.
  ListingTemporaries listing;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string folder = TemporaryPath(path, attempt);
    if (mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return "cannot create " + folder + ": " + ErrnoText();
    }
    folder_ = folder;
    folder_slot_ = ClaimSlot(folder_);
    temp_ = JoinPath(folder_, BaseName(path));
    slot_ = ClaimSlot(temp_);
    return "";
  }
  return "cannot create a temporary folder beside " + path;
}

std::string AtomicFile::Start(const std::string& path) {
  Abort();
  path_ = path;
  // Made and listed in one step, as a signal sees it.
  ListingTemporaries listing;
  std::string e;
  int fd = CreateTemporary(path, &temp_, &e);
  if (fd < 0) return e;
  slot_ = ClaimSlot(temp_);
  Started(fd);
  return "";
}

void AtomicFile::Started(int fd) {
  fd_ = fd;
  buffered_ = 0;
  written_ = 0;
  writeback_ = 0;
}

std::string AtomicFile::WriteError() const { return "cannot write " + temp_ + ": " + ErrnoText(); }

std::string AtomicFile::Flush() {
  size_t n = buffered_;
  buffered_ = 0;
  if (failed_.empty() && n > 0 && !WriteAll(fd_, buffer_.get(), n)) failed_ = WriteError();
  return failed_;
}

std::string AtomicFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return "no file open";
  if (!failed_.empty()) return failed_;
  if (buffered_ + size <= kBuffer) {
    // Small pieces gather in the buffer, made at the first of them.
    if (size == 0) return "";
    if (!buffer_) buffer_.reset(new char[kBuffer]);
    std::memcpy(buffer_.get() + buffered_, data, size);
    buffered_ += size;
  } else {
    // A piece that does not fit goes to the file straight from the caller's memory, after
    // what is buffered: one call, no copy.
    struct iovec v[2] = {{buffer_.get(), buffered_}, {const_cast<void*>(data), size}};
    struct iovec* at = buffered_ ? v : v + 1;
    int count = buffered_ ? 2 : 1;
    buffered_ = 0;
    while (count > 0) {
      ssize_t n = writev(fd_, at, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return failed_ = WriteError();
      }
      size_t left = size_t(n);
      for (; count > 0 && left >= at->iov_len; ++at, --count) left -= at->iov_len;
      if (count > 0) {
        at->iov_base = static_cast<char*>(at->iov_base) + left;
        at->iov_len -= left;
      }
    }
  }
  written_ += size;
  return "";
}

std::string AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (fd_ < 0) return "no file open";
  if (offset + size > written_) return "cannot write " + temp_ + " past its end";
  std::string e = Flush();
  if (!e.empty()) return e;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = pwrite(fd_, p + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WriteError();
    done += size_t(n);
  }
  return "";
}

bool AtomicFile::Writeback() {
  if (fd_ < 0 || written_ - writeback_ < kWritebackStep || !Flush().empty()) return false;
  // Whole pages only: the last one is written again when it fills.
  uint64_t end = written_ & ~uint64_t(4095);
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fd_, off_t(writeback_), off_t(end - writeback_), SYNC_FILE_RANGE_WRITE);
#endif
  writeback_ = end;
  return true;
}

int AtomicFile::OpenSyncDescriptor() const {
  if (fd_ < 0) return -1;
  // A copy (dup) would share the file's error state: a failure that the copy's wait reported
  // would be reported no more to Commit's flush, which then would pass.
  char name[40];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
  return open(name, O_RDONLY | O_CLOEXEC);
}

std::string AtomicFile::Close() {
  if (unnamed_) return "cannot close " + path_ + " before it has a name";
  if (fd_ < 0) return temp_.empty() ? "no file open" : "";
  std::string err = Flush();
  if (err.empty() && fsync(fd_) != 0) err = WriteError();
  if (close(fd_) != 0 && err.empty()) err = WriteError();
  fd_ = -1;
  return err;
}

std::string AtomicFile::Commit(bool durable) {
  if (temp_.empty()) return "no file open";
  std::string err;
  if (fd_ >= 0) {
    err = Flush();
    if (err.empty() && durable && fsync(fd_) != 0) err = WriteError();
  } else if (!folder_.empty() && durable) {
    // What the other program wrote, a file of its own making.
    int fd = open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) err = WriteError();
    if (fd >= 0 && close(fd) != 0 && err.empty()) err = WriteError();
  }
#ifdef O_TMPFILE
  if (unnamed_) {
    // Linked in through its descriptor, which is still open.
    if (err.empty() && LinkIn(fd_, path_.c_str()) != 0) {
      err = errno == EEXIST ? path_ + ": exists; not overwritten" : "cannot write " + path_ + ": " + ErrnoText();
    }
    if (err.empty()) {
      // Some file systems (network ones) report a failed write only when the file is closed,
      // which for this one comes after it has its name: then the name goes again, unless
      // another file has taken it meanwhile.
      struct stat mine;
      bool known = fstat(fd_, &mine) == 0;
      int closed = close(fd_);
      fd_ = -1;
      if (closed != 0) {
        err = WriteError();
        struct stat named;
        if (known && lstat(path_.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
          unlink(path_.c_str());
        }
      }
    }
    Abort();  // closes the descriptor where it is open; the file lives on under its name, or goes with it
    return err;
  }
#endif
  if (fd_ >= 0) {
    if (close(fd_) != 0 && err.empty()) err = WriteError();
    fd_ = -1;
  }
  if (err.empty() && (new_ ? RenameNew(temp_.c_str(), path_.c_str()) : rename(temp_.c_str(), path_.c_str())) != 0) {
    err = new_ && errno == EEXIST ? path_ + ": exists; not overwritten"
                                  : "cannot rename " + temp_ + " to " + path_ + ": " + ErrnoText();
  }
  if (!err.empty()) {
    Abort();
    return err;
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  temp_.clear();
  Abort();  // the folder that held it, when Reserve made one
  return "";
}

void AtomicFile::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  buffered_ = 0;
  failed_.clear();
  if (!temp_.empty()) {
    if (!unnamed_) unlink(temp_.c_str());
    temp_.clear();
  }
  unnamed_ = false;
  ReleaseSlot(slot_);
  slot_ = -1;
  if (!folder_.empty()) {
    // Made for the other program alone: the files that it left there (its own temporaries) go
    // as well; a folder of its making stays, and so does this one then.
    if (rmdir(folder_.c_str()) != 0 && (errno == ENOTEMPTY || errno == EEXIST)) {
      if (DIR* d = opendir(folder_.c_str())) {
        while (dirent* e = readdir(d)) {
          std::string n = e->d_name;
          if (n != "." && n != "..") unlink(JoinPath(folder_, n).c_str());
        }
        closedir(d);
      }
      rmdir(folder_.c_str());
    }
    folder_.clear();
  }
  ReleaseSlot(folder_slot_);
  folder_slot_ = -1;
}

}  // namespace ravelpod
