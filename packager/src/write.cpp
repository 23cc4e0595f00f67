// Packing: the members compressed on a pool of threads and written in member order, behind the
// stub and before the trailer, through a temporary file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>

#include <format/installer.h>
#include <format/integrity.h>

#include "files.h"
#include "names.h"
#include "ravelpod/crc32.h"
#include "ravelpod/pack.h"
#include "szdd/szdd.h"

namespace ravelpod {

namespace {

// The trailer that ends an installer whose members of these sizes start at payload_start.
std::vector<uint8_t> EncodeTrailer(uint32_t payload_start, const std::vector<uint32_t>& sizes) {
  std::vector<uint8_t> t(size_t(format::TrailerBytes(sizes.size())));
  uint8_t* p = t.data();
  for (uint32_t s : sizes) {
    format::WriteLe32(p, s);
    p += format::kSizeFieldBytes;
  }
  format::WriteLe32(p + format::kPayloadStartAt, payload_start);
  format::WriteLe32(p + format::kMemberCountAt, uint32_t(sizes.size()));
  return t;
}

// The integrity record of the members' CRCs, which goes right before member 0.
std::vector<uint8_t> EncodeRecord(const std::vector<uint32_t>& crcs) {
  std::vector<uint8_t> record(size_t(format::IntegrityRecordBytes(crcs.size())));
  uint8_t* p = record.data();
  for (uint32_t crc : crcs) {
    format::WriteLe32(p, crc);
    p += format::kCrcFieldBytes;
  }
  format::WriteLe32(p + format::kIntegrityLengthAt, uint32_t(record.size()));
  std::copy(format::kIntegrityMagic, format::kIntegrityMagic + format::kIntegrityMagicBytes,
            p + format::kIntegrityMagicAt);
  return record;
}

// The padding that makes a file of `length` bytes without it a multiple of format::kPaddedTo
// bytes long, so that a signer appends its table right after the trailer.
size_t PaddingFor(uint64_t length) {
  return size_t((format::kPaddedTo - length % format::kPaddedTo) % format::kPaddedTo);
}

// The length of an installer of a stub of stub_bytes and count members of stored bytes in all,
// without its padding: the stub, the integrity record, the members and the trailer.
uint64_t UnpaddedBytes(uint64_t stub_bytes, uint64_t count, uint64_t stored) {
  return stub_bytes + format::IntegrityRecordBytes(count) + stored + format::TrailerBytes(count);
}

// The same with the padding: the length of the installer that Pack makes.
uint64_t InstallerBytes(uint64_t stub_bytes, uint64_t count, uint64_t stored) {
  uint64_t length = UnpaddedBytes(stub_bytes, count, stored);
  return length + PaddingFor(length);
}

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  Crc32Fast sum;
  sum.Update(bytes.data(), bytes.size());
  return sum.Value();
}

std::string GiB(uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llu bytes (%.2f GiB)", (unsigned long long)bytes, bytes / 1073741824.0);
  return buf;
}

}  // namespace

std::vector<uint8_t> AssembleInstaller(const std::vector<uint8_t>& stub,
                                       const std::vector<std::vector<uint8_t>>& members, Layout layout) {
  std::vector<uint32_t> sizes, crcs;
  for (const auto& m : members) {
    sizes.push_back(uint32_t(m.size()));
    crcs.push_back(Crc(m));
  }
  std::vector<uint8_t> out = stub;
  size_t padding = 0;
  if (layout != Layout::Plain) {
    std::vector<uint8_t> record = EncodeRecord(crcs);
    uint64_t stored = 0;
    for (uint32_t s : sizes) stored += s;
    padding = PaddingFor(UnpaddedBytes(stub.size(), members.size(), stored));
    if (layout == Layout::PaddedAfterImage) out.resize(out.size() + padding, 0);
    out.insert(out.end(), record.begin(), record.end());
  }
  uint32_t payload_start = uint32_t(out.size());
  for (const auto& m : members) out.insert(out.end(), m.begin(), m.end());
  if (layout == Layout::WithIntegrity) out.resize(out.size() + padding, 0);
  std::vector<uint8_t> trailer = EncodeTrailer(payload_start, sizes);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

std::string WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size) {
  AtomicFile f;
  std::string e = f.Open(path);
  if (e.empty()) e = f.Write(data, size);
  if (e.empty()) e = f.Commit();
  return e;
}

std::string WriteInstaller(const std::string& output_path, const std::vector<uint8_t>& stub,
                           const std::vector<std::vector<uint8_t>>& members) {
  std::vector<uint8_t> bytes = AssembleInstaller(stub, members);
  if (bytes.size() > kInstallerLimit) return output_path + ": the installer would be " + GiB(bytes.size()) + ", over 2 GiB";
  return WriteFileAtomic(output_path, bytes.data(), bytes.size());
}

std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot open " + path + ": " + ErrnoText();
  out->clear();
  uint8_t buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + got);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return "cannot read " + path;
  return "";
}

namespace {

constexpr size_t kChunk = 1 << 18;
constexpr uint64_t kSplitAt = uint64_t(1) << 20;  // members searched on several threads from this size
// Compressed bytes that may wait in memory for their turn to be written:
// past it no thread starts a member, nor parses for one, other than the one
// being written.
constexpr size_t kHeldBudget = size_t(16) << 20;
// Segments that the compression of the largest member may hold (13 MiB).
constexpr size_t kLargestWindow = 64;

// Pads by 4 MiB each heap that glibc's malloc makes for a thread, and each growth of the main
// heap (M_TOP_PAD, mallopt(3)), so that a compressing thread's heap is made usable in one change
// of the process's mappings where it would take dozens as the compressions start: each change
// stalls the page faults of every thread meanwhile. A thread's heap still grows past its pad a
// few pages at a time, and keeps the pad when it is trimmed. Only address space is made usable;
// pages are used as they are touched. Setting the pad also fixes glibc's mmap threshold at its
// first 128 KiB for the rest of the process (mallopt(3)), so larger blocks are always mapped on
// their own; pack maps no more often for it.
void GrowHeapsInLargeSteps() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TOP_PAD, 4 << 20); });
#endif
}

// Where a member's compressed bytes go, in order; false stops its compression.
using Sink = std::function<bool(const uint8_t* data, size_t size)>;

// Compresses a member on this thread alone. Returns an error text or "".
std::string CompressMember(const PlannedMember& m, const Sink& sink, std::atomic<uint64_t>* progress,
                           const std::atomic<bool>* stop) {
  FILE* f = std::fopen(m.source.c_str(), "rb");
  if (!f) return m.source + ": cannot open: " + ErrnoText();
  if (m.skip > 0 && std::fseek(f, long(m.skip), SEEK_SET) != 0) {
    std::fclose(f);
    return m.source + ": read error";
  }
  szdd::Compressor c{uint32_t(m.size)};
  std::vector<uint8_t> buf(kChunk), piece;
  uint64_t total = 0;
  size_t got;
  bool fits = true, sunk = true;
  while (sunk && !stop->load(std::memory_order_relaxed) && (got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    piece.clear();
    fits = c.Update(buf.data(), got, &piece) && fits;
    sunk = piece.empty() || sink(piece.data(), piece.size());
    total += got;
    progress->fetch_add(got, std::memory_order_relaxed);
  }
  bool bad = std::ferror(f);
  std::fclose(f);
  if (stop->load() || !sunk) return "";
  if (bad) return m.source + ": read error";
  piece.clear();
  bool exact = c.Finish(&piece);
  if (!piece.empty() && !sink(piece.data(), piece.size())) return "";
  if (!exact || !fits || total != m.size) return m.source + ": changed while it was being packed";
  return "";
}

// A large member whose compression every thread takes pieces of.
struct SplitMember {
  size_t k = 0;
  int fd = -1;
  std::atomic<bool> short_read{false};
  std::unique_ptr<szdd::ParallelCompressor> job;

  SplitMember() = default;
  SplitMember(const SplitMember&) = delete;
  SplitMember& operator=(const SplitMember&) = delete;
  ~SplitMember() {
    if (fd >= 0) close(fd);
  }

  // Reads from the member's file; false (and no more reads) once the pack stops.
  bool ReadAt(const PlannedMember& m, const std::atomic<bool>& stop, uint64_t offset, uint8_t* buf, size_t size) {
    while (size > 0) {
      if (stop.load(std::memory_order_relaxed)) return false;
      ssize_t got = pread(fd, buf, size, off_t(m.skip + offset));
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        short_read = true;
        return false;
      }
      buf += got;
      offset += uint64_t(got);
      size -= size_t(got);
    }
    return true;
  }

  // The member's error once its compression has finished, "" when none (or
  // when the pack stopped); closes the file.
  std::string End(const PlannedMember& m, bool stopped) {
    struct stat st;
    bool same = fstat(fd, &st) == 0 && uint64_t(st.st_size) == m.skip + m.size;
    close(fd);
    fd = -1;
    if (stopped) return "";
    if (!job->ok() || !same) return m.source + (short_read || !same ? ": changed while it was being packed" : ": read error");
    return "";
  }
};

// The members in flight between the threads that compress them and the
// file, where they go in member order. Every thread serves alike: it takes a
// piece of a large member's compression (the largest first), else starts
// the next member in member order; whichever thread delivers bytes of the
// member being written writes them, then those held for the members after it
// as their turn comes. The other members' bytes wait here within the budget
// above. No thread waits while there is work that it may take.
class Flight {
 public:
  // write puts bytes of the member being written into the file, one thread
  // at a time; false stops the pack.
  Flight(const Plan& plan, bool split, std::atomic<uint64_t>* progress, Sink write)
      : plan_(plan), members_(plan.members.size()), split_(split), progress_(progress), write_(std::move(write)) {
    for (size_t k = 0; k < members_.size(); ++k) {
      if (plan.members[k].size > plan.members[largest_].size) largest_ = k;
    }
  }

  // The work of one thread until every member is compressed or the pack
  // stops; `report`, when given, is called now and then. A large member's
  // compression that the thread ends as the last member is let go of (its
  // ring is megabytes) only once the thread has left, beside the end of the
  // pack.
  void Serve(const std::function<void()>& report) {
    std::shared_ptr<SplitMember> ended;
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_ && done_ < members_.size()) {
      if (WorkOnOpen(&lock, &ended)) {
        if (report) Unlocked(&lock, report);
        continue;
      }
      size_t k = NextMember();
      if (k < members_.size()) {
        members_[k].started = true;
        lock.unlock();
        if (split_ && plan_.members[k].size >= kSplitAt) {
          Open(k);
        } else {
          std::string e = CompressMember(plan_.members[k], MemberSink(k), progress_, &stop_);
          Finish(k, std::move(e));
        }
        if (report) report();
        lock.lock();
        continue;
      }
      if (report) {
        cv_.wait_for(lock, std::chrono::milliseconds(100));
        Unlocked(&lock, report);
      } else {
        cv_.wait(lock);
      }
    }
    ++left_;
    cv_.notify_all();
  }

  // Waits until `others` threads besides this one have left Serve: from
  // then on nothing of the flight changes.
  void AwaitOthers(unsigned others) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return left_ >= others + 1; });
  }

  // Once every thread has served: the first member error in member order, ""
  // when none; each member's stored size and CRC.
  const std::string& error() {
    for (size_t k = head_; error_.empty() && k < members_.size(); ++k) error_ = members_[k].error;
    return error_;
  }
  uint32_t stored(size_t k) const { return uint32_t(members_[k].stored); }
  uint32_t crc(size_t k) const { return members_[k].crc.Value(); }

 private:
  struct Member {
    std::vector<std::vector<uint8_t>> pieces;
    std::string error;
    Crc32Fast crc;  // of the bytes delivered
    uint64_t stored = 0;    // bytes delivered
    bool started = false;
    bool done = false;
  };

  static void Unlocked(std::unique_lock<std::mutex>* lock, const std::function<void()>& f) {
    lock->unlock();
    f();
    lock->lock();
  }

  // Works on the first open compression that has a piece of work for this
  // thread; false when none has. A compression that it ends as the last
  // member goes to *ended; any other is let go of at once. Called with the
  // lock held, which it releases meanwhile.
  bool WorkOnOpen(std::unique_lock<std::mutex>* lock, std::shared_ptr<SplitMember>* ended) {
    std::shared_ptr<SplitMember> s;
    bool parse = false;
    for (const std::shared_ptr<SplitMember>& o : open_) {
      parse = o->k == head_ || held_ < kHeldBudget;
      if (o->job->HasWork(parse)) {
        s = o;
        break;
      }
    }
    if (!s) return false;
    lock->unlock();
    if (s->job->Work(parse) == szdd::ParallelCompressor::Step::Finished) {
      std::string e = s->End(plan_.members[s->k], stop_.load());
      lock->lock();
      open_.erase(std::find(open_.begin(), open_.end(), s));
      lock->unlock();
      if (Finish(s->k, std::move(e))) *ended = std::move(s);
    }
    s.reset();
    lock->lock();
    return true;
  }

  // The next member to start, n when none may start now: past the budget
  // only the one being written. In member order, so that the members are
  // written as they are compressed and few wait to be; the large ones, which
  // every thread compresses together, keep the cores busy at the end.
  size_t NextMember() {
    while (next_ < members_.size() && members_[next_].started) ++next_;
    if (held_ >= kHeldBudget) return members_[head_].started ? members_.size() : head_;
    return next_;
  }

  // Opens member k's compression for every thread to take pieces of.
  void Open(size_t k) {
    const PlannedMember& m = plan_.members[k];
    auto s = std::make_shared<SplitMember>();
    s->k = k;
    s->fd = open(m.source.c_str(), O_RDONLY);
    if (s->fd < 0) {
      Finish(k, m.source + ": cannot open: " + ErrnoText());
      return;
    }
    SplitMember* raw = s.get();
    szdd::ParallelCompressor::Options options;
    options.on_progress = [this](uint64_t n) { progress_->fetch_add(n, std::memory_order_relaxed); };
    // A piece of work for one more thread; the one woken tells the next when
    // it finds more left.
    options.on_work = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_one();
    };
    // The largest member is most often the one with every thread on it: room
    // for them to go on past a segment that is slow to be searched.
    if (k == largest_) options.window = kLargestWindow;
    s->job.reset(new szdd::ParallelCompressor(
        uint32_t(m.size),
        [this, raw, &m](uint64_t offset, uint8_t* buf, size_t size) { return raw->ReadAt(m, stop_, offset, buf, size); },
        MemberSink(k), std::move(options)));
    std::lock_guard<std::mutex> lock(mu_);
    // The largest first, as the members start.
    auto larger = [this](const std::shared_ptr<SplitMember>& a, const std::shared_ptr<SplitMember>& b) {
      return plan_.members[a->k].size > plan_.members[b->k].size;
    };
    open_.insert(std::upper_bound(open_.begin(), open_.end(), s, larger), s);
    cv_.notify_all();
  }

  // Where member k's bytes go: its CRC, then the file or the held pieces.
  Sink MemberSink(size_t k) {
    return [this, k](const uint8_t* d, size_t s) {
      members_[k].crc.Update(d, uint32_t(s));
      return Deliver(k, d, s);
    };
  }

  // Bytes of member k, in order; false when the pack stops. Those of the
  // member being written go to the file from here when no other thread is
  // writing; the others are copied to be held.
  bool Deliver(size_t k, const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mu_);
    if (stop_) return false;
    Member& m = members_[k];
    m.stored += size;
    if (k == head_ && !writing_ && m.pieces.empty()) {
      writing_ = true;
      lock.unlock();
      bool ok = write_(data, size);
      lock.lock();
      writing_ = false;
      if (!ok) stop_ = true;
    } else {
      lock.unlock();
      std::vector<uint8_t> piece(data, data + size);
      lock.lock();
      m.pieces.push_back(std::move(piece));
      held_ += size;
    }
    Pump(&lock);
    return !stop_;
  }

  // Member k is compressed; true when it was the last.
  bool Finish(size_t k, std::string error) {
    std::unique_lock<std::mutex> lock(mu_);
    members_[k].error = std::move(error);
    members_[k].done = true;
    bool last = ++done_ == members_.size();
    if (last) cv_.notify_all();
    Pump(&lock);
    return last;
  }

  // Writes what is held for the member being written, and moves on to the
  // next once it is done, unless another thread is writing; called with the
  // lock held, which it releases meanwhile. A member that failed stops the
  // pack with its error. Once every thread has served, every member is
  // written or the pack has stopped.
  void Pump(std::unique_lock<std::mutex>* lock) {
    if (writing_) return;
    writing_ = true;
    // What the waiting threads may take changes with the member being
    // written and with the bytes held against the budget.
    size_t head = head_;
    bool over = held_ >= kHeldBudget;
    while (!stop_ && head_ < members_.size()) {
      Member& h = members_[head_];
      if (!h.error.empty() && h.done) {
        error_ = h.error;
        stop_ = true;
        break;
      }
      if (!h.pieces.empty()) {
        std::vector<std::vector<uint8_t>> pieces;
        pieces.swap(h.pieces);
        for (const std::vector<uint8_t>& p : pieces) held_ -= p.size();
        lock->unlock();
        bool ok = true;
        for (size_t p = 0; p < pieces.size() && ok; ++p) ok = write_(pieces[p].data(), pieces[p].size());
        lock->lock();
        if (!ok) stop_ = true;
        continue;
      }
      if (!h.done) break;
      ++head_;
    }
    writing_ = false;
    if (stop_ || head_ != head || (over && held_ < kHeldBudget)) cv_.notify_all();
  }

  const Plan& plan_;
  std::vector<Member> members_;
  const bool split_;
  std::atomic<uint64_t>* progress_;
  const Sink write_;
  std::vector<std::shared_ptr<SplitMember>> open_;  // the largest first
  size_t next_ = 0;  // the first member that may not have started
  size_t largest_ = 0;
  size_t head_ = 0;  // the member being written
  size_t done_ = 0;  // members compressed
  size_t held_ = 0;
  unsigned left_ = 0;  // threads that have left Serve
  bool writing_ = false;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// Makes the bytes of a file durable on a thread of its own as they are written, so that the
// flush to the disk before the rename, which the pack waits for, has little left to do. The
// thread only waits for the disk, through a descriptor of its own: the file may be flushed,
// committed or aborted while a wait is still on, and Commit's flush still reports every failed
// write.
class BackgroundSync {
 public:
  explicit BackgroundSync(const AtomicFile& file) : fd_(file.OpenSyncDescriptor()) {
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~BackgroundSync() { Stop(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // More of the file is on its way to the disk.
  void Poke() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    cv_.notify_one();
  }
  // Starts no more waits (the file's own flush makes it durable from here); the one that is on,
  // if any, goes on.
  void Quit() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_one();
  }
  // Ends the thread, once its wait for the disk is over.
  void Stop() {
    if (!thread_.joinable()) return;
    Quit();
    thread_.join();
    close(fd_);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      pending_ = false;
      lock.unlock();
      fdatasync(fd_);
      lock.lock();
    }
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false, stop_ = false;
  std::thread thread_;
};

// The installer's bytes on their way to the file: the threads that deliver them, one at a time,
// copy them into blocks, which a thread of its own writes to the file in order, so that no
// compressing thread waits for the file or the disk. At most kQueued blocks wait. The blocks are
// small, so that the last one, which goes to the file only once the pack has ended, leaves the
// flush before the rename little to write.
class FileWriter {
 public:
  explicit FileWriter(AtomicFile* file) : file_(file), sync_(*file), thread_([this] { Run(); }) {}
  ~FileWriter() { Finish(); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Bytes after those put so far; false once a write has failed. One thread at a time.
  bool Put(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (!block_) block_ = Take();
      if (!block_) return false;
      size_t n = std::min(size, kBlock - block_->size());
      block_->insert(block_->end(), data, data + n);
      data += n;
      size -= n;
      put_ += n;
      if (block_->size() == kBlock && !Hand()) return false;
    }
    return true;
  }
  uint64_t put() const { return put_; }

  // Writes what is left and ends the writing thread; the first write error, "" when none. No
  // wait for the disk starts after it; one that is on may go on (the file's own flush does not
  // wait for it) until the writer is destroyed.
  std::string Finish() {
    if (thread_.joinable()) {
      if (block_ && !block_->empty()) Hand();
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
      }
      ready_.notify_one();
      thread_.join();
      sync_.Quit();
    }
    return error_;
  }

 private:
  static constexpr size_t kBlock = size_t(1) << 18;
  static constexpr size_t kQueued = 8;
  using Block = std::unique_ptr<std::vector<uint8_t>>;

  // An empty block, one written before if there is one; none once a write has failed.
  Block Take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!error_.empty()) return nullptr;
    Block b;
    if (spare_.empty()) {
      b.reset(new std::vector<uint8_t>);
      b->reserve(kBlock);
    } else {
      b = std::move(spare_.back());
      spare_.pop_back();
    }
    return b;
  }

  // Queues the current block for the thread, waiting while kQueued blocks wait.
  bool Hand() {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return queue_.size() < kQueued || !error_.empty(); });
    if (!error_.empty()) return false;
    queue_.push_back(std::move(block_));
    ready_.notify_one();
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      Block b = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      bool failed = !error_.empty();
      lock.unlock();
      std::string e = failed ? "" : file_->Write(b->data(), b->size());
      if (!failed && e.empty() && file_->Writeback()) sync_.Poke();
      b->clear();
      lock.lock();
      if (!e.empty()) {
        error_ = e;
        room_.notify_all();
      }
      spare_.push_back(std::move(b));
    }
  }

  AtomicFile* file_;
  BackgroundSync sync_;
  Block block_;  // being filled by Put
  uint64_t put_ = 0;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<Block> queue_;
  std::vector<Block> spare_;
  bool done_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace

std::string OutputPath(const PackOptions& options) {
  if (!options.output.empty()) return options.output;
  std::string base = BaseName(options.script);
  size_t dot = base.find_last_of('.');
  return JoinPath(DirName(options.script), (dot == std::string::npos ? base : base.substr(0, dot)) + ".exe");
}

Plan CheckPack(const PackOptions& options, std::vector<uint8_t>* stub_bytes) {
  Plan plan = PlanPackage(options.script, options.from_dir, options.kit_uninstaller);
  std::string output = OutputPath(options);
  std::string folder = DirName(output);
  if (!IsDirectory(folder)) {
    plan.issues.push_back(Issue{false, output + ": no folder " + folder + " to write the installer in"});
  } else if (access(folder.c_str(), W_OK) != 0) {
    plan.issues.push_back(Issue{false, output + ": the folder " + folder + " cannot be written: " + ErrnoText()});
  }
  std::vector<uint8_t> own;
  std::vector<uint8_t>& stub = stub_bytes ? *stub_bytes : own;
  if (options.stub.empty()) {
    plan.issues.push_back(Issue{false, "no stub given"});
  } else if (!IsRegularFile(options.stub)) {
    plan.issues.push_back(Issue{false, options.stub + ": no such stub"});
  } else {
    std::string e = ReadWholeFile(options.stub, &stub);
    if (!e.empty()) plan.issues.push_back(Issue{false, e});
  }
  if (!options.sign.empty()) {
    std::string e = SignCommandProblem(options.sign);
    if (!e.empty()) plan.issues.push_back(Issue{false, e});
  }
  // The installer takes the output's name: a file that it is made from would be lost under it,
  // as would a link named as one. A link that the output names is replaced, not what it leads to.
  struct stat taken;
  if (lstat(output.c_str(), &taken) == 0) {
    auto replaces = [&](const std::string& path, const std::string& what) {
      auto same = [&](const struct stat& st) { return st.st_dev == taken.st_dev && st.st_ino == taken.st_ino; };
      struct stat st, entry;
      bool lost = !path.empty() && ((stat(path.c_str(), &st) == 0 && same(st)) ||
                                    (lstat(path.c_str(), &entry) == 0 && same(entry)));
      if (lost) plan.issues.push_back(Issue{false, output + ": the installer would replace " + what + ", which it is made from"});
    };
    replaces(options.stub, "the stub");
    for (const PlannedMember& m : plan.members) {
      replaces(m.source, m.role == kScriptRole ? std::string("the setup script") : m.role + " " + Quote(m.name));
    }
  }
  if (plan.ok()) {
    // Each member counted at its size and an SZDD header, before anything is compressed.
    uint64_t stored = 0;
    for (const PlannedMember& m : plan.members) stored += m.size + szdd::kHeaderSize;
    uint64_t total = InstallerBytes(stub.size(), plan.members.size(), stored);
    if (total > kInstallerLimit) {
      const PlannedMember* largest = &plan.members[0];
      for (const PlannedMember& m : plan.members) {
        if (m.size > largest->size) largest = &m;
      }
      plan.issues.push_back(Issue{false, BaseName(options.script) + ": the stub and the " +
                                             std::to_string(plan.members.size()) + " members total " + GiB(total) +
                                             ", over the 2 GiB that an installer can hold; the largest is " +
                                             largest->role + " " + Quote(largest->name) + " of " +
                                             std::to_string(largest->size) + " bytes"});
    }
  }
  return plan;
}

std::string Pack(const PackOptions& options, std::vector<Issue>* issues, PackSummary* summary) {
  std::vector<uint8_t> stub;
  Plan plan = CheckPack(options, &stub);
  std::string output = OutputPath(options);
  if (issues) *issues = plan.issues;
  if (!plan.ok()) return plan.ErrorText();
  auto fail = [&](const std::string& error) {
    if (issues) issues->push_back(Issue{false, error});
    return error;
  };

  // The uninstaller is signed first, so that the copy that gets installed carries a signature.
  AtomicFile signed_uninstaller;
  for (PlannedMember& m : plan.members) {
    if (options.sign.empty() || m.role != kUninstallerRole) continue;
    std::string error = signed_uninstaller.Reserve(JoinPath(DirName(output), BaseName(m.source)));
    if (error.empty()) error = RunSigner(options.sign, m.source, signed_uninstaller.temp_path());
    if (!error.empty()) return fail(m.source + ": " + error);
    m.source = signed_uninstaller.temp_path();
    IsRegularFile(m.source, &m.size);
  }

  size_t n = plan.members.size();
  uint64_t total_in = 0;
  for (const PlannedMember& m : plan.members) total_in += m.size;
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // The calling thread compresses too, so `threads` threads compress in all.
  // Large members are compressed by every thread that has nothing else to
  // take, so a few big files do not hold the pack up.
  bool split = threads > 1 && std::any_of(plan.members.begin(), plan.members.end(),
                                          [](const PlannedMember& m) { return m.size >= kSplitAt; });
  unsigned workers = unsigned(split ? threads : std::min<size_t>(threads, n)) - 1;
  if (workers > 0) GrowHeapsInLargeSteps();
  std::atomic<uint64_t> done_bytes{0};

  // The members stream into their places in the file, behind room for the record, which depends
  // on every member and goes in once all are written; the padding follows them.
  AtomicFile out;
  std::string error = out.Open(output);
  const size_t record_bytes = size_t(format::IntegrityRecordBytes(n));
  if (error.empty()) error = out.Write(stub.data(), stub.size());
  if (error.empty()) error = out.Write(std::vector<uint8_t>(record_bytes).data(), record_bytes);
  if (!error.empty()) {
    out.Abort();
    return fail(error);
  }
  const uint64_t lead = stub.size() + record_bytes;
  FileWriter writer(&out);
  // Writes a piece of the member being written; false when it fails, with write_error set when
  // the installer would be too large.
  std::string write_error;
  Flight flight(plan, threads > 1, &done_bytes, [&](const uint8_t* d, size_t s) {
    if (InstallerBytes(stub.size(), n, writer.put() + s) > kInstallerLimit) {
      write_error = output + ": the installer would be over the 2 GiB that it can hold";
      return false;
    }
    return writer.Put(d, s);
  });
  // The threads begin once all are made: a thread is made by mapping its
  // stack, which waits for the faults of those already at work.
  std::mutex start_mu;
  std::condition_variable start_cv;
  bool started = false;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < workers; ++t) {
    try {
      pool.emplace_back([&] {
        {
          std::unique_lock<std::mutex> lock(start_mu);
          start_cv.wait(lock, [&] { return started; });
        }
        flight.Serve(nullptr);
      });
    } catch (const std::system_error&) {
      // The system gives no more threads (a limit on them): those made do the work, the same.
      workers = t;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(start_mu);
    started = true;
    start_cv.notify_all();
  }
  flight.Serve([&] {
    if (options.progress) options.progress(done_bytes.load(), total_in);
  });
  // The threads are joined at the end: what they do once they have served (let go of their
  // memory) goes on beside the flush and the rename.
  flight.AwaitOthers(workers);
  std::vector<uint32_t> sizes, crcs;
  for (size_t k = 0; k < n; ++k) {
    sizes.push_back(flight.stored(k));
    crcs.push_back(flight.crc(k));
  }
  if (write_error.empty() && flight.error().empty()) {
    std::vector<uint8_t> end(PaddingFor(UnpaddedBytes(stub.size(), n, writer.put())), 0);
    std::vector<uint8_t> trailer = EncodeTrailer(uint32_t(lead), sizes);
    end.insert(end.end(), trailer.begin(), trailer.end());
    writer.Put(end.data(), end.size());
  }
  std::string file_error = writer.Finish();
  error = !write_error.empty() ? write_error : !file_error.empty() ? file_error : flight.error();
  if (error.empty()) {
    std::vector<uint8_t> record = EncodeRecord(crcs);
    error = out.WriteAt(stub.size(), record.data(), record.size());
  }
  uint64_t written = out.written();
  if (error.empty() && !options.sign.empty()) {
    // The signer writes the signed copy beside the output; the unsigned one goes.
    AtomicFile signed_out;
    error = out.Close();
    if (error.empty()) error = signed_out.Reserve(output);
    if (error.empty()) error = RunSigner(options.sign, out.temp_path(), signed_out.temp_path());
    if (error.empty()) {
      Inspection check = InspectInstaller(signed_out.temp_path());
      if (!check.ok()) {
        error = check.Damage("the signing command left a damaged installer");
      }
      written = check.file_size;
    }
    if (error.empty()) error = signed_out.Commit();
    if (error.empty()) out.Abort();
  }
  if (error.empty()) {
    if (options.progress) options.progress(total_in, total_in);
    if (options.sign.empty()) error = out.Commit();
  }
  for (std::thread& t : pool) t.join();
  if (error.empty() && summary) {
    *summary = PackSummary{output, n, 0, total_in, written};
    for (uint32_t size : sizes) summary->stored += size;
  }
  if (!error.empty()) {
    out.Abort();
    if (issues) issues->push_back(Issue{false, error});
  }
  return error;
}

std::string PackInstaller(const std::string& stub_path, const std::string& script_path,
                          const std::string& from_dir, const std::string& output_path) {
  PackOptions o;
  o.stub = stub_path;
  o.script = script_path;
  o.from_dir = from_dir;
  o.output = output_path;
  return Pack(o);
}

}  // namespace ravelpod
