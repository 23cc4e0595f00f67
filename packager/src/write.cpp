// Packing: the members compressed on a pool of threads and written in member order, behind the
// stub and before the trailer, through a temporary file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <format/installer.h>
#include <format/integrity.h>

#include "files.h"
#include "names.h"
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

// What goes between the stub's image and member 0: the padding that makes the whole file a
// multiple of 8 bytes long, so that a signer appends its table right after the trailer, then
// the integrity record of the members' CRCs.
std::vector<uint8_t> EncodeLead(uint64_t stub_size, const std::vector<uint32_t>& sizes,
                                const std::vector<uint32_t>& crcs) {
  uint64_t n = sizes.size();
  uint64_t length = stub_size + format::IntegrityRecordBytes(n) + format::TrailerBytes(n);
  for (uint32_t s : sizes) length += s;
  size_t padding = size_t((8 - length % 8) % 8);
  std::vector<uint8_t> lead(padding + size_t(format::IntegrityRecordBytes(n)), 0);
  uint8_t* p = lead.data() + padding;
  for (uint32_t crc : crcs) {
    format::WriteLe32(p, crc);
    p += format::kCrcFieldBytes;
  }
  format::WriteLe32(p + format::kIntegrityLengthAt, uint32_t(format::IntegrityRecordBytes(n)));
  std::copy(format::kIntegrityMagic, format::kIntegrityMagic + format::kIntegrityMagicBytes,
            p + format::kIntegrityMagicAt);
  return lead;
}

constexpr uint64_t kMostPadding = 7;

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  format::Crc32Wide sum;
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
  if (layout == Layout::WithIntegrity) {
    std::vector<uint8_t> lead = EncodeLead(stub.size(), sizes, crcs);
    out.insert(out.end(), lead.begin(), lead.end());
  }
  uint32_t payload_start = uint32_t(out.size());
  for (const auto& m : members) out.insert(out.end(), m.begin(), m.end());
  std::vector<uint8_t> t = EncodeTrailer(payload_start, sizes);
  out.insert(out.end(), t.begin(), t.end());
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
// past it no worker starts a member, and a worker whose member is not the
// one being written waits with its next piece.
constexpr size_t kHeldBudget = size_t(16) << 20;

// Where a member's compressed bytes go, in order; false stops its compression.
using Sink = std::function<bool(const uint8_t* data, size_t size)>;

using Job = std::shared_ptr<szdd::ParallelCompressor>;
// Offers the compression of a large member to the threads that have nothing
// else to do, and takes it back (a null job) when it is done. Null when the
// pack runs on one thread.
using Lend = std::function<void(const Job& job)>;

// Compresses a large member on this thread and on any that help it.
// Returns an error text or "".
std::string CompressMemberSplit(const PlannedMember& m, const Sink& sink, std::atomic<uint64_t>* progress,
                                const std::atomic<bool>* stop, const Lend& lend) {
  int fd = open(m.source.c_str(), O_RDONLY);
  if (fd < 0) return m.source + ": cannot open: " + ErrnoText();
  bool short_read = false;
  auto read_at = [&](uint64_t offset, uint8_t* buf, size_t size) {
    while (size > 0) {
      if (stop->load(std::memory_order_relaxed)) return false;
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
  };
  Job job = std::make_shared<szdd::ParallelCompressor>(
      uint32_t(m.size), read_at, [progress](uint64_t n) { progress->fetch_add(n, std::memory_order_relaxed); });
  lend(job);
  bool ok = job->Run(sink);
  lend(nullptr);
  struct stat st;
  bool same = fstat(fd, &st) == 0 && uint64_t(st.st_size) == m.skip + m.size;
  close(fd);
  if (stop->load()) return "";
  if (!ok || !same) return m.source + (short_read || !same ? ": changed while it was being packed" : ": read error");
  return "";
}

std::string CompressMember(const PlannedMember& m, const Sink& sink, std::atomic<uint64_t>* progress,
                           const std::atomic<bool>* stop, const Lend& lend) {
  if (lend && m.size >= kSplitAt) return CompressMemberSplit(m, sink, progress, stop, lend);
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

// The members in flight between the threads that compress them and the one
// that writes them in member order. The member at the head goes to the file
// as its bytes come; the others' bytes wait here within the budget above.
// The writing thread compresses the head itself when no worker has taken it,
// so the head never waits on workers that wait for it. Threads left without
// a member help the large members' compressions that are lent here.
class Flight {
 public:
  explicit Flight(const Plan& plan) : jobs_(plan.members.size()), order_(jobs_.size()) {
    for (size_t k = 0; k < order_.size(); ++k) order_[k] = k;
    // Largest first, so the cores stay busy to the end.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return plan.members[a].size > plan.members[b].size; });
  }

  // A worker's next member (*k), or once none is left, a lent compression
  // to help (*job, k untouched): false when neither is left or the pack
  // stops. Waits while the bytes held are over the budget, and while
  // members that may yet be lent are being compressed.
  bool Take(size_t* k, Job* job) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      while (next_ < order_.size() && jobs_[order_[next_]].taken) ++next_;
      if (stop_) return false;
      if (next_ < order_.size()) {
        if (held_ < kHeldBudget) break;
      } else {
        *job = OpenLent();
        if (*job) return true;
        if (busy_ == 0) return false;
      }
      cv_.wait(lock);
    }
    *k = order_[next_];
    jobs_[*k].taken = true;
    ++busy_;
    return true;
  }

  // Ends the help of a job that Take gave.
  void Helped(const Job& job) {
    std::lock_guard<std::mutex> lock(mu_);
    Unhelp(job);
  }

  // The lent compression of member k, or none.
  void Lend(size_t k, Job job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_[k].lent = std::move(job);
    cv_.notify_all();
  }

  // Bytes of member k from its worker; false when the pack stops.
  bool Deliver(size_t k, const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mu_);
    Member& j = jobs_[k];
    j.pieces.emplace_back(data, data + size);
    held_ += size;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stop_ || k == head_ || held_ < kHeldBudget; });
    return !stop_;
  }

  void Finish(size_t k, std::string error) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_[k].error = std::move(error);
    jobs_[k].done = true;
    --busy_;
    cv_.notify_all();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  const std::atomic<bool>* stop_flag() const { return &stop_; }

  // Makes k the head. True when no worker has taken it: the caller then
  // compresses it.
  bool Head(size_t k) {
    std::lock_guard<std::mutex> lock(mu_);
    head_ = k;
    cv_.notify_all();
    if (jobs_[k].taken) return false;
    jobs_[k].taken = true;
    ++busy_;
    return true;
  }

  // Moves the head's pieces so far into *pieces, waiting (and calling
  // `waiting` now and then) until there are some or the member is done;
  // true when it is done, with *error its error. While it waits it helps
  // lent compressions a segment at a time, so that the head's pieces are
  // taken as they come.
  bool Drain(std::vector<std::vector<uint8_t>>* pieces, std::string* error, const std::function<void()>& waiting) {
    std::unique_lock<std::mutex> lock(mu_);
    Member& j = jobs_[head_];
    while (j.pieces.empty() && !j.done) {
      if (Job job = OpenLent()) {
        lock.unlock();
        bool helped = job->Help(false);
        lock.lock();
        Unhelp(job);
        if (helped) continue;
      }
      cv_.wait_for(lock, std::chrono::milliseconds(100));
      if (waiting) {
        lock.unlock();
        waiting();
        lock.lock();
      }
    }
    for (const std::vector<uint8_t>& p : j.pieces) held_ -= p.size();
    pieces->clear();
    pieces->swap(j.pieces);
    cv_.notify_all();
    *error = j.error;
    return j.done;
  }

 private:
  struct Member {
    std::vector<std::vector<uint8_t>> pieces;
    std::string error;
    Job lent;
    unsigned helping = 0;  // threads helping it
    bool taken = false;
    bool done = false;
  };

  // The lent compression with the most segments left to take for each
  // thread on it, counted as helping until Helped; none when no segment is
  // left. So the threads spread over the members by the work left in each.
  Job OpenLent() {
    Member* best = nullptr;
    double most = 0;
    for (Member& m : jobs_) {
      double left = m.lent ? double(m.lent->Left()) / (m.helping + 1) : 0;
      if (left > most) {
        best = &m;
        most = left;
      }
    }
    if (!best) return nullptr;
    ++best->helping;
    return best->lent;
  }

  // Ends the help that OpenLent counted; called with the lock held.
  void Unhelp(const Job& job) {
    for (Member& m : jobs_) {
      if (m.lent == job) --m.helping;
    }
  }

  std::vector<Member> jobs_;
  std::vector<size_t> order_;
  size_t next_ = 0;
  size_t head_ = 0;
  size_t held_ = 0;
  size_t busy_ = 0;  // members taken and not finished
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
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
  if (plan.ok()) {
    uint64_t total = stub.size() + format::TrailerBytes(plan.members.size());
    for (const PlannedMember& m : plan.members) total += m.size + szdd::kHeaderSize;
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
    if (options.sign.empty() || m.role != "uninstaller") continue;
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
  // The writing thread compresses too, so `threads` threads compress in all.
  // Large members are compressed on every thread that is left without a
  // member, so a few big files do not hold the pack up.
  bool split = threads > 1 && std::any_of(plan.members.begin(), plan.members.end(),
                                          [](const PlannedMember& m) { return m.size >= kSplitAt; });
  unsigned workers = unsigned(split ? threads : std::min<size_t>(threads, n)) - 1;
  std::atomic<uint64_t> done_bytes{0};
  Flight flight(plan);
  // Each member's CRC, taken by the thread that compresses it as its pieces come.
  std::vector<format::Crc32Wide> member_crcs(n);
  auto lender = [&](size_t k) -> Lend {
    if (!split) return nullptr;
    return [&flight, k](const Job& job) { flight.Lend(k, job); };
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < workers; ++t) {
    pool.emplace_back([&] {
      size_t k;
      for (Job job; flight.Take(&k, &job); job = nullptr) {
        if (job) {
          job->Help(true);
          flight.Helped(job);
          continue;
        }
        std::string e = CompressMember(
            plan.members[k],
            [&](const uint8_t* d, size_t s) {
              member_crcs[k].Update(d, uint32_t(s));
              return flight.Deliver(k, d, s);
            },
            &done_bytes,
            flight.stop_flag(), lender(k));
        flight.Finish(k, std::move(e));
      }
    });
  }

  // The members stream into the file behind room for the most padding and the record, which
  // depend on every member; once all are written the members move back by the padding not
  // needed, and the record goes in front of them.
  AtomicFile out;
  std::string error = out.Open(output);
  const uint64_t lead_room = kMostPadding + format::IntegrityRecordBytes(n);
  if (error.empty()) error = out.Write(stub.data(), stub.size());
  if (error.empty()) error = out.Write(std::vector<uint8_t>(size_t(lead_room)).data(), size_t(lead_room));
  std::vector<uint32_t> sizes, crcs;
  auto report = [&] {
    if (options.progress) options.progress(done_bytes.load(), total_in);
  };
  // Writes a piece of the current member; false (with `error` set) when it fails.
  uint64_t member_bytes = 0;
  auto write = [&](const uint8_t* d, size_t s) {
    if (out.written() + s + format::TrailerBytes(n) > kInstallerLimit) {
      error = output + ": the installer would be over the 2 GiB that it can hold";
      return false;
    }
    member_bytes += s;
    error = out.Write(d, s);
    report();
    return error.empty();
  };
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t k = 0; k < n && error.empty(); ++k) {
    member_bytes = 0;
    if (flight.Head(k)) {
      auto sink = [&](const uint8_t* d, size_t s) {
        member_crcs[k].Update(d, uint32_t(s));
        return write(d, s);
      };
      std::string e = CompressMember(plan.members[k], sink, &done_bytes, flight.stop_flag(), lender(k));
      flight.Finish(k, "");
      if (error.empty()) error = e;
      report();
    } else {
      for (bool done = false; !done && error.empty();) {
        std::string e;
        done = flight.Drain(&pieces, &e, report);
        for (size_t p = 0; p < pieces.size() && error.empty(); ++p) write(pieces[p].data(), pieces[p].size());
        if (done && error.empty()) error = e;
      }
    }
    sizes.push_back(uint32_t(member_bytes));
    crcs.push_back(member_crcs[k].Value());
  }
  if (!error.empty()) flight.Stop();
  for (std::thread& t : pool) t.join();
  std::vector<uint8_t> lead = EncodeLead(stub.size(), sizes, crcs);
  if (error.empty() && lead.size() < lead_room) {
    error = out.MoveBack(stub.size() + lead_room, lead_room - lead.size());
  }
  if (error.empty()) error = out.WriteAt(stub.size(), lead.data(), lead.size());
  if (error.empty()) {
    std::vector<uint8_t> trailer = EncodeTrailer(uint32_t(stub.size() + lead.size()), sizes);
    error = out.Write(trailer.data(), trailer.size());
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
        error = "the signing command left a damaged installer";
        for (const std::string& p : check.problems) error += "\n  " + p;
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
