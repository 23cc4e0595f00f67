// Packing: the members compressed on a pool of threads and written in member order, behind the
// stub and before the trailer, through a temporary file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <format/installer.h>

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

std::string GiB(uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llu bytes (%.2f GiB)", (unsigned long long)bytes, bytes / 1073741824.0);
  return buf;
}

}  // namespace

std::vector<uint8_t> AssembleInstaller(const std::vector<uint8_t>& stub,
                                       const std::vector<std::vector<uint8_t>>& members) {
  std::vector<uint8_t> out = stub;
  std::vector<uint32_t> sizes;
  for (const auto& m : members) {
    out.insert(out.end(), m.begin(), m.end());
    sizes.push_back(uint32_t(m.size()));
  }
  std::vector<uint8_t> t = EncodeTrailer(uint32_t(stub.size()), sizes);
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

// One member's compression, done by a worker and written in order by the caller.
struct Job {
  std::vector<uint8_t> data;
  std::string error;
  bool done = false;
};

constexpr uint64_t kSplitAt = uint64_t(1) << 20;  // members searched on several threads from this size

// Compresses a large member with `helpers` threads searching its matches.
void CompressMemberSplit(const PlannedMember& m, Job* job, std::atomic<uint64_t>* progress,
                         const std::atomic<bool>* stop, unsigned helpers) {
  int fd = open(m.source.c_str(), O_RDONLY);
  if (fd < 0) {
    job->error = m.source + ": cannot open: " + ErrnoText();
    return;
  }
  bool short_read = false;
  auto read_at = [&](uint64_t offset, uint8_t* buf, size_t size) {
    while (size > 0) {
      if (stop->load(std::memory_order_relaxed)) return false;
      ssize_t got = pread(fd, buf, size, off_t(offset));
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
  job->data.reserve(size_t(m.size / 2 + 64));
  bool ok = szdd::CompressParallel(uint32_t(m.size), read_at, helpers, &job->data,
                                   [&](uint64_t n) { progress->fetch_add(n, std::memory_order_relaxed); });
  struct stat st;
  bool same = fstat(fd, &st) == 0 && uint64_t(st.st_size) == m.size;
  close(fd);
  if (stop->load()) return;
  if (!ok || !same) job->error = m.source + (short_read || !same ? ": changed while it was being packed" : ": read error");
}

void CompressMember(const PlannedMember& m, Job* job, std::atomic<uint64_t>* progress,
                    const std::atomic<bool>* stop, unsigned helpers) {
  if (helpers > 1 && m.size >= kSplitAt) {
    CompressMemberSplit(m, job, progress, stop, helpers - 1);
    return;
  }
  FILE* f = std::fopen(m.source.c_str(), "rb");
  if (!f) {
    job->error = m.source + ": cannot open: " + ErrnoText();
    return;
  }
  szdd::Compressor c{uint32_t(m.size)};
  std::vector<uint8_t> buf(kChunk);
  job->data.reserve(size_t(m.size / 2 + 64));
  uint64_t total = 0;
  size_t got;
  bool fits = true;
  while (!stop->load(std::memory_order_relaxed) && (got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    fits = c.Update(buf.data(), got, &job->data) && fits;
    total += got;
    progress->fetch_add(got, std::memory_order_relaxed);
  }
  bool bad = std::ferror(f);
  std::fclose(f);
  if (stop->load()) return;
  if (bad) {
    job->error = m.source + ": read error";
    return;
  }
  if (!c.Finish(&job->data) || !fits || total != m.size) {
    job->error = m.source + ": changed while it was being packed";
  }
}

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

  size_t n = plan.members.size();
  std::vector<Job> jobs(n);
  uint64_t total_in = 0;
  for (const PlannedMember& m : plan.members) total_in += m.size;
  // Largest first, so the cores stay busy to the end.
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan.members[a].size > plan.members[b].size; });
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // Large members have their matches searched on a few threads of their own
  // (the parse stays on one), so a few big files do not hold the pack up.
  unsigned helpers = threads > 1 ? std::min(4u, threads) : 1;
  threads = unsigned(std::min<size_t>(threads, n));
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> done_bytes{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t k; (k = next.fetch_add(1)) < n && !stop.load();) {
        size_t idx = order[k];
        Job result;
        CompressMember(plan.members[idx], &result, &done_bytes, &stop, helpers);
        std::lock_guard<std::mutex> lock(mu);
        jobs[idx].data = std::move(result.data);
        jobs[idx].error = std::move(result.error);
        jobs[idx].done = true;
        cv.notify_all();
      }
    });
  }

  std::string error;
  AtomicFile out;
  error = out.Open(output);
  if (error.empty()) error = out.Write(stub.data(), stub.size());
  std::vector<uint32_t> sizes;
  for (size_t k = 0; k < n && error.empty(); ++k) {
    std::vector<uint8_t> data;
    {
      std::unique_lock<std::mutex> lock(mu);
      while (!jobs[k].done) {
        cv.wait_for(lock, std::chrono::milliseconds(100));
        if (options.progress) {
          lock.unlock();
          options.progress(done_bytes.load(), total_in);
          lock.lock();
        }
      }
      if (!jobs[k].error.empty()) {
        error = jobs[k].error;
        break;
      }
      data.swap(jobs[k].data);
    }
    if (out.written() + data.size() + format::TrailerBytes(n) > kInstallerLimit) {
      error = output + ": the installer would be over the 2 GiB that it can hold";
      break;
    }
    sizes.push_back(uint32_t(data.size()));
    error = out.Write(data.data(), data.size());
  }
  if (!error.empty()) stop = true;
  for (std::thread& t : pool) t.join();
  if (error.empty()) {
    std::vector<uint8_t> trailer = EncodeTrailer(uint32_t(stub.size()), sizes);
    error = out.Write(trailer.data(), trailer.size());
  }
  uint64_t written = out.written();
  if (error.empty()) {
    if (options.progress) options.progress(total_in, total_in);
    error = out.Commit();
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
