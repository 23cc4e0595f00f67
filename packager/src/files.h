// File helpers of the packager: paths, lookups and atomic writes.
#ifndef RAVELPOD_FILES_H
#define RAVELPOD_FILES_H

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ravelpod {

std::string DirName(const std::string& path);   // "." for a bare name
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
bool IsRegularFile(const std::string& path, uint64_t* size = nullptr);
bool IsDirectory(const std::string& path);
std::string ErrnoText();

// The name of a temporary file beside path, for the given attempt (0, 1, ... while one is
// taken): hidden, unique to this process, and within the 255 bytes of a file name whatever
// the length of path's.
std::string TemporaryPath(const std::string& path, int attempt);
constexpr int kTemporaryAttempts = 100;  // before a writer gives up on finding a free name

// Creates a temporary file beside path under the first free TemporaryPath, open for reading
// and writing: its descriptor with *temp its name, or -1 with *temp empty and *error set. The
// caller lists it for the signal handler under the same ListingTemporaries.
int CreateTemporary(const std::string& path, std::string* temp, std::string* error);

// Renames from to to where nothing has that name: -1 with errno EEXIST where something has,
// which stays as it was, or with errno set on another failure; 0 once done.
int RenameNew(const char* from, const char* to);

// Writes all of data to fd at its file position; false with errno set when it cannot.
bool WriteAll(int fd, const void* data, size_t size);

// Held while a temporary file is made and listed for the signal handler (or a list is set or
// withdrawn), once RemoveTemporaryOnSignals has installed it: the handler's signals wait on
// this thread until the step is done, and a handler on another thread waits for the step
// before it walks the lists, so that no signal finds a temporary on disk that is not listed.
// A thread that starts the step while the process is being ended that way waits for its end.
class ListingTemporaries {
 public:
  ListingTemporaries();
  ~ListingTemporaries();
  ListingTemporaries(const ListingTemporaries&) = delete;
  ListingTemporaries& operator=(const ListingTemporaries&) = delete;

 private:
  sigset_t old_;
  bool blocked_ = false;
};

// For tests: called on the creating thread as soon as CreateTemporary, or OpenNew without a
// name, has made a file, before the caller has listed it.
extern void (*g_after_temporary_made)();

// A list of temporary files that an interrupted process removes as well (see
// RemoveTemporaryOnSignals), and of folders made for them, removed once they are empty: the
// first *count of paths, each complete before *count covers it, and both kept in place until the
// list is withdrawn with (nullptr, nullptr). One list at a time.
void RemoveOnSignals(const char* const* paths, const volatile int* count);

// A file written under a temporary name beside its destination and renamed
// into place by Commit; destroyed without Commit, it leaves nothing behind. Writes gather in
// a buffer of its own, and a piece larger than it goes to the file with no copy.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Returns an error text or "".
  std::string Open(const std::string& path);
  // Open for a file that must not replace another: where the system allows, the file has no
  // name at all until Commit links it in under path (no rename; nothing is left by a crash or
  // seen half-written); elsewhere a temporary name as Open's. Either way Commit fails with
  // "PATH: exists; not overwritten" if something has the name by then, and leaves it be. Such
  // a file is not Closed: Commit or Abort ends it. An AtomicFile can be opened again once
  // committed or aborted, and keeps its buffer.
  std::string OpenNew(const std::string& path);
  // Names a file for another program to write (a signer's output, which it must create): the
  // name of path in a folder of this process's own, made beside path under a temporary name
  // and open to no other user, so that nothing can be planted under the name (a link to another
  // file) for that program to write through. Commit flushes and renames whatever is there then;
  // the folder goes with Commit or Abort, with any other file that the program left in it.
  std::string Reserve(const std::string& path);
  std::string Write(const void* data, size_t size);
  // Overwrites bytes already written, at offset from the start.
  std::string WriteAt(uint64_t offset, const void* data, size_t size);
  // Starts the disk's writes of what has been written, once enough has come since the last
  // start; true when it did. With a sync descriptor's waits, so that the flush to the disk
  // before the rename has little left to wait for. Hints: nothing fails, and Commit makes the
  // file durable whatever they did.
  bool Writeback();
  // A descriptor of the caller's own, to close, on the file's bytes, for a thread that waits
  // for the disk (fdatasync) while this one writes and commits; -1 where the system gives none.
  // It is an opening of its own, not a copy of the file's: a failed write that its wait reports
  // is reported to Commit's flush all the same, and Commit need not wait for it.
  int OpenSyncDescriptor() const;
  // Flushes and closes the temporary file, which stays (for another program to read) until
  // Commit or Abort.
  std::string Close();
  const std::string& temp_path() const { return temp_; }
  // durable: flushed to the disk before the rename, so a crash cannot leave
  // an empty file under the destination's name. A write error that the file system reports
  // only when the file is closed (network ones do) fails it like any other, leaving nothing.
  std::string Commit(bool durable = true);
  void Abort();
  uint64_t written() const { return written_; }

 private:
  std::string Start(const std::string& path);
  void Started(int fd);  // fd has just been opened: nothing written yet
  std::string Flush();   // the buffered bytes into the file; failed_ once a write fails
  std::string WriteError() const;

  static constexpr size_t kBuffer = size_t(1) << 16;
  // Small, so that what the flush before the rename still has to write (the bytes since the
  // last start, at about 1.6 ms a MiB on this kind of disk) is little.
  static constexpr uint64_t kWritebackStep = uint64_t(1) << 19;
  std::string path_, temp_;
  std::unique_ptr<char[]> buffer_;  // small writes gather here; made at the first
  size_t buffered_ = 0;
  std::string failed_;  // the first failed write's error, which every later write returns
  int fd_ = -1;
  uint64_t written_ = 0;
  uint64_t writeback_ = 0;  // the disk's writes were started up to here
  int slot_ = -1;
  bool unnamed_ = false;  // opened by OpenNew without a name; temp_ is then path_, for messages
  bool new_ = false;      // opened by OpenNew: Commit replaces nothing
  std::string folder_;    // made by Reserve to hold temp_
  int folder_slot_ = -1;
};

}  // namespace ravelpod

#endif  // RAVELPOD_FILES_H
