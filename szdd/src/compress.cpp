// The SZDD compressor: an optimal parse over exact longest matches.
//
// Every match costs 17 bits (two bytes and a flag bit) whatever its length, and
// every literal 9 bits, so the output in bytes is the ceiling of the total bits
// over 8, and a shortest-path search over the positions of the input finds the
// smallest output exactly. Because all matches cost the same, only the longest
// match at each position matters: every shorter length is a prefix of it.
//
// The input is seen as preceded by 4096 blanks, the decoder's initial window,
// so matches may copy from those blanks. Of them only the last 18 need to be
// candidates: any earlier one offers the same 18 blanks, from further away.
//
// Nodes are counts of bytes encoded. Node j is reached by a literal from j-1
// or by a match from some p in [j-18, j-3] whose longest match reaches j.
// With exact longest matches, p + maxlen(p) never decreases as p grows, so the
// usable match predecessors of j form a window that slides forwards, and the
// cheapest of them comes from a monotone queue in constant time per node.
//
// The search runs forwards in a stream. Each node keeps its cheapest cost and
// the step that reached it. The optimal path must pass through one of the 18
// most recent nodes, so once the back-chains of those 18 nodes meet,
// everything before the meeting point is decided and written out. When they
// do not meet for a long stretch (long runs, where many equally cheap paths
// exist), the cheapest recent node is taken as decided, which keeps memory
// bounded at the price of at most a few bits.
#include "szdd/szdd.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace szdd {

namespace {

constexpr size_t kHistory = kWindowSize;   // blanks before the data
constexpr size_t kMaxDistance = kWindowSize;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kPad = 32;                // readable slack after the data
constexpr size_t kFeedChunk = 1 << 16;     // input taken per step
constexpr size_t kCommitEvery = 1 << 12;   // positions between decisions
constexpr size_t kMaxPending = 1 << 18;    // undecided positions allowed
constexpr size_t kCompactAt = 1 << 16;     // dead prefix that triggers a shift
constexpr unsigned kHashBits = 14;
constexpr size_t kHashSize = size_t(1) << kHashBits;
constexpr size_t kTreeSlots = 2 * kWindowSize;  // more than the live positions
constexpr size_t kSweepEvery = 1 << 14;    // positions between head sweeps
constexpr uint64_t kLiteralBits = 9;       // a flag bit and a byte
constexpr uint64_t kMatchBits = 17;        // a flag bit and two bytes
constexpr uint64_t kUnset = ~uint64_t(0);

// Positions in the search trees are kept as 16 bits: a live node is at most
// 4096 positions old, its subtrees at most 8192, and the head sweep keeps
// every head younger than 65536 positions, so 16-bit differences are exact.
// An empty link holds a position 8192 before its owner, which reads as
// expired from anywhere it can be reached.
constexpr uint16_t kEmptyAge = 8192;

inline uint32_t Hash3(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Eight bytes as a little-endian number, so the lowest set bit of the xor of
// two loads falls in the first byte where they differ.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Index of the lowest set bit; x is not 0.
inline unsigned LowBit(uint64_t x) {
#if defined(__GNUC__)
  return unsigned(__builtin_ctzll(x));
#else
  unsigned n = 0;
  while (!(x & 1)) {
    x >>= 1;
    ++n;
  }
  return n;
#endif
}

inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace

constexpr size_t kSegment = size_t(1) << 18;  // positions per segment of a parallel search

// The match search: exact longest matches within the window, over a buffer
// that holds at least 4096 bytes before each searched position and padding
// after the data.
//
// The result at a position depends on the input alone: the longest match
// (at most 18 bytes, and not past the end of the data) among the 4096
// positions before it, and of the positions that give it the nearest. The
// trees are not cut at any depth, so nothing is missed. A search that starts
// afresh from the 4096 positions before some point therefore finds from there
// on exactly what one search through the whole input finds, which is what
// lets segments be searched in parallel.
struct Finder {
  std::vector<uint16_t> head;  // hash -> newest position
  std::vector<uint16_t> tree;  // slot of a position -> its two subtrees
  uint64_t next_sweep = 0;

  Finder() : tree(2 * kTreeSlots, 0) {}

  // Forgets every position; `first` is the first one entered next.
  void Reset(uint64_t first) {
    head.assign(kHashSize, uint16_t(first - kEmptyAge));
    next_sweep = first + kSweepEvery;
  }

  // Replaces every expired head by an empty mark, so no head grows older
  // than the 16-bit positions can tell.
  void SweepIfDue(uint64_t i) {
    if (i < next_sweep) return;
    next_sweep = i + kSweepEvery;
    uint16_t pos = uint16_t(i);
    uint16_t empty = uint16_t(i - kEmptyAge);
    for (uint16_t& h : head) {
      if (uint16_t(pos - h) > kMaxDistance) h = empty;
    }
  }

  // c ? a : b, computed without a branch: which way a step of the search
  // goes is a coin toss on most data, too costly to predict.
  static uintptr_t Select(bool c, uintptr_t a, uintptr_t b) {
    uintptr_t m = uintptr_t(0) - uintptr_t(c);
    return b ^ ((a ^ b) & m);
  }

  // Searches the longest match (at most `limit` bytes) at position i, whose
  // bytes start at cur, among the positions of the window, and enters i into
  // the search tree: a binary tree per hash of the first three bytes, ordered
  // by the next 18 bytes, newest at the root, so every subtree is older than
  // its root and the first expired node ends the search. Stores the length
  // (when at least 3) and distance through len and dist when len is given.
  // Reads 18 bytes at cur and at each candidate, which the padding allows.
  template <bool kFull>
  void Step(const uint8_t* cur, uint64_t i, size_t limit, uint8_t* len_out, uint16_t* dist_out) {
    if (kFull) limit = kMaxMatch;
    if (limit < kMinMatch) return;
    Prefetch(&head[Hash3(cur + 4)]);
    uint16_t& root = head[Hash3(cur)];
    uint16_t pos = uint16_t(i);
    uint16_t match = root;
    root = pos;
    uint16_t* nodes = tree.data();
    uint16_t* left = &nodes[(pos & (kTreeSlots - 1)) * 2];  // gets the smaller keys
    uint16_t* right = left + 1;                             // gets the larger keys
    size_t best = 0;
    uint16_t best_dist = 0;
    const uint64_t c0 = Load64(cur), c1 = Load64(cur + 8);
    const uint32_t c2 = uint32_t(cur[16]) | uint32_t(cur[17]) << 8;
    for (;;) {
      uint16_t delta = uint16_t(pos - match);
      if (uint16_t(delta - 1) >= kMaxDistance) {  // expired, or an empty link
        *left = *right = uint16_t(pos - kEmptyAge);
        break;
      }
      uint16_t* pair = &nodes[(match & (kTreeSlots - 1)) * 2];
      const uint8_t* cand = cur - delta;
      // The common prefix over 18 bytes, from the first word that differs.
      uint64_t x0 = Load64(cand) ^ c0, x1 = Load64(cand + 8) ^ c1;
      uint32_t x2 = ((uint32_t(cand[16]) | uint32_t(cand[17]) << 8) ^ c2) | 0x10000u;
      size_t n0 = LowBit(x0 | 0x8000000000000000ull) >> 3;
      size_t n1 = 8 + (LowBit(x1 | 0x8000000000000000ull) >> 3);
      size_t n2 = 16 + (LowBit(x2) >> 3);
      size_t len = x0 ? n0 : (x1 ? n1 : n2);
      if (!kFull) len = len < limit ? len : limit;
      bool better = len > best;
      best = better ? len : best;
      best_dist = better ? delta : best_dist;
      if (len == limit) {  // same key: i takes the node's place
        *left = pair[0];
        *right = pair[1];
        break;
      }
      bool smaller = cand[len] < cur[len];
      uintptr_t side = Select(smaller, uintptr_t(left), uintptr_t(right));
      *reinterpret_cast<uint16_t*>(side) = match;
      uint16_t* next = pair + (smaller ? 1 : 0);
      left = reinterpret_cast<uint16_t*>(Select(smaller, uintptr_t(next), uintptr_t(left)));
      right = reinterpret_cast<uint16_t*>(Select(smaller, uintptr_t(right), uintptr_t(next)));
      match = *next;
    }
    if (len_out && best >= kMinMatch) {
      *len_out = uint8_t(best);
      *dist_out = best_dist;
    }
  }
};

struct Compressor::Impl {
  uint32_t declared;
  uint64_t received = 0;  // data bytes taken in
  bool header_written = false;
  bool overflow = false;

  // Stream indices: kHistory blanks come first, data byte k is index
  // kHistory + k. The arrays below hold indices from `base` on.
  uint64_t base = 0;
  uint64_t avail = kHistory;    // end of the bytes held
  std::vector<uint8_t> bytes;   // plus kPad slack
  std::vector<uint8_t> mlen;    // longest match at the position (0: none)
  std::vector<uint16_t> mdist;  // its distance
  // Per node: the cheapest cost in bits times 32, plus the length of the last
  // step on that path (1: literal). The smallest label is the cheapest path,
  // and among equals the one whose last step is shortest: ties go to the later
  // predecessor, which makes the back-chains meet sooner.
  std::vector<uint64_t> label;

  Finder finder;
  uint64_t inserted = kHistory - kMaxMatch;  // next position to enter the trees
  bool external = false;  // matches come from outside (a parallel search)

  uint64_t search = kHistory;     // next position to search; nodes up to it are final
  uint64_t committed = kHistory;  // node up to which output is decided
  uint64_t floor = kHistory;      // no path starts before this node
  uint64_t since_commit = 0;

  // Monotone queue of match predecessors for the next node: positions in
  // increasing order with strictly increasing costs.
  struct Offer {
    uint64_t from;
    uint64_t cost;
    uint64_t reach;  // from + its longest match
  };
  Offer queue[32];
  unsigned q_head = 0, q_tail = 0;

  // Pending flag group.
  uint8_t group[2 * 8];
  size_t group_len = 0;
  unsigned group_flags = 0;
  unsigned group_items = 0;
  std::vector<uint8_t>* out = nullptr;
  std::vector<uint8_t> trace;  // scratch for path reconstruction

  explicit Impl(uint32_t length) : declared(length) {
    finder.Reset(kHistory - kMaxMatch);
    finder.next_sweep = kHistory + kSweepEvery;
    bytes.assign(kHistory + kPad, ' ');
    std::memset(bytes.data() + kHistory, 0, kPad);
    size_t nodes = kHistory + kMaxMatch + 1;
    mlen.assign(nodes, 0);
    mdist.assign(nodes, 0);
    label.assign(nodes, kUnset);
    label[kHistory] = 0;
  }

  size_t At(uint64_t index) const { return size_t(index - base); }
  static uint64_t Cost(uint64_t l) { return l >> 5; }
  static size_t Step(uint64_t l) { return size_t(l & 31); }
  size_t StepTo(uint64_t node) const { return Step(label[At(node)]); }

  void WriteHeader() {
    if (header_written) return;
    header_written = true;
    out->insert(out->end(), kSignature, kSignature + 8);
    out->push_back(0x41);
    out->push_back(0);
    for (int k = 0; k < 4; ++k) out->push_back(uint8_t(declared >> (8 * k)));
  }

  void Append(const uint8_t* data, size_t size) {
    size_t old = size_t(avail - base);
    bytes.resize(old + size + kPad);
    std::memcpy(bytes.data() + old, data, size);
    std::memset(bytes.data() + old + size, 0, kPad);
    avail += size;
    size_t nodes = size_t(avail - base) + kMaxMatch + 1;
    if (mlen.size() < nodes) {
      mlen.resize(nodes, 0);
      mdist.resize(nodes, 0);
      label.resize(nodes, kUnset);
    }
  }

  template <bool kFull>
  void TreeStep(uint64_t i, bool record) {
    size_t at = At(i);
    if (record) mlen[at] = 0;
    finder.Step<kFull>(&bytes[at], i, size_t(std::min<uint64_t>(kMaxMatch, avail - i)),
                       record ? &mlen[at] : nullptr, &mdist[at]);
  }

  // Takes in bytes whose matches were searched elsewhere.
  void AppendSearched(const uint8_t* data, const uint8_t* lens, const uint16_t* dists, size_t size) {
    Append(data, size);
    size_t at = At(avail - size);
    std::memcpy(&mlen[at], lens, size);
    std::memcpy(&mdist[at], dists, size * sizeof(uint16_t));
  }

  // Computes the label of node j from the final labels before it.
  void Settle(uint64_t j) {
    // Locals, so the stores below need not be assumed to change them.
    uint64_t* lab = &label[At(j)];
    unsigned head = q_head, tail = q_tail;
    if (j >= floor + kMinMatch) {
      size_t len = mlen[At(j - kMinMatch)];
      if (len >= kMinMatch) {
        uint64_t c = Cost(lab[-int(kMinMatch)]);
        while (tail != head && queue[(tail - 1) & 31].cost >= c) --tail;
        queue[tail++ & 31] = Offer{j - kMinMatch, c, j - kMinMatch + len};
      }
    }
    while (tail != head && queue[head & 31].reach < j) ++head;
    uint64_t best = ((Cost(lab[-1]) + kLiteralBits) << 5) | 1;
    if (tail != head) {
      const Offer& o = queue[head & 31];
      best = std::min(best, ((o.cost + kMatchBits) << 5) | (j - o.from));
    }
    q_head = head;
    q_tail = tail;
    *lab = best;
  }

  void Emit(uint64_t from, size_t len) {
    size_t at = At(from);
    if (len == 1) {
      group_flags |= 1u << group_items;
      group[group_len++] = bytes[at];
    } else {
      // The window position of the source: data byte s sits at (s + 4080)
      // mod 4096, and the blanks before the data at the positions below.
      uint64_t src = from - mdist[at];
      size_t pos = size_t((src + kWindowSize - 16) & kWindowMask);
      group[group_len++] = uint8_t(pos & 0xFF);
      group[group_len++] = uint8_t(((pos >> 4) & 0xF0) | (len - kMinMatch));
    }
    if (++group_items == 8) FlushGroup();
  }

  void FlushGroup() {
    if (group_items == 0) return;
    out->push_back(uint8_t(group_flags));
    out->insert(out->end(), group, group + group_len);
    group_len = 0;
    group_flags = 0;
    group_items = 0;
  }

  // Writes the steps of the chosen path from `committed` up to node `to`.
  void CommitTo(uint64_t to) {
    trace.clear();
    for (uint64_t n = to; n > committed; n -= StepTo(n)) trace.push_back(uint8_t(StepTo(n)));
    uint64_t at = committed;
    for (size_t k = trace.size(); k-- > 0;) {
      Emit(at, trace[k]);
      at += trace[k];
    }
    committed = to;
  }

  // Decides what can be decided: every node up to `search` is final.
  void TryCommit() {
    uint64_t lo = std::max<uint64_t>(committed, search - (kMaxMatch - 1));
    uint64_t heads[kMaxMatch] = {};
    size_t count = 0;
    for (uint64_t n = lo; n <= search; ++n) heads[count++] = n;
    // Step back the latest chain head until all heads coincide.
    for (;;) {
      size_t top = 0;
      bool same = true;
      for (size_t k = 1; k < count; ++k) {
        if (heads[k] != heads[0]) same = false;
        if (heads[k] > heads[top]) top = k;
      }
      if (same) break;
      heads[top] -= StepTo(heads[top]);
    }
    if (heads[0] > committed) CommitTo(heads[0]);
    if (search - committed > kMaxPending) ForceCommit(lo);
  }

  // Takes the cheapest recent node as decided (the latest among equals) and
  // searches on from it alone.
  void ForceCommit(uint64_t lo) {
    uint64_t best = lo;
    for (uint64_t n = lo; n <= search; ++n) {
      if (Cost(label[At(n)]) <= Cost(label[At(best)])) best = n;
    }
    CommitTo(best);
    floor = best;
    q_head = q_tail = 0;
    for (uint64_t j = best + 1; j <= search; ++j) Settle(j);
  }

  void Compact() {
    uint64_t keep = std::min<uint64_t>(committed, search - kHistory);
    keep = std::min<uint64_t>(keep, search - kMaxMatch);  // the queue's reach
    if (keep < base + kCompactAt) return;
    size_t shift = size_t(keep - base);
    size_t held = size_t(avail - base);
    std::memmove(bytes.data(), bytes.data() + shift, held + kPad - shift);
    bytes.resize(held + kPad - shift);
    size_t nodes = mlen.size();
    std::memmove(mlen.data(), mlen.data() + shift, nodes - shift);
    std::memmove(mdist.data(), mdist.data() + shift, (nodes - shift) * sizeof(uint16_t));
    std::memmove(label.data(), label.data() + shift, (nodes - shift) * sizeof(uint64_t));
    mlen.resize(nodes - shift);
    mdist.resize(nodes - shift);
    label.resize(nodes - shift);
    base = keep;
  }

  // Searches every position that has its full lookahead, or every remaining
  // position when `final`, and settles the node after it. With external
  // matches, only settles.
  void Run(bool final) {
    while (search < avail && (final || external || search + kMaxMatch <= avail)) {
      if (!external) {
        while (inserted < search) TreeStep<false>(inserted++, false);
        finder.SweepIfDue(search);
        if (search + kMaxMatch <= avail) {
          TreeStep<true>(search, true);
        } else {
          TreeStep<false>(search, true);
        }
        inserted = search + 1;
      }
      ++search;
      Settle(search);
      if (++since_commit >= kCommitEvery) {
        since_commit = 0;
        TryCommit();
      }
    }
  }

  void Take(const uint8_t* data, size_t size) {
    while (size > 0) {
      size_t piece = std::min(size, kFeedChunk);
      Append(data, piece);
      data += piece;
      size -= piece;
      Run(false);
      Compact();
    }
  }

  void End() {
    Run(true);
    if (avail > committed) CommitTo(avail);
    FlushGroup();
  }
};

Compressor::Compressor(uint32_t expanded_length) : impl_(new Impl(expanded_length)) {}
Compressor::~Compressor() = default;

bool Compressor::Update(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  Impl& s = *impl_;
  s.out = out;
  s.WriteHeader();
  uint64_t room = s.declared - s.received;
  if (size > room) {
    s.overflow = true;
    size = size_t(room);
  }
  s.received += size;
  s.Take(data, size);
  s.out = nullptr;
  return !s.overflow;
}

bool Compressor::Finish(std::vector<uint8_t>* out) {
  Impl& s = *impl_;
  s.out = out;
  s.WriteHeader();
  s.End();
  s.out = nullptr;
  return !s.overflow && s.received == s.declared;
}

std::vector<uint8_t> Compress(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size_t(std::min<uint64_t>(MaxCompressedSize(size), uint64_t(size) / 2 + 64)));
  Compressor c{uint32_t(size)};
  c.Update(data, size, &out);
  c.Finish(&out);
  return out;
}

StreamResult CompressStream(uint32_t length, const ReadFn& read, const WriteFn& write) {
  Compressor c(length);
  std::vector<uint8_t> in(1 << 16);
  std::vector<uint8_t> out;
  uint64_t total = 0;
  bool too_long = false;
  for (;;) {
    long long got = read(in.data(), in.size());
    if (got < 0) return StreamResult::ReadError;
    if (got == 0) break;
    total += uint64_t(got);
    out.clear();
    if (!c.Update(in.data(), size_t(got), &out)) too_long = true;
    if (!out.empty() && !write(out.data(), out.size())) return StreamResult::WriteError;
  }
  out.clear();
  bool exact = c.Finish(&out);
  if (!out.empty() && !write(out.data(), out.size())) return StreamResult::WriteError;
  return (exact && !too_long && total == length) ? StreamResult::Ok : StreamResult::LengthMismatch;
}

namespace {

// The matches of one segment, searched on a worker.
struct Segment {
  std::vector<uint8_t> data;  // the segment's own bytes
  std::vector<uint8_t> lens;
  std::vector<uint16_t> dists;
  bool ready = false;
  bool failed = false;
};

// Searches segment k of an input of `size` bytes, starting afresh from the
// 4096 positions before it: the matches are those of one search through the
// whole input.
bool SearchSegment(uint64_t k, uint64_t size, const ReadAtFn& read_at, Segment* seg) {
  uint64_t d0 = k * kSegment, d1 = std::min<uint64_t>(d0 + kSegment, size);
  uint64_t ahead = std::min<uint64_t>(d1 + kMaxMatch, size);
  size_t n = size_t(d1 - d0);
  // buf[0] is stream index d0: the 4096 bytes before the segment, then the
  // segment and its lookahead.
  std::vector<uint8_t> buf(kHistory + size_t(ahead - d0) + kPad, 0);
  if (k == 0) {
    std::memset(buf.data(), ' ', kHistory);
  } else if (!read_at(d0 - kHistory, buf.data(), kHistory)) {
    return false;
  }
  if (ahead > d0 && !read_at(d0, buf.data() + kHistory, size_t(ahead - d0))) return false;
  uint64_t end = kHistory + size;  // stream index of the end of the input
  uint64_t first = k == 0 ? kHistory - kMaxMatch : d0;
  Finder f;
  f.Reset(first);
  if (k == 0) f.next_sweep = kHistory + kSweepEvery;
  for (uint64_t p = first; p < kHistory + d0; ++p) {
    f.Step<false>(&buf[size_t(p - d0)], p, size_t(std::min<uint64_t>(kMaxMatch, end - p)), nullptr, nullptr);
  }
  seg->data.assign(buf.begin() + long(kHistory), buf.begin() + long(kHistory + n));
  seg->lens.assign(n, 0);
  seg->dists.assign(n, 0);
  for (size_t j = 0; j < n; ++j) {
    uint64_t i = kHistory + d0 + j;
    f.SweepIfDue(i);
    const uint8_t* cur = &buf[kHistory + j];
    if (i + kMaxMatch <= end) {
      f.Step<true>(cur, i, kMaxMatch, &seg->lens[j], &seg->dists[j]);
    } else {
      f.Step<false>(cur, i, size_t(end - i), &seg->lens[j], &seg->dists[j]);
    }
  }
  return true;
}

}  // namespace

bool CompressParallel(uint32_t length, const ReadAtFn& read_at, unsigned threads, std::vector<uint8_t>* out,
                      const std::function<void(uint64_t)>& on_progress) {
  uint64_t count = (uint64_t(length) + kSegment - 1) / kSegment;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<uint64_t>(threads, count));
  Compressor::Impl dp(length);
  dp.out = out;
  dp.external = true;
  dp.WriteHeader();
  // Workers search segments ahead of the one being settled, at most `window`
  // of them, which bounds the memory.
  const uint64_t window = 2 * uint64_t(std::max(threads, 1u));
  std::vector<Segment> segs(static_cast<size_t>(window));
  std::mutex mu;
  std::condition_variable cv;
  uint64_t next = 0, consumed = 0;
  bool failed = false;
  auto worker = [&] {
    for (;;) {
      uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return failed || next >= count || next < consumed + window; });
        if (failed || next >= count) return;
        k = next++;
      }
      Segment seg;
      bool ok = SearchSegment(k, length, read_at, &seg);
      if (ok && on_progress) on_progress(seg.data.size());
      std::lock_guard<std::mutex> lock(mu);
      if (!ok) failed = true;
      seg.ready = true;
      segs[size_t(k % window)] = std::move(seg);
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  if (count > 0) {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  }
  for (uint64_t k = 0; k < count; ++k) {
    Segment seg;
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return failed || segs[size_t(k % window)].ready; });
      if (failed) break;
      seg = std::move(segs[size_t(k % window)]);
      segs[size_t(k % window)] = Segment();
    }
    for (size_t at = 0; at < seg.data.size(); at += kFeedChunk) {
      size_t piece = std::min(kFeedChunk, seg.data.size() - at);
      dp.AppendSearched(&seg.data[at], &seg.lens[at], &seg.dists[at], piece);
      dp.Run(false);
      dp.Compact();
    }
    std::lock_guard<std::mutex> lock(mu);
    consumed = k + 1;
    cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    if (consumed < count) failed = true;
    cv.notify_all();
  }
  for (std::thread& t : pool) t.join();
  if (failed) return false;
  dp.End();
  return true;
}

}  // namespace szdd
