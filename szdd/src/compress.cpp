// The SZDD compressor: an optimal parse over exact longest matches.
//
// Every match costs 17 bits (two bytes and a flag bit) whatever its length, and
// every literal 9 bits, so the output in bytes is the ceiling of the total bits
// over 8, and a shortest-path search over the positions of the input finds the
// smallest output exactly. Because all matches cost the same, only the longest
// match at each position matters: every shorter length is a prefix of it.
//
// The input is seen as preceded by 4096 blanks, the decoder's initial window,
// so matches may copy from those blanks.
//
// The work has two stages.
//
// The match search takes the input in segments of 32 KiB, each on its own with
// the 4096 bytes before it, so segments can be searched on several threads and
// the result does not depend on how many there are. Within a segment it runs
// backwards: if position i matches j for n bytes, then i+1 matches j+1 for
// n-1, so the longest match at i is at most one longer than the one at i+1,
// and when the byte before the source of i+1's match equals the byte at i,
// that bound is reached and i needs no search at all; one comparison of
// eight bytes tells how many positions in a row are settled so. Only the
// other positions walk the chains of earlier positions that share their first
// four (or three) bytes, and stop as soon as they reach the bound. A position
// that starts with four equal bytes goes instead over a list of the earlier
// runs of that byte (the chains hold every position of a run), each run once.
//
// The parse runs forwards over the nodes (counts of bytes encoded). Each node
// offers a literal to the next node and a match to the nodes 3 to its longest
// match ahead; the offers wait in lanes of 16-bit labels relative to a
// recent node's cost: (cost difference << 5) | length of the step. The
// smallest label is the cheapest path, and among equals the one whose last
// step is shortest; each node keeps the label it was settled with, which
// tells both its last step and its cost over the node before. The optimal
// path must pass through one of the 18 most recent nodes, so once the
// back-chains of those 18 nodes meet, everything before the meeting point is
// decided and written out. When they do not meet for 256 Ki nodes (rare:
// the period-doubling sequence is one such input), the cheapest recent node is
// taken as decided, which keeps memory bounded at the price of at most 153
// bits: the optimal path passes one of the 18 recent nodes, and from the
// chosen one at most 17 literals rejoin it.
//
// On several threads, each segment is also parsed on its own, as if the
// member began there, and that parse's path is traced and its items written
// between its first decided nodes and its last. The member's parse then
// settles a segment's nodes only until the two agree on the costs of 17
// nodes in a row (from there on every label is the same), and takes the
// segment's items from the first of those decided nodes that lies past that
// point. Its own decisions wait for those of the segments, except where a
// decision would be forced, so the bytes are those of one thread.
#include "szdd/szdd.h"
#include "szdd/segments.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__GNUC__)
#define SZDD_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SZDD_ALWAYS_INLINE inline
#endif

#if defined(__SSE2__) && !defined(SZDD_PORTABLE)
#include <emmintrin.h>
#define SZDD_SSE2 1
#endif

// The parse's wider settling, chosen at run time where the processor has it.
#if defined(SZDD_SSE2) && !defined(SZDD_NO_AVX2) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define SZDD_AVX2 1
#endif

namespace szdd {

namespace {

constexpr size_t kHistory = kWindowSize;  // blanks before the data
constexpr uint8_t kBlank = format::kSzddWindowFill;
constexpr size_t kWindowStart = format::kSzddWindowStart;
constexpr size_t kMaxDistance = kWindowSize;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kPad = 32;                 // readable slack after the data
constexpr size_t kSegment = size_t(1) << 15;  // positions per search segment
constexpr size_t kCommitEvery = 1 << 12;    // nodes between decisions
constexpr size_t kMaxPending = 1 << 18;     // undecided nodes allowed
constexpr size_t kTraceSplit = 256;         // paths traced as two chains from this length
// Eight times the window's positions, so that a chain seldom holds one of
// another key (the byte checks pass over those), and small enough that both
// tables of chain heads (64 KiB each) stay in the second-level cache; on PE
// files this is a few per cent faster than half the size, whose chains hold
// more strangers, and no slower than twice it.
constexpr unsigned kHashBits = 15;
// Chains keep positions in 16 bits: every position of a search is below
// 4096 + kSegment, and an empty head, 8192 before the first candidate,
// reads as one above them all, which is as far as any position for the
// distance checks, whose differences wrap.
static_assert(kHistory + kSegment + 2 * kMaxDistance < (size_t(1) << 16), "16-bit chain heads");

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

// The number of zero bits above the highest set bit; x is not 0.
inline unsigned HighZeros(uint64_t x) {
#if defined(__GNUC__)
  return unsigned(__builtin_clzll(x));
#else
  unsigned n = 0;
  while (!(x >> 63)) {
    x <<= 1;
    ++n;
  }
  return n;
#endif
}

// The number of equal leading bytes of a and b, at most 18; reads 18 bytes
// at each.
inline size_t CommonPrefix(const uint8_t* a, const uint8_t* b) {
  uint64_t x = Load64(a) ^ Load64(b);
  if (x) return LowBit(x) >> 3;
  x = Load64(a + 8) ^ Load64(b + 8);
  if (x) return 8 + (LowBit(x) >> 3);
  uint32_t y = ((uint32_t(a[16]) | uint32_t(a[17]) << 8) ^ (uint32_t(b[16]) | uint32_t(b[17]) << 8)) | 0x10000u;
  return 16 + (LowBit(y) >> 3);
}

// The number of set bits of the byte x: each nibble's count read from a
// 64-bit table of 16 counts, with no call where the processor has no such
// instruction.
inline unsigned PopCount8(unsigned x) {
  constexpr uint64_t kNibbleBits = 0x4332322132212110ull;
  return unsigned((kNibbleBits >> (4 * (x & 15))) & 15) + unsigned((kNibbleBits >> (4 * (x >> 4 & 15))) & 15);
}

// Four bytes as they lie in memory, for comparing them at once.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The bits of Load32 that hold its first three bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t kFirstThree = 0xFFFFFF00u;
#else
constexpr uint32_t kFirstThree = 0x00FFFFFFu;
#endif

// A hash of the first three bytes at p; reads four. Any function of the
// three bytes gives the same matches, since every candidate is compared.
inline uint32_t Hash3(const uint8_t* p) {
  uint32_t v = Load32(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return ((v >> 8) * 2654435761u) >> (32 - kHashBits);
#else
  // (v << 8) times the factor, the shift folded into the factor: either way
  // the fourth byte's bits leave the product.
  return (v * (2654435761u << 8)) >> (32 - kHashBits);
#endif
}

// A hash of the first four bytes at p.
inline uint32_t Hash4(const uint8_t* p) { return (Load32(p) * 2246822519u) >> (32 - kHashBits); }

// Positions below a match that a step of the search may carry at once.
constexpr size_t kCarryStep = 8;

// Writes the matches of the kCarryStep positions before the one whose match
// is `len` (3 or more) at `dist`, as if each carried it: one byte longer per
// position back, up to 18. len[k] and dist[k] are those of the position
// kCarryStep - k before it.
inline void StoreCarried(uint8_t* len, uint16_t* dist, size_t next_len, size_t next_dist) {
#if defined(SZDD_SSE2)
  const __m128i back = _mm_setr_epi8(8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  __m128i l = _mm_min_epu8(_mm_add_epi8(_mm_set1_epi8(char(next_len)), back), _mm_set1_epi8(char(kMaxMatch)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(len), l);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dist), _mm_set1_epi16(int16_t(next_dist)));
#else
  for (size_t k = 0; k < kCarryStep; ++k) {
    len[k] = uint8_t(std::min(kMaxMatch, next_len + kCarryStep - k));
    dist[k] = uint16_t(next_dist);
  }
#endif
}

// The exact longest match (at most 18 bytes, and not past the end of the
// data) of every position of one segment, among the 4096 positions before it,
// with the distance of one source that gives it. The result depends on the
// segment's bytes, the 4096 before it and the 18 after it alone.
class SegmentSearch {
 public:
  // w[x] is the byte at local index x, readable up to `end` + kPad. The
  // positions [from, to) are searched; earlier positions from `first` on are
  // candidates (from - first <= 4096; from >= 4096 so every distance up to
  // 4096 stays inside w). `end` is the local index of the end of the data.
  // Writes len[x - from] (0 when below 3) and dist[x - from].
  void Run(const uint8_t* w, size_t first, size_t from, size_t to, size_t end, uint8_t* len, uint16_t* dist) {
    if (to <= from) return;
    Link(w, first, to);
    // The chains through locals, which the stores of the results cannot
    // alias, so the loops keep them in registers.
    const Chains chains{back3_.data(), back4_.data()};
    // Backwards: next_len and next_dist are those of x + 1 (next_len 0 when
    // its longest match is under 3, and so under 4 at x). The last position
    // of the segment has no bound, and the positions less than 18 bytes
    // before the end of the data have a shorter limit; all others run
    // through the loop below, whose limit is 18.
    uint8_t* lx = len - from;
    uint16_t* dx = dist - from;
    size_t next_len = 0, next_dist = 0;
    size_t x = to;
    size_t full = end >= kMaxMatch ? end - kMaxMatch + 1 : 0;  // limit 18 below this
    for (bool bounded = false; x > from && (!bounded || x > full);) {
      --x;
      size_t limit = std::min<size_t>(kMaxMatch, end - x);
      size_t best = 0, best_dist = 0;
      if (limit >= kMinMatch) {
        size_t bound = bounded ? std::min(limit, next_len ? next_len + 1 : kMinMatch) : limit;
        Find(w, first, x, limit, bound, next_len, next_dist, chains, &best, &best_dist);
      }
      lx[x] = uint8_t(best);
      dx[x] = uint16_t(best_dist);
      next_len = best;
      next_dist = best_dist;
      bounded = true;
    }
    // Here the limit is 18. The positions below x that carry x's match go
    // eight at a time: one comparison of eight bytes with those at the
    // match's distance tells how many of them do.
    while (x > from) {
      if (next_len == 0) {
        // x - 1 has no match of four, so the nearest position that shares
        // its first three bytes tells its match; and so on down while none
        // does.
        size_t best = 0, best_dist = 0;
        while (x > from) {
          --x;
          if (x - chains.back3[x] > kMaxDistance) {
            // No position within the window shares x's hash, as for most
            // positions here: no match, told by the head alone. The branch
            // seldom fails where these come in a row, and spares the load of
            // the head's bytes that Nearest3's masks wait for.
            lx[x] = 0;
            dx[x] = 0;
            continue;
          }
          Nearest3(w, x, chains.back3, &best, &best_dist);
          lx[x] = uint8_t(best);
          dx[x] = uint16_t(best_dist);
          if (best != 0) break;
        }
        next_len = best;
        next_dist = best_dist;
        continue;
      }
      if (x - from >= kCarryStep && x - next_dist >= kCarryStep) {
        uint64_t differ = Load64(w + x - kCarryStep) ^ Load64(w + x - kCarryStep - next_dist);
        size_t k = differ ? HighZeros(differ) >> 3 : kCarryStep;
        StoreCarried(lx + x - kCarryStep, dx + x - kCarryStep, next_len, next_dist);
        x -= k;
        next_len = std::min(kMaxMatch, next_len + k);
        if (k == kCarryStep || x == from) continue;
      } else if (w[x - 1] == w[x - 1 - next_dist]) {
        --x;
        next_len = std::min(kMaxMatch, next_len + 1);
        lx[x] = uint8_t(next_len);
        dx[x] = uint16_t(next_dist);
        continue;
      }
      // x - 1 does not carry x's match.
      --x;
      size_t best, best_dist;
      Longer(w, first, x, kMaxMatch, std::min(kMaxMatch, next_len + 1), chains, &best, &best_dist);
      // Nearest3 only where a position within the window shares x's hash.
      if (best == 0 && x - chains.back3[x] <= kMaxDistance) Nearest3(w, x, chains.back3, &best, &best_dist);
      lx[x] = uint8_t(best);
      dx[x] = uint16_t(best_dist);
      next_len = best;
      next_dist = best_dist;
    }
  }

 private:
  struct Chains {
    const uint16_t* back3;
    const uint16_t* back4;
  };

  // The longest match at x up to `bound` (and at most `limit`, which is 3 or
  // more) and its distance, given those of x + 1; 0 when it is under 3. The
  // two loops of Run each inline it, so the main one knows its limit.
  SZDD_ALWAYS_INLINE void Find(const uint8_t* w, size_t first, size_t x, size_t limit, size_t bound, size_t next_len,
                               size_t next_dist, Chains chains, size_t* best, size_t* best_dist) {
    if (next_len && w[x] == w[x - next_dist]) {
      *best = bound;
      *best_dist = next_dist;
      return;
    }
    Search(w, first, x, limit, bound, chains, best, best_dist);
  }

  // Find for a position that does not carry the match of x + 1.
  SZDD_ALWAYS_INLINE void Search(const uint8_t* w, size_t first, size_t x, size_t limit, size_t bound, Chains chains,
                                 size_t* best, size_t* best_dist) {
    *best = 0;
    *best_dist = 0;
    // Every position that shares four bytes with x is on its chain of
    // four, so when that chain offers none, the longest match is 3 or
    // none, which the first true candidate on the chain of three tells.
    // Without the chain of four, proving that no match reaches the
    // bound would take the whole chain of three.
    if (bound > kMinMatch) Longer(w, first, x, limit, bound, chains, best, best_dist);
    if (*best == 0) Nearest3(w, x, chains.back3, best, best_dist);
  }

  // The longest match of four or more at x up to `bound` (more than 3),
  // or 0.
  SZDD_ALWAYS_INLINE void Longer(const uint8_t* w, size_t first, size_t x, size_t limit, size_t bound, Chains chains,
                                 size_t* best, size_t* best_dist) {
    *best = 0;
    *best_dist = 0;
    if (limit == kMaxMatch && Load32(w + x) == 0x01010101u * w[x]) {
      WalkRun(w, first, x, std::max(first, x - kMaxDistance), bound, best, best_dist);
    } else {
      Walk(w, x, x, chains.back4, kMinMatch, limit, bound, best, best_dist);
    }
  }

  // When x has no match of four (and so of three at most), its longest
  // match is the nearest position within the window that shares its first
  // three bytes: 3 and its distance, or 0. The head of the chain decides it
  // without a branch, unless it is a stranger within the window.
  static SZDD_ALWAYS_INLINE void Nearest3(const uint8_t* w, size_t x, const uint16_t* back3, size_t* best,
                                          size_t* best_dist) {
    // Masks in place of conditions, which compilers turn into branches.
    size_t d = x - back3[x];
    size_t inside = size_t(0) - size_t(d <= kMaxDistance);
    size_t same = size_t(0) - size_t(((Load32(w + x - (d & inside)) ^ Load32(w + x)) & kFirstThree) == 0);
    *best = kMinMatch & inside & same;
    *best_dist = d & inside & same;
    if (inside & ~same) Walk(w, x, x - d, back3, kMinMatch - 1, kMinMatch, kMinMatch, best, best_dist);
  }

  // back3[x] and back4[x]: the previous position whose first three (four)
  // bytes hash alike; when there is none within the window, one more than
  // 4096 before x or above every position (an empty head). A walk ends at
  // the first distance over 4096.
  void Link(const uint8_t* w, size_t first, size_t to) {
    x_to_ = to;
    runs_to_ = 0;
    if (back3_.size() < to) {
      back3_.resize(to);
      back4_.resize(to);
    }
    // An empty head reads as a position 8192 before the first one, too far
    // for any candidate.
    uint16_t empty = uint16_t(first - 2 * kMaxDistance);
    head3_.assign(size_t(1) << kHashBits, empty);
    head4_.assign(size_t(1) << kHashBits, empty);
    uint16_t* head3 = head3_.data();
    uint16_t* head4 = head4_.data();
    uint16_t* back3 = back3_.data();
    uint16_t* back4 = back4_.data();
    for (size_t x = first; x < to; ++x) {
      uint32_t k3 = Hash3(w + x), k4 = Hash4(w + x);
      back3[x] = head3[k3];
      back4[x] = head4[k4];
      head3[k3] = uint16_t(x);
      head4[k4] = uint16_t(x);
    }
  }

  // Walks the chain from j (x or a position on x's chain) for the longest
  // match above `need` (the nearest among equals), up to `bound`.
  static void Walk(const uint8_t* w, size_t x, size_t j, const uint16_t* back, size_t need, size_t limit,
                   size_t bound, size_t* best, size_t* best_dist) {
    for (;;) {
      size_t q = back[j];
      if (x - q > kMaxDistance) break;
      j = q;
      // Only a candidate that beats `need` at its byte can be longer.
      if (w[q + need] != w[x + need]) continue;
      size_t l = std::min(limit, CommonPrefix(w + q, w + x));
      if (l > need) {
        need = *best = l;
        *best_dist = x - q;
        if (l >= bound) break;
      }
    }
  }

  // The number of bytes equal to b just before w + q, at most `most`. Reads
  // whole words, down to w[0] at most.
  static size_t BackRun(const uint8_t* w, size_t q, uint8_t b, size_t most) {
    uint64_t pattern = 0x0101010101010101ull * b;
    for (size_t k = 0; k < most; k += 8) {
      if (q < k + 8) {
        while (k < most && w[q - k - 1] == b) ++k;
        return k;
      }
      uint64_t v = Load64(w + q - k - 8) ^ pattern;
      if (v) return std::min<size_t>(most, k + (HighZeros(v) >> 3));
    }
    return most;
  }

  // The length of the run of equal bytes at p, at most 18.
  static size_t RunLength(const uint8_t* p) { return std::min<size_t>(kMaxMatch, 1 + CommonPrefix(p, p + 1)); }

  // A run: positions [start, end) that hold one byte, four or more of them.
  struct ByteRun {
    uint16_t start, end;
  };

  // The runs of each byte that end before `to`, beginning at `first` or
  // later (a run that reaches past `first` is cut there), in order.
  void FindRuns(const uint8_t* w, size_t first, size_t to) {
    for (unsigned b : runs_used_) {
      runs_[b].clear();
      after_[b].clear();
    }
    runs_used_.clear();
    for (size_t p = first; p + 4 <= to;) {
      // Bit k of `next` is set where byte k equals the one after it; a run
      // of four needs three such bits in a row, so the first such bit is
      // where the next run starts, and 13 positions without one hold none.
      uint32_t next = EqualNext(w + p);
      uint32_t four = next & next >> 1 & next >> 2 & 0x1FFFu;
      if (four == 0) {
        p += 13;
        continue;
      }
      p += LowBit(four);
      uint8_t b = w[p];
      size_t e0 = p + 4;
      while (e0 < to) {
        uint64_t differ = Load64(w + e0) ^ (0x0101010101010101ull * b);
        if (differ) {
          e0 += LowBit(differ) >> 3;
          break;
        }
        e0 += 8;
      }
      if (e0 < to) {
        if (runs_[b].empty()) runs_used_.push_back(b);
        runs_[b].push_back(ByteRun{uint16_t(p), uint16_t(e0)});
        after_[b].push_back(w[e0]);
      }
      p = e0;
    }
  }

  // Bit k (k below 16) set where p[k] equals p[k + 1]; reads 17 bytes.
  static uint32_t EqualNext(const uint8_t* p) {
#if defined(SZDD_SSE2)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
#else
    uint32_t bits = 0;
    for (unsigned k = 0; k < 16; ++k) bits |= uint32_t(p[k] == p[k + 1]) << k;
    return bits;
#endif
  }

  // Walk for a position whose first four bytes are one byte repeated, with
  // 18 bytes of data ahead, over the runs of that byte from the nearest on.
  // Of the positions of one run, the longest match is at the nearest one
  // whose run is as long as that of x (or the run's first within the
  // window if none is); the others give no more. The first run that gives
  // the longest match (up to the bound) is taken, and in it that position.
  void WalkRun(const uint8_t* w, size_t first, size_t x, size_t lowest, size_t bound, size_t* best,
               size_t* best_dist) {
    if (runs_to_ != x_to_) {
      FindRuns(w, first, x_to_);
      runs_to_ = x_to_;
    }
    uint8_t b = w[x];
    size_t rx = RunLength(w + x);
    size_t need = kMinMatch;
    // Examines position q, whose run of b is rq long, with `before` more
    // bytes of b before it in the window; true when the bound is reached.
    // *j becomes the run's first position within the window.
    auto take = [&](size_t q, size_t rq, size_t before, size_t* j) {
      size_t p = q, rp = rq;
      if (rq < rx) {
        size_t k = std::min(rx - rq, before);
        p = q - k;
        rp = rq + k;
      }
      size_t l = rp == rx ? CommonPrefix(w + p, w + x) : std::min(rp, rx);
      *j = q - before;
      if (l > need) {
        need = *best = l;
        *best_dist = x - p;
        if (l >= bound) return true;
      }
      return false;
    };
    size_t j = x;
    if (w[x - 1] == b) {
      // x lies inside its run: the position before it comes first.
      size_t q = x - 1;
      if (take(q, RunLength(w + q), BackRun(w, q, b, q - lowest), &j)) return;
    }
    const std::vector<ByteRun>& runs = runs_[b];
    // The runs that end before j, nearest first: those below the first
    // run that ends at j or later, which the byte's cursor keeps, as the
    // calls come with x, and so j, going down.
    size_t c = std::min(cursor_[b], runs.size());
    while (c < runs.size() && runs[c].end < j) ++c;
    while (c > 0 && runs[c - 1].end >= j) --c;
    cursor_[b] = c;
    // In a run of `len` bytes (within the window) that ends at e, the
    // longest match is at e - len when len is under rx; else at e - rx, where
    // it goes on past the run as far as the bytes after it and those after
    // x's run agree. Once a match of rx is found, only a run as long as x's
    // whose next byte is the one after x's run can give more.
    const uint8_t* tail = w + x + rx;
    size_t room = kMaxMatch - rx;
    const ByteRun* r = runs.data() + c;
    while (r != runs.data() && need < rx) {
      --r;
      size_t e = r->end;
      if (e - 4 < lowest) return;
      size_t len = e - std::max<size_t>(r->start, lowest);
      if (len >= rx) {
        size_t l = rx + std::min(room, CommonPrefix(w + e, tail));
        if (l > need) {
          need = *best = l;
          *best_dist = x - (e - rx);
          if (l >= bound) return;
        }
      } else if (len > need) {
        need = *best = len;
        *best_dist = x - (e - len);
        if (len >= bound) return;
      }
    }
    // From there on, the runs whose next byte is the one after x's run,
    // found among the bytes after the runs, sixteen at a time.
    const uint8_t* after = after_[b].data();
    for (size_t i = size_t(r - runs.data()); i > 0;) {
      i = PrevAfter(runs.data(), after, i, tail[0], lowest);
      if (i == 0) return;
      size_t e = runs[--i].end;
      if (e - 4 < lowest) return;
      if (e - std::max<size_t>(runs[i].start, lowest) < rx) continue;
      size_t l = rx + std::min(room, CommonPrefix(w + e, tail));
      if (l > need) {
        need = *best = l;
        *best_dist = x - (e - rx);
        if (l >= bound) return;
      }
    }
  }

  // 1 + the index of the nearest run below index i whose next byte is t, or
  // 0 when there is none, or none before the runs that end too early for
  // the window from `lowest` (those that end at lowest + 3 or before) begin.
  static size_t PrevAfter(const ByteRun* runs, const uint8_t* after, size_t i, uint8_t t, size_t lowest) {
#if defined(SZDD_SSE2)
    const __m128i want = _mm_set1_epi8(char(t));
    for (; i >= 16; i -= 16) {
      unsigned m = unsigned(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(after + i - 16)), want)));
      if (m) return i - 16 + 64 - HighZeros(m);
      if (size_t(runs[i - 16].end) - 4 < lowest) return 0;
    }
#endif
    for (; i > 0; --i) {
      if (after[i - 1] == t) return i;
      if (size_t(runs[i - 1].end) - 4 < lowest) return 0;
    }
    return 0;
  }

  std::vector<uint16_t> back3_, back4_;
  std::vector<uint16_t> head3_, head4_;
  // The runs of the segment, found when first needed: x_to_ is the end of
  // the positions linked, runs_to_ the one that runs_ were found for.
  std::vector<ByteRun> runs_[256];
  std::vector<uint8_t> after_[256];  // the byte after each run of runs_
  std::vector<unsigned> runs_used_;
  size_t cursor_[256] = {};
  size_t x_to_ = 0, runs_to_ = 0;
};

// The search of this thread. A search keeps nothing from one segment to the
// next but its tables, so every compressor of a thread can share one, and
// files compressed one after another reuse its memory instead of faulting in
// fresh pages for each.
SegmentSearch& ThreadSearch() {
  thread_local SegmentSearch search;
  return search;
}

// The first candidate of the segment that starts at data offset d0, in its
// buffer of the 4096 bytes before it: of the blanks before the data only the
// last 18 need to be candidates, since any earlier one offers the same 18
// blanks from further away.
inline size_t FirstCandidate(uint64_t d0) { return d0 + kMaxMatch < kHistory ? size_t(kHistory - kMaxMatch - d0) : 0; }

// ---- the parse ----

// A label: a cost difference in bits in the high bits, the length of the
// step that gives it in the low five, so that comparing labels compares
// costs first and, among equal costs, prefers the shorter step.
constexpr int kStepBits = 5;
constexpr int16_t MakeLabel(int cost, size_t step) { return int16_t(cost << kStepBits | int(step)); }
constexpr size_t LabelStep(int label) { return size_t(label & ((1 << kStepBits) - 1)); }
constexpr int LabelCost(int label) { return label >> kStepBits; }
// Clears a label's step: what is subtracted to make labels relative to a node.
constexpr int kCostMask = ~((1 << kStepBits) - 1);
static_assert(kMaxMatch < (1 << kStepBits), "a step fits its field");

// What a literal and a match cost: a byte or two, and a flag bit.
constexpr int kLiteralBits = 9;
constexpr int kMatchBits = 17;
constexpr int16_t kInf = 0x7FFF;

#if !defined(SZDD_SSE2)
// A node offers to the 18 nodes after it.
constexpr int kLanes = int(kMaxMatch);

// The offers of a node whose longest match is `len`: a literal to the next
// node, matches to the nodes 3 to len ahead, no offer elsewhere.
struct Rows {
  alignas(16) int16_t row[kMaxMatch + 1][kLanes];
  Rows() {
    for (size_t len = 0; len <= kMaxMatch; ++len) {
      for (int k = 0; k < kLanes; ++k) {
        size_t step = size_t(k) + 1;
        int16_t v = kInf;
        if (step == 1) v = MakeLabel(kLiteralBits, 1);
        if (step >= kMinMatch && step <= len) v = MakeLabel(kMatchBits, step);
        row[len][k] = v;
      }
    }
  }
};
const Rows kRows;
#endif

#if defined(SZDD_SSE2)
// The nodes settled as one unrolled block, and the lanes that their offers
// reach: from the block's first node, the last one offers up to 7 + 18
// nodes ahead, which four registers of eight 16-bit lanes hold.
constexpr unsigned kBlock = 8;
constexpr int kBlockLanes = 32;
static_assert(int(kBlock - 1 + kMaxMatch) < kBlockLanes, "the lanes hold every offer of a block");

// The match offers of node k of a block (0 to 7) whose longest match is
// `len`, placed for the lanes that follow the block's first node.
struct BlockRows {
  alignas(16) int16_t row[kBlock][kMaxMatch + 1][kBlockLanes];
  BlockRows() {
    for (unsigned k = 0; k < kBlock; ++k) {
      for (size_t len = 0; len <= kMaxMatch; ++len) {
        for (int lane = 0; lane < kBlockLanes; ++lane) {
          size_t step = size_t(lane - int(k));
          bool match = lane > int(k) && step >= kMinMatch && step <= len;
          row[k][len][lane] = match ? MakeLabel(kMatchBits, step) : kInf;
        }
      }
    }
  }
};
const BlockRows kBlockRows;

// Lane J of x in every lane.
template <unsigned J>
SZDD_ALWAYS_INLINE __m128i Broadcast(__m128i x) {
  constexpr int kWord = int(J % 4) * 0x55;
  if (J < 4) return _mm_shuffle_epi32(_mm_shufflelo_epi16(x, kWord), 0x00);
  return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, kWord), 0xAA);
}

// The pending match offers for the 32 nodes from the first node of the
// current block, in four registers of eight lanes, as labels relative to
// that node's cost. The literal from each node to the next is offered apart
// from them, so the path from one node's cost to the next is two
// operations; the match offers, which reach three nodes ahead at the least,
// run beside it. The current node's cost and the best match offer to the
// node after it are kept in every lane of a register, as the lanes take
// them, so that no value moves between registers of the two kinds but each
// label on its way out.
struct Lanes {
  __m128i r[4];
  // The current node's cost as a label without a step, relative to the
  // block's first node; the best match offer to the node after it; the
  // current node's place in the block.
  __m128i cur;
  __m128i match1;
  unsigned k;

  void Reset() {
    r[0] = r[1] = r[2] = r[3] = _mm_set1_epi16(kInf);
    cur = _mm_setzero_si128();
    match1 = _mm_set1_epi16(kInf);
    k = 0;
  }

  // Settles the node after the current one, given the current node's
  // longest match; returns its label relative to the current node.
  template <unsigned K>
  SZDD_ALWAYS_INLINE int Step(size_t len) {
    // The lane after next is final before this node offers (its offers
    // start three nodes ahead), and reading it now keeps the read off
    // the path from one label to the next.
    __m128i match2 = Broadcast<(K + 2) % 8>(r[(K + 2) / 8]);
    const __m128i* row = reinterpret_cast<const __m128i*>(kBlockRows.row[K][len]);
    // Only the registers that hold lanes 3 to 18 nodes ahead take offers:
    // the others would take kInf alone, which leaves a lane without offers
    // far above every real label whether it lowers it a little or not.
    for (unsigned q = 0; q < 4; ++q) {
      if (8 * q + 7 >= K + kMinMatch && 8 * q <= K + kMaxMatch) {
        r[q] = _mm_min_epi16(r[q], _mm_adds_epi16(cur, _mm_load_si128(row + q)));
      }
    }
    // The next node's cost is the smaller of the match offer's cost and
    // the literal's, which keeps the clearing of the offer's step off the
    // path from one cost to the next; its label is the smaller of the match
    // offer and the literal, both relative to the current node (the offer
    // saturates where it is far above every real label).
    __m128i label = _mm_min_epi16(_mm_subs_epi16(match1, cur), _mm_set1_epi16(MakeLabel(kLiteralBits, 1)));
    cur = _mm_min_epi16(_mm_and_si128(match1, _mm_set1_epi16(int16_t(kCostMask))),
                        _mm_add_epi16(cur, _mm_set1_epi16(MakeLabel(kLiteralBits, 0))));
    match1 = match2;
    return int16_t(_mm_cvtsi128_si32(label));
  }

  // Moves to the next block: the lanes move down by eight and become
  // relative to the new first node's cost.
  void Shift() {
    r[0] = _mm_subs_epi16(r[1], cur);
    r[1] = _mm_subs_epi16(r[2], cur);
    r[2] = _mm_subs_epi16(r[3], cur);
    r[3] = _mm_set1_epi16(kInf);
    match1 = _mm_subs_epi16(match1, cur);  // stays far above every real label when it was kInf
    cur = _mm_setzero_si128();
    k = 0;
  }

  // Settles `count` nodes, the first of them after the current node,
  // offering from the nodes before each: len[i] is the longest match of
  // the i-th node from the current one, and label[i] receives the label of
  // the node after it.
  void Settle(const uint8_t* len, int16_t* label, size_t count);

  // Settle with registers of eight lanes alone.
  void SettleNarrow(const uint8_t* len, int16_t* label, size_t count) {
    Lanes l = *this;  // a local copy stays in registers
    size_t i = 0;
    while (i < count) {
      if (l.k == 0 && count - i >= kBlock) {
        label[i] = int16_t(l.Step<0>(len[i]));
        label[i + 1] = int16_t(l.Step<1>(len[i + 1]));
        label[i + 2] = int16_t(l.Step<2>(len[i + 2]));
        label[i + 3] = int16_t(l.Step<3>(len[i + 3]));
        label[i + 4] = int16_t(l.Step<4>(len[i + 4]));
        label[i + 5] = int16_t(l.Step<5>(len[i + 5]));
        label[i + 6] = int16_t(l.Step<6>(len[i + 6]));
        label[i + 7] = int16_t(l.Step<7>(len[i + 7]));
        l.Shift();
        i += kBlock;
        continue;
      }
      switch (l.k) {
        case 0: label[i] = int16_t(l.Step<0>(len[i])); break;
        case 1: label[i] = int16_t(l.Step<1>(len[i])); break;
        case 2: label[i] = int16_t(l.Step<2>(len[i])); break;
        case 3: label[i] = int16_t(l.Step<3>(len[i])); break;
        case 4: label[i] = int16_t(l.Step<4>(len[i])); break;
        case 5: label[i] = int16_t(l.Step<5>(len[i])); break;
        case 6: label[i] = int16_t(l.Step<6>(len[i])); break;
        default: label[i] = int16_t(l.Step<7>(len[i])); break;
      }
      ++i;
      if (++l.k == kBlock) l.Shift();
    }
    *this = l;
  }
};

#if defined(SZDD_AVX2)
// The same settling in blocks of 16 nodes, whose offers reach 15 + 18 nodes
// ahead: three registers of 16 lanes, of which each node's offers take two
// (one for node 13). The labels are those of Lanes: every lane that a real
// offer reaches holds the same label, and the others stay far above them.
constexpr unsigned kWideBlock = 16;

// The match offers of a node whose longest match is `len` to the lanes from
// 16 before it: lane x offers a match of x - 16 nodes, so node k of a block
// reads its offers to the lanes of register q from lane 16 + 16 q - k.
struct WideRows {
  alignas(64) int16_t row[kMaxMatch + 1][64];
  WideRows() {
    for (size_t len = 0; len <= kMaxMatch; ++len) {
      for (int x = 0; x < 64; ++x) {
        int step = x - 16;
        row[len][x] = step >= int(kMinMatch) && step <= int(len) ? MakeLabel(kMatchBits, size_t(step)) : kInf;
      }
    }
  }
};
const WideRows kWideRows;

struct WideLanes {
  __m256i r[3];
  __m256i cur, match1;

  // Lane J of x in every lane: its two bytes in every lane of its half,
  // then that half in both.
  template <unsigned J>
  __attribute__((target("avx2"), always_inline)) static inline __m256i Broadcast(__m256i x) {
    const __m256i pick = _mm256_set1_epi16(int16_t((J % 8) * 2 | ((J % 8) * 2 + 1) << 8));
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, pick), J < 8 ? 0x00 : 0xAA);
  }

  // The match offers and costs that the block's nodes were settled with,
  // for their labels: node K's in the words of dword K / 2 of acc[0] and
  // acc[1] (K even) or of acc[2] and acc[3] (K odd). A blend of dwords
  // takes any port, where one of words would take the port of the shuffles.
  __m256i acc[4];

  // Lanes::Step for node K of a block of 16, the label left for Labels.
  template <unsigned K>
  __attribute__((target("avx2"), always_inline)) inline void Step(size_t len) {
    __m256i match2 = Broadcast<(K + 2) % 16>(r[(K + 2) / 16]);
    const int16_t* row = kWideRows.row[len] + 16 - K;
    for (unsigned q = 0; q < 3; ++q) {
      if (16 * q + 15 >= K + kMinMatch && 16 * q <= K + kMaxMatch) {
        __m256i offer = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16 * q));
        r[q] = _mm256_min_epi16(r[q], _mm256_adds_epi16(cur, offer));
      }
    }
    acc[K % 2 * 2] = _mm256_blend_epi32(acc[K % 2 * 2], match1, 1 << (K / 2));
    acc[K % 2 * 2 + 1] = _mm256_blend_epi32(acc[K % 2 * 2 + 1], cur, 1 << (K / 2));
    cur = _mm256_min_epi16(_mm256_and_si256(match1, _mm256_set1_epi16(int16_t(kCostMask))),
                           _mm256_add_epi16(cur, _mm256_set1_epi16(MakeLabel(kLiteralBits, 0))));
    match1 = match2;
  }

  // The labels of the block's 16 nodes, as Lanes::Step gives them: the
  // smaller of each match offer and the literal, relative to the node before.
  __attribute__((target("avx2"), always_inline)) inline __m256i Labels() const {
    __m256i offer = _mm256_blend_epi16(acc[0], acc[2], 0xAA);
    __m256i cost = _mm256_blend_epi16(acc[1], acc[3], 0xAA);
    return _mm256_min_epi16(_mm256_subs_epi16(offer, cost), _mm256_set1_epi16(MakeLabel(kLiteralBits, 1)));
  }

  // Lanes::Shift by 16 lanes.
  __attribute__((target("avx2"), always_inline)) inline void Shift() {
    r[0] = _mm256_subs_epi16(r[1], cur);
    r[1] = _mm256_subs_epi16(r[2], cur);
    r[2] = _mm256_set1_epi16(kInf);
    match1 = _mm256_subs_epi16(match1, cur);
    cur = _mm256_setzero_si256();
  }
};

// Settles whole blocks of 16 nodes from a Lanes at the start of a block;
// returns the nodes settled.
__attribute__((target("avx2"))) size_t SettleWide(Lanes* lanes, const uint8_t* len, int16_t* label, size_t count) {
  WideLanes l;
  l.r[0] = _mm256_set_m128i(lanes->r[1], lanes->r[0]);
  l.r[1] = _mm256_set_m128i(lanes->r[3], lanes->r[2]);
  l.r[2] = _mm256_set1_epi16(kInf);
  l.cur = _mm256_setzero_si256();
  l.match1 = _mm256_set_m128i(lanes->match1, lanes->match1);
  l.acc[0] = l.acc[1] = l.acc[2] = l.acc[3] = _mm256_setzero_si256();
  size_t i = 0;
  for (; count - i >= kWideBlock; i += kWideBlock) {
    const uint8_t* n = len + i;
    l.Step<0>(n[0]);
    l.Step<1>(n[1]);
    l.Step<2>(n[2]);
    l.Step<3>(n[3]);
    l.Step<4>(n[4]);
    l.Step<5>(n[5]);
    l.Step<6>(n[6]);
    l.Step<7>(n[7]);
    l.Step<8>(n[8]);
    l.Step<9>(n[9]);
    l.Step<10>(n[10]);
    l.Step<11>(n[11]);
    l.Step<12>(n[12]);
    l.Step<13>(n[13]);
    l.Step<14>(n[14]);
    l.Step<15>(n[15]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(label + i), l.Labels());
    l.Shift();
  }
  lanes->r[0] = _mm256_castsi256_si128(l.r[0]);
  lanes->r[1] = _mm256_extracti128_si256(l.r[0], 1);
  lanes->r[2] = _mm256_castsi256_si128(l.r[1]);
  lanes->r[3] = _mm256_extracti128_si256(l.r[1], 1);
  lanes->match1 = _mm256_castsi256_si128(l.match1);
  return i;
}

// True where the processor runs SettleWide.
bool HasWideLanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

void Lanes::Settle(const uint8_t* len, int16_t* label, size_t count) {
#if defined(SZDD_AVX2)
  if (count >= 2 * kWideBlock && HasWideLanes()) {
    // Up to the next block's start, the blocks, and what is left.
    size_t head = (kBlock - k) % kBlock;
    SettleNarrow(len, label, head);
    size_t done = head + SettleWide(this, len + head, label + head, count - head);
    SettleNarrow(len + done, label + done, count - done);
    return;
  }
#endif
  SettleNarrow(len, label, count);
}
#else
// The offers in plain arrays, one lane for each node ahead, moved down one
// lane per node: the same labels, for machines without SSE2.
struct Lanes {
  int16_t v[kLanes];
  void Reset() { std::fill(v, v + kLanes, kInf); }
  void Offer(size_t len) {
    const int16_t* r = kRows.row[len];
    for (int k = 0; k < kLanes; ++k) v[k] = std::min(v[k], r[k]);
  }
  int Next() const { return v[0]; }
  void Advance() {
    int base = v[0] & kCostMask;
    for (int k = 0; k + 1 < kLanes; ++k) v[k] = int16_t(std::max(-32768, std::min(32767, v[k + 1] - base)));
    v[kLanes - 1] = kInf;
  }
  void Settle(const uint8_t* len, int16_t* label, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Offer(len[i]);
      label[i] = int16_t(Next());
      Advance();
    }
  }
};
#endif

// Writes the item that takes `len` nodes from node `at`, whose byte is `b`
// and whose match lies `dist` back, at o: a literal's byte or a match's two.
// o[1] is written either way, so that no branch decides which, since which
// comes next is hard to predict. Returns the bytes that the item takes. The
// window position of a match's source: data byte s sits at
// (s + 4080) mod 4096, and the blanks before the data at the positions below.
SZDD_ALWAYS_INLINE size_t PutItem(uint8_t* o, size_t len, uint64_t at, uint8_t b, uint16_t dist) {
  size_t literal = len == 1;
  size_t pos = size_t((at - dist + kWindowStart) & kWindowMask);
  size_t match = (pos & 0xFF) | (pos & 0xF00) << 4 | (len - kMinMatch) << 8;
  size_t keep = 0 - literal;  // a mask, not a choice, keeps the compilers from branching
  size_t v = (b & keep) | (match & ~keep);
  o[0] = uint8_t(v);
  o[1] = uint8_t(v >> 8);
  return 2 - literal;
}

// The flag byte of eight items whose steps are the bytes of `steps`, the
// first item's in the highest: bit k set where item k is a literal. Every
// step is 1 or 3 to 18, so a byte of steps ^ 0x01.. is 0 for a literal and
// at most 0x13 else, and adding 0x7F sets its high bit exactly when it is
// not 0, with no carry between bytes; the product moves the high bit of
// byte 7 - k to bit k of the top byte, and its terms share no bit.
inline unsigned LiteralFlags(uint64_t steps) {
  uint64_t other = ((steps ^ 0x0101010101010101ull) + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull;
  return unsigned(((~other & 0x8080808080808080ull) >> 7) * 0x8040201008040201ull >> 56);
}

// The latest node on the back-chains of all the nodes from lo to `to`, where
// step(n) is the last step of node n's chain: each chain in turn is stepped
// back together with the meeting point so far. 0 when a chain reaches
// `floor` before they meet.
template <class Step>
uint64_t Meet(uint64_t lo, uint64_t to, uint64_t floor, Step step) {
  uint64_t meet = to;
  for (uint64_t n = lo; n < to; ++n) {
    uint64_t other = n;
    while (meet != other) {
      if (meet > other) {
        meet -= step(meet);
      } else {
        other -= step(other);
      }
      if (std::min(meet, other) <= floor) return 0;
    }
  }
  return meet;
}

// The steps of the chain from node `to` back to node `from` (which is on
// it), the last one first, into *trace; returns their number.
template <class Step>
size_t Trace(uint64_t from, uint64_t to, Step step, std::vector<uint8_t>* trace) {
  trace->resize(size_t(to - from));
  uint8_t* t = trace->data();
  for (uint64_t n = to; n > from; n -= *t++) *t = uint8_t(step(n));
  return size_t(t - trace->data());
}

// Trace's steps, for a long chain taken as two chains at once, since each
// step waits for the label before it: one from `to` and one from the node
// halfway; the first chain stops at the first node that it shares with the
// second, which goes on from there. The second may pass over `from` (a chain
// through a node after `from` need not pass `from`); the first then meets it
// nowhere after `from`, and stops there. Every read and write stays within
// the buffers, and `step` is asked only of nodes in (from, to], whatever the
// labels are. *lower and *place are scratch, and *place is never cleared: a
// node's place counts only where the second chain's own list of its nodes
// gives the node back at it, so what an earlier trace left there is no
// place.
template <class Step>
size_t TraceInTwo(uint64_t from, uint64_t to, Step step, std::vector<uint8_t>* trace, std::vector<uint8_t>* lower,
                  std::vector<uint32_t>* place) {
  if (to - from < kTraceSplit) return Trace(from, to, step, trace);
  uint64_t mid = from + (to - from) / 2;
  // A chain that passes over `from` ends up to 17 nodes before it: room
  // for the steps of a first chain that ends there, and for those nodes'
  // places, which are written and never read.
  trace->resize(size_t(to - from) + kMaxMatch);
  lower->resize(size_t(mid - from));
  size_t span = size_t(mid - from) + 1;
  place->resize(kMaxMatch + 2 * span);
  uint8_t* a = trace->data();
  uint8_t* b = lower->data();
  uint64_t na = to, nb = mid;
  uint32_t kb = 0;
  // The number of the second chain's steps to node n at at[n - from]
  // (signed: n may lie before `from`), and the node after step j at
  // node[j], as n - from.
  uint32_t* at = place->data() + kMaxMatch;
  uint32_t* node = at + span;
  at[mid - from] = 0;
  node[0] = uint32_t(mid - from);
  while (na > mid && nb > from) {
    size_t sa = step(na), sb = step(nb);
    *a++ = uint8_t(sa);
    na -= sa;
    b[kb++] = uint8_t(sb);
    nb -= sb;
    at[ptrdiff_t(nb - from)] = kb;
    node[kb] = uint32_t(nb - from);
  }
  while (nb > from) {
    size_t sb = step(nb);
    b[kb++] = uint8_t(sb);
    nb -= sb;
    at[ptrdiff_t(nb - from)] = kb;
    node[kb] = uint32_t(nb - from);
  }
  // Node n after `from` is on the second chain when its place gives it back.
  auto second = [at, node, kb, from](uint64_t n) {
    uint32_t p = at[n - from];
    return p <= kb && node[p] == uint32_t(n - from);
  };
  // `from` and the nodes before it end the first chain with none of the
  // second's steps.
  while (na > mid || (na > from && !second(na))) {
    size_t sa = step(na);
    *a++ = uint8_t(sa);
    na -= sa;
  }
  uint32_t p = na > from ? at[na - from] : kb;
  std::memcpy(a, b + p, kb - p);
  a += kb - p;
  return size_t(a - trace->data());
}

// What a worker makes of one segment beyond its matches, from the parse of
// the segment alone: that parse's state at its end, and the items of its path
// from a few early decided nodes to the last decided one, for the member's
// parse to take over where the two agree.
struct Speculation {
  struct Start {
    uint64_t node;
    size_t item;  // the first item after it
    size_t byte;  // where that item's bytes start
  };
  Lanes end;
  uint64_t last = 0;  // the latest decided node, 0 when none
  Start starts[3];
  size_t start_count = 0;
  size_t items = 0;
  std::vector<uint8_t> bytes;      // each item's byte or two, and room for a 16-byte read past them
  std::vector<uint64_t> literals;  // a bit per item, set for a literal, and a word past them
};

// The storage of the rings below, one block a ring. A block given back is
// kept for the next ring of its capacity while rings of that capacity are
// live (no more blocks than there are such rings, and one), and once no ring
// is, all are freed but one of each capacity up to a usual ring's: the
// compressions of one member after another, on any threads, reuse the same
// blocks, so the memory of rings stays within what the most rings live at
// once need, rather than each thread's heap keeping the blocks that it
// freed; and files compressed one after another reuse the blocks of the one
// before, where blocks freed between them would be taken anew (and their
// pages faulted in afresh) for each. Blocks larger than
// a compression's usual ring (those of a wider window, which few
// compressions have) are freed at once.
class RingStore {
 public:
  static constexpr size_t kBytesPerPosition = 6;
  static constexpr size_t kMostKept = 16 * kSegment;
  // The largest ring of a usual compression, whose blocks stay when no ring
  // is live (at most 6 * 2 * kIdleKept bytes in all).
  static constexpr size_t kIdleKept = 2 * kSegment;

  static uint8_t* Take(size_t capacity) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++live_;
      Kind& k = KindOf(capacity);
      ++k.live;
      if (!k.spare.empty()) {
        uint8_t* block = k.spare.back();
        k.spare.pop_back();
        return block;
      }
    }
    return new uint8_t[capacity * kBytesPerPosition];
  }

  static void Give(uint8_t* block, size_t capacity) {
    std::vector<uint8_t*> freed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Kind& k = KindOf(capacity);
      --k.live;
      if (capacity <= kMostKept && k.spare.size() <= k.live) {
        k.spare.push_back(block);
      } else {
        freed.push_back(block);
      }
      if (--live_ == 0) {
        // One block of each capacity up to kIdleKept stays.
        size_t kinds = 0;
        for (size_t i = 0; i < kinds_.size(); ++i) {
          std::vector<uint8_t*>& spare = kinds_[i].spare;
          size_t keep = std::min<size_t>(kinds_[i].capacity <= kIdleKept ? 1 : 0, spare.size());
          freed.insert(freed.end(), spare.begin() + long(keep), spare.end());
          spare.resize(keep);
          if (keep == 0) continue;
          if (kinds != i) kinds_[kinds] = std::move(kinds_[i]);
          ++kinds;
        }
        kinds_.resize(kinds);
      }
    }
    for (uint8_t* b : freed) delete[] b;
  }

 private:
  struct Kind {
    size_t capacity;
    size_t live;
    std::vector<uint8_t*> spare;
  };
  static Kind& KindOf(size_t capacity) {
    for (Kind& k : kinds_) {
      if (k.capacity == capacity) return k;
    }
    kinds_.push_back(Kind{capacity, 0, {}});
    return kinds_.back();
  }
  static inline std::mutex mu_;
  static inline size_t live_ = 0;
  // The blocks kept when no ring is live are freed at the program's end.
  struct Kinds : std::vector<Kind> {
    ~Kinds() {
      for (Kind& k : *this) {
        for (uint8_t* b : k.spare) delete[] b;
      }
    }
  };
  static inline Kinds kinds_;
};

// The positions and nodes that a parse holds, in rings indexed by
// (index - kHistory) mod the capacity: the byte at each position, its
// longest match and that match's distance, and the label of the node after
// it. The capacity is a power of two, and a multiple of kSegment once the
// parse holds more than one segment, so a segment always lies in one piece.
struct Ring {
  size_t capacity = 0;
  uint8_t* block = nullptr;  // from RingStore: the distances, the labels, the bytes, the lengths
  uint8_t *bytes = nullptr, *lens = nullptr;
  uint16_t* dists = nullptr;
  int16_t* labels = nullptr;

  Ring() = default;
  Ring(Ring&& o) noexcept
      : capacity(o.capacity), block(o.block), bytes(o.bytes), lens(o.lens), dists(o.dists), labels(o.labels) {
    o.block = nullptr;
  }
  Ring& operator=(Ring&&) = delete;
  ~Ring() {
    if (block) RingStore::Give(block, capacity);
  }

  size_t At(uint64_t index) const { return size_t(index - kHistory) & (capacity - 1); }

  // Makes room for `capacity` (a power of two) positions, keeping those of
  // [from, to).
  void Resize(size_t size, uint64_t from, uint64_t to) {
    Ring old = std::move(*this);
    capacity = size;
    block = RingStore::Take(size);
    dists = reinterpret_cast<uint16_t*>(block);
    labels = reinterpret_cast<int16_t*>(block + 2 * size);
    bytes = block + 4 * size;
    lens = block + 5 * size;
    for (uint64_t x = from; x < to; ++x) {
      bytes[At(x)] = old.bytes[old.At(x)];
      lens[At(x)] = old.lens[old.At(x)];
      dists[At(x)] = old.dists[old.At(x)];
      labels[At(x)] = old.labels[old.At(x)];
    }
  }
};

// The parse and the writer of the LZ data, fed with the bytes of the input
// and the longest match (with a distance) at each of their positions.
struct Parser {
  // Stream indices: kHistory blanks come first, data byte k is index
  // kHistory + k. The ring holds the positions from `base` to `avail`; the
  // label of node n is kept at position n - 1.
  uint64_t base = kHistory;
  uint64_t avail = kHistory;     // end of the positions held
  Ring ring;
  Lanes lanes;

  uint64_t search = kHistory;     // latest final node
  uint64_t committed = kHistory;  // node up to which output is decided
  uint64_t since_commit = 0;

  // Pending flag group.
  uint8_t group[2 * 8 + 1];  // a literal may write a byte past its own
  size_t group_len = 0;
  unsigned group_flags = 0;
  unsigned group_items = 0;
  std::vector<uint8_t>* out = nullptr;
  std::vector<uint8_t> trace;    // scratch for path reconstruction
  std::vector<uint8_t> lower;    // scratch: the steps of the chain from a middle node
  std::vector<uint32_t> place;   // scratch: the places of the nodes on that chain, and the chain's nodes
  std::vector<uint8_t> emitted;  // scratch for the bytes of committed items

  Parser() { lanes.Reset(); }

  int16_t& Label(uint64_t node) { return ring.labels[ring.At(node - 1)]; }
  size_t StepTo(uint64_t node) { return LabelStep(Label(node)); }

  // Takes `size` more positions (at most kSegment, and a whole segment
  // unless it is the last); their bytes, longest matches and distances are
  // to be written at ring index `*at` on.
  void Extend(size_t size, size_t* at) {
    base = std::min(committed, search);
    size_t need = size_t(avail + size - base);
    if (need > ring.capacity) {
      size_t cap = std::max<size_t>(ring.capacity * 2, 64);
      while (cap < need) cap *= 2;
      if (avail > kHistory) cap = std::max(cap, kSegment);
      ring.Resize(cap, base, avail);
    }
    *at = ring.At(avail);
    avail += size;
  }

  // Settles the nodes from search + 1 up to `to`, offering from the nodes
  // before them.
  void Settle(uint64_t to) {
    while (search < to) {
      size_t at = ring.At(search);
      size_t n = size_t(std::min<uint64_t>(to - search, ring.capacity - at));
      lanes.Settle(ring.lens + at, ring.labels + at, n);
      search += n;
    }
  }

  // The next node at which the parse decides what it can.
  uint64_t NextCommit() const { return search + (kCommitEvery - since_commit); }

  // Counts the nodes from `search` to `to` (no further than NextCommit())
  // as settled; true when a decision is due at `to`.
  bool Count(uint64_t to) {
    since_commit += size_t(to - search);
    if (since_commit < kCommitEvery) return false;
    since_commit = 0;
    return true;
  }

  void Run() {
    while (search < avail) {
      uint64_t to = std::min(avail, NextCommit());
      bool due = Count(to);
      Settle(to);
      if (due) TryCommit();
    }
  }

  // Settles the nodes up to `avail` when the ring already holds, for the
  // nodes after `search`, the labels of a parse begun at `search` alone,
  // and `end` is that parse's state at `avail`. Nodes are settled here only
  // until the two parses agree on the costs of kMaxMatch - 1 nodes in a
  // row: a label follows from the lengths and cost differences of the
  // kMaxMatch nodes before it, so from there on the labels are the same, and
  // so is the state at the end. The first nodes of a member are the begun
  // parse's own. Returns the node after which the labels are that parse's,
  // or 0 when they are not at the end.
  uint64_t RunSpeculated(const Lanes& end) {
    bool agreed = search == kHistory;
    uint64_t from = search;
    size_t agree = 0;  // nodes in a row whose costs agree
    int16_t settled[kMaxMatch];
    while (search < avail) {
      uint64_t to = std::min(avail, NextCommit());
      bool due = Count(to);
      while (!agreed && search < to) {
        size_t at = ring.At(search);
        size_t n = size_t(std::min<uint64_t>(to - search, kMaxMatch));
        lanes.Settle(ring.lens + at, settled, n);
        int16_t* label = ring.labels + at;
        for (size_t k = 0; k < n; ++k) {
          agree = LabelCost(settled[k]) == LabelCost(label[k]) ? agree + 1 : 0;
          label[k] = settled[k];
        }
        search += n;
        agreed = agree >= kMaxMatch - 1;
        from = search;
      }
      search = to;
      // Every decision point is no earlier than the last one, so a decision
      // can only be forced once that lies kMaxPending back; until then the
      // output waits for the segments' own paths. A forced decision parses
      // on from the node that it took, so the agreement is to be found anew.
      if (due && search - committed > kMaxPending && TryCommit()) {
        agreed = false;
        agree = 0;
      }
    }
    if (!agreed) return 0;
    lanes = end;
    return from;
  }

  // Trace of the chain from node `to` back to node `from` (which is on it),
  // into `trace`.
  size_t TracePath(uint64_t from, uint64_t to) {
    // The ring through locals, which the stores of the steps cannot alias.
    // Read as unsigned, which takes no widening with sign on the path
    // from one step to the next.
    const uint16_t* labels = reinterpret_cast<const uint16_t*>(ring.labels);
    size_t mask = ring.capacity - 1;
    auto step = [labels, mask](uint64_t n) { return LabelStep(labels[size_t(n - 1 - kHistory) & mask]); };
    return TraceInTwo(from, to, step, &trace, &lower, &place);
  }

  // Writes the steps of the chosen path from `committed` up to node `to`.
  void CommitTo(uint64_t to) {
    // The path backwards, then its items forwards into room made for the
    // longest output they can give: a byte per node at most, a flag byte per
    // eight items, the group begun before, and a byte that an item may
    // write past its own. Each group's flag byte is written in its place
    // once the group is full; the group left unfilled at the end is kept
    // for the next items.
    size_t nodes = size_t(to - committed);
    size_t steps = TracePath(committed, to);
    const uint8_t* t = trace.data() + steps;
    size_t room = nodes + nodes / 8 + sizeof group + 2;
    if (emitted.size() < room) emitted.resize(room);
    uint8_t* flag = emitted.data();
    uint8_t* o = flag + 1;
    std::memcpy(o, group, group_len);
    o += group_len;
    unsigned flags = group_flags, items = group_items;
    uint64_t at = committed;
    const uint8_t* b = ring.bytes + ring.At(committed);
    const uint16_t* d = ring.dists + ring.At(committed);
    const uint8_t* wrap = ring.bytes + ring.capacity;
    // Writes the next item; 1 when it is a literal.
    auto put = [&]() {
      size_t len = *--t;
      o += PutItem(o, len, at, *b, *d);
      at += len;
      b += len;
      d += len;
      return unsigned(len == 1);
    };
    while (t > trace.data()) {
      // A whole group whose positions do not reach the ring's end: its
      // flags and items with no count of either.
      if (items == 0 && t - trace.data() >= 8 && size_t(wrap - b) > 8 * kMaxMatch) {
        *flag = uint8_t(LiteralFlags(Load64(t - 8)));
        for (unsigned k = 0; k < 8; ++k) put();
        flag = o++;
        continue;
      }
      flags |= put() << items;
      if (b >= wrap) {
        b -= ring.capacity;
        d -= ring.capacity;
      }
      if (++items == 8) {
        *flag = uint8_t(flags);
        flag = o++;
        flags = items = 0;
      }
    }
    out->insert(out->end(), emitted.data(), flag);
    group_len = size_t(o - flag - 1);
    std::memcpy(group, flag + 1, group_len);
    group_flags = flags;
    group_items = items;
    committed = to;
  }

  // Appends the items of a segment's own path from its start `first` on,
  // as CommitTo would write them, and takes its last decided node as
  // committed. The flag groups of the segment's items are laid anew, eight
  // at a time, since those before them may have left a group begun.
  void Splice(const Speculation& guess, const Speculation::Start& first) {
    const uint8_t* b = guess.bytes.data() + first.byte;
    size_t i = first.item;
    auto literal = [&](size_t q) { return unsigned(guess.literals[q >> 6] >> (q & 63)) & 1; };
    auto one = [&] {
      unsigned l = literal(i++);
      size_t len = 2 - l;
      std::memcpy(group + group_len, b, len);
      group_len += len;
      b += len;
      group_flags |= l << group_items;
      if (++group_items == 8) FlushGroup();
    };
    while (group_items != 0 && i < guess.items) one();
    size_t groups = (guess.items - i) / 8;
    size_t old = out->size();
    out->resize(old + groups * 17 + 16);
    uint8_t* o = out->data() + old;
    for (size_t g = 0; g < groups; ++g, i += 8) {
      uint64_t w = guess.literals[i >> 6] >> (i & 63);
      if ((i & 63) > 56) w |= guess.literals[(i >> 6) + 1] << (64 - (i & 63));
      unsigned f = unsigned(w & 0xFF);
      *o++ = uint8_t(f);
      std::memcpy(o, b, 16);
      size_t len = 16 - size_t(PopCount8(f));
      o += len;
      b += len;
    }
    out->resize(size_t(o - out->data()));
    while (i < guess.items) one();
    committed = guess.last;
  }

  // After RunSpeculated: decides up to the segment's last decided node
  // when the parse's labels are the segment's own after `agreed` (not 0), taking
  // the items from the segment's parse after the earliest of its starts
  // that it can.
  void CommitSpeculated(const Speculation& guess, uint64_t agreed) {
    if (agreed == 0 || guess.last < agreed || guess.last <= committed) return;
    for (size_t k = 0; k < guess.start_count; ++k) {
      const Speculation::Start& s = guess.starts[k];
      if (s.node < agreed || s.node < committed) continue;
      if (s.node > committed) CommitTo(s.node);
      Splice(guess, s);
      return;
    }
    CommitTo(guess.last);
  }

  void FlushGroup() {
    if (group_items == 0) return;
    out->push_back(uint8_t(group_flags));
    out->insert(out->end(), group, group + group_len);
    group_len = 0;
    group_flags = 0;
    group_items = 0;
  }

  // Decides what can be decided: every node up to `search` is final. True
  // when it decided by force.
  bool TryCommit() {
    uint64_t lo = std::max<uint64_t>(committed, search - (kMaxMatch - 1));
    uint64_t meet = Meet(lo, search, 0, [this](uint64_t n) { return StepTo(n); });
    if (meet > committed) CommitTo(meet);
    if (search - committed <= kMaxPending) return false;
    ForceCommit(lo);
    return true;
  }

  // Takes the cheapest recent node as decided (the latest among equals) and
  // parses on from it alone.
  void ForceCommit(uint64_t lo) {
    uint64_t best = lo;
    int64_t cost = 0, best_cost = 0;  // relative to node lo
    for (uint64_t n = lo + 1; n <= search; ++n) {
      cost += LabelCost(Label(n));
      if (cost <= best_cost) {
        best = n;
        best_cost = cost;
      }
    }
    CommitTo(best);
    uint64_t to = search;
    search = best;
    lanes.Reset();
    Settle(to);
  }

  // The first position that the parse still reads.
  uint64_t Needed() const { return std::min(committed, search); }

  void End() {
    Run();
    if (avail > committed) CommitTo(avail);
    FlushGroup();
  }
};

void WriteHeader(uint32_t declared, std::vector<uint8_t>* out) {
  out->insert(out->end(), kSignature, kSignature + sizeof kSignature);
  out->push_back(format::kSzddModeA);
  out->push_back(0);
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(declared >> (8 * k)));
}

}  // namespace

struct Compressor::Impl {
  uint32_t declared;
  uint64_t received = 0;  // data bytes taken in
  bool header_written = false;
  bool overflow = false;

  // The bytes of data offsets [next - 4096, next + held), blanks before
  // offset 0; `next` is the first offset of the next segment to search.
  std::vector<uint8_t> window;
  uint64_t next = 0;
  Parser parser;

  explicit Impl(uint32_t length) : declared(length) { window.assign(kHistory, kBlank); }

  size_t Held() const { return window.size() - kHistory; }

  // Points the output at `out`, the header first on the first call.
  void Begin(std::vector<uint8_t>* out) {
    parser.out = out;
    if (header_written) return;
    header_written = true;
    WriteHeader(declared, out);
  }

  // Searches the next segment of `n` positions and parses it. Unless the
  // data ends within the bytes held, 18 bytes follow the segment, so every
  // limit is 18 and no byte beyond them is read: the matches are those of a
  // search that knows where the data ends.
  void SearchNext(size_t n) {
    size_t end = window.size();
    window.resize(end + kPad, 0);
    size_t at;
    parser.Extend(n, &at);
    Ring& r = parser.ring;
    std::memcpy(r.bytes + at, window.data() + kHistory, n);
    ThreadSearch().Run(window.data(), FirstCandidate(next), kHistory, kHistory + n, end, r.lens + at,
                       r.dists + at);
    window.resize(end);
    parser.Run();
    window.erase(window.begin(), window.begin() + long(n));
    next += n;
  }

  void Take(const uint8_t* data, size_t size) {
    while (size > 0) {
      size_t piece = std::min(size, kSegment);
      window.insert(window.end(), data, data + piece);
      data += piece;
      size -= piece;
      while (Held() >= kSegment + kMaxMatch) SearchNext(kSegment);
    }
  }

  void End() {
    while (Held() > 0) SearchNext(std::min(Held(), kSegment));
    parser.End();
  }
};

Compressor::Compressor(uint32_t expanded_length) : impl_(new Impl(expanded_length)) {}
Compressor::~Compressor() = default;

bool Compressor::Update(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  Impl& s = *impl_;
  s.Begin(out);
  uint64_t room = s.declared - s.received;
  if (size > room) {
    s.overflow = true;
    size = size_t(room);
  }
  s.received += size;
  s.Take(data, size);
  s.parser.out = nullptr;
  return !s.overflow;
}

bool Compressor::Finish(std::vector<uint8_t>* out) {
  Impl& s = *impl_;
  s.Begin(out);
  s.End();
  s.parser.out = nullptr;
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

// Parses the segment of `n` positions from node `s` whose bytes and matches
// the ring holds at `at`, as if the member began there: its labels go into
// the ring, and its state at the end, its decided nodes and the items of its
// path into *guess.
void Speculate(Ring* ring, size_t at, uint64_t s, size_t n, Speculation* guess, std::vector<uint8_t>* trace) {
  // Of node x at label[x - s - 1]; read as unsigned, which takes no widening
  // with sign on the path from one step to the next.
  const uint16_t* label = reinterpret_cast<const uint16_t*>(ring->labels + at);
  guess->end.Reset();
  guess->end.Settle(ring->lens + at, ring->labels + at, n);
  guess->last = 0;
  guess->start_count = 0;
  guess->items = 0;
  auto step = [label, s](uint64_t x) { return LabelStep(label[x - s - 1]); };
  uint64_t e = s + n;
  if (n <= kMaxMatch) return;
  guess->last = Meet(e - (kMaxMatch - 1), e, s, step);
  // Early starts, so that the member's parse may settle only a little of
  // the segment itself and take its items after the first start that it
  // has reached with the same labels.
  for (uint64_t off : {64u, 1024u, 8192u}) {
    uint64_t a = s + off;
    if (guess->last == 0 || a > guess->last) break;
    uint64_t node = Meet(a - (kMaxMatch - 1), a, s, step);
    if (node != 0) guess->starts[guess->start_count++] = Speculation::Start{node, 0, 0};
  }
  if (guess->start_count == 0) return;
  uint64_t from = guess->starts[0].node;
  thread_local std::vector<uint8_t> lower;
  thread_local std::vector<uint32_t> place;
  size_t steps = TraceInTwo(from, guess->last, step, trace, &lower, &place);
  // Through locals, which the stores of the items cannot alias.
  const uint8_t* first = trace->data();
  const uint8_t* t = first + steps;
  size_t nodes = size_t(guess->last - from);
  guess->bytes.resize(nodes + 16);
  guess->literals.assign(nodes / 64 + 2, 0);
  uint8_t* const o0 = guess->bytes.data();
  uint8_t* o = o0;
  uint64_t* lit = guess->literals.data();
  const uint8_t* b = ring->bytes + at;  // of position x at b[x - s]
  const uint16_t* d = ring->dists + at;
  const size_t count = guess->start_count;
  size_t items = 0, next = 0;
  uint64_t want = guess->starts[0].node;  // the next start, none past the last
  uint64_t word = 0;                      // the literal bits of the items from the last multiple of 64
  uint64_t x = from;
  while (t > first) {
    if (x == want) {
      guess->starts[next].item = items;
      guess->starts[next].byte = size_t(o - o0);
      want = ++next < count ? guess->starts[next].node : ~uint64_t(0);
      continue;
    }
    size_t group = 1;  // items taken now: eight, their flags at once, where no start can fall among them
    if ((items & 7) == 0 && t - first >= 8 && want - x > 8 * kMaxMatch) {
      group = 8;
      word |= uint64_t(LiteralFlags(Load64(t - 8))) << (items & 63);
    } else {
      word |= uint64_t(t[-1] == 1) << (items & 63);
    }
    for (size_t k = 0; k < group; ++k) {
      size_t len = *--t;
      o += PutItem(o, len, x, b[x - s], d[x - s]);
      x += len;
    }
    items += group;
    if ((items & 63) == 0) {
      lit[(items >> 6) - 1] = word;
      word = 0;
    }
  }
  lit[items >> 6] = word;
  guess->start_count = next;
  guess->items = items;
}

// Searches segment k (of `segment` positions) of an input of `size` bytes
// it, writing its bytes and matches into the ring at `at` (the matches are
// those that Compressor finds there), then parses it as if the member began
// at its first node: the labels go into the ring and the parse's state at its
// end into *end.
bool SearchSegment(uint64_t k, uint64_t size, size_t segment, const ReadAtFn& read_at, SegmentSearch* searcher,
                   std::vector<uint8_t>* buf, Ring* ring, size_t at, Speculation* guess) {
  uint64_t d0 = k * segment, d1 = std::min<uint64_t>(d0 + segment, size);
  uint64_t ahead = std::min<uint64_t>(d1 + kMaxMatch, size);
  size_t n = size_t(d1 - d0);
  // (*buf)[0] is data offset d0 - 4096: the 4096 bytes before the segment,
  // then the segment and its lookahead, and zeros after them (the buffer
  // is kept from segment to segment, and all else is read into it).
  size_t held = kHistory + size_t(ahead - d0);
  buf->resize(held + kPad);
  uint8_t* w = buf->data();
  std::memset(w + held, 0, kPad);
  // Blanks stand for what comes before the data, within the first 4096 bytes.
  size_t blanks = size_t(std::min<uint64_t>(kHistory, kHistory - std::min<uint64_t>(d0, kHistory)));
  std::memset(w, kBlank, blanks);
  if (blanks < kHistory && !read_at(d0 - (kHistory - blanks), w + blanks, kHistory - blanks)) return false;
  if (ahead > d0 && !read_at(d0, w + kHistory, size_t(ahead - d0))) return false;
  uint8_t* lens = ring->lens + at;
  searcher->Run(w, FirstCandidate(d0), kHistory, kHistory + n, kHistory + size_t(ahead - d0), lens,
                ring->dists + at);
  std::memcpy(ring->bytes + at, w + kHistory, n);
  Speculate(ring, at, kHistory + d0, n, guess, buf);
  return true;
}

}  // namespace

bool CompressParallel(uint32_t length, const ReadAtFn& read_at, unsigned threads, std::vector<uint8_t>* out,
                      const std::function<void(uint64_t)>& on_progress) {
  return CompressParallel(
      length, read_at, threads,
      [out](const uint8_t* data, size_t size) {
        out->insert(out->end(), data, data + size);
        return true;
      },
      on_progress);
}

// Positions that a member's compression holds at the least, 16 segments: the
// undecided nodes (at most kMaxPending and a decision's interval, 9
// segments) with room to spare for those searched ahead of the parse.
constexpr size_t kHeld = 16 * kSegment;
static_assert(kHeld > kMaxPending + kCommitEvery + 2 * kSegment, "room beyond the undecided nodes");

// The segments of a member in flight between the threads that search them
// and the one that parses them at the time. Segment k is searched and parsed
// on its own into slot k mod `slots` of the parser's ring, which holds the
// segments searched ahead of the parse and those that it has not decided.
// The thread that finds the next segment to parse ready (most often the one
// that has just searched it) parses it, and any ready after it.
struct ParallelCompressor::Impl {
  uint32_t length;
  size_t segment;  // positions per segment
  bool serial;  // the parse settles every node itself
  ReadAtFn read_at;
  WriteFn write;
  std::function<void(uint64_t)> on_progress;
  std::function<void()> on_work;
  uint64_t count;
  size_t slots = 1;
  Parser parser;
  std::vector<Speculation> specs;
  std::vector<uint8_t> decided;  // what the parse has decided and not yet written
  mutable std::mutex mu;
  std::vector<char> ready;
  uint64_t next = 0;      // the next segment to search
  uint64_t parsed = 0;    // the next segment to parse
  uint64_t released = 0;  // the first segment still held
  unsigned searching = 0; // segments being searched
  bool parsing = false;   // a thread parses
  bool written = false;   // the whole member went to `write`
  bool failed = false;
  bool reported = false;  // Finished was returned

  // `segment` positions a segment (kSegment but in tests); with `serial_parse`, the member's
  // parse settles every node itself.
  Impl(uint32_t size, ReadAtFn read, WriteFn out, Options options, size_t segment_size = kSegment,
       bool serial_parse = false)
      : length(size), segment(segment_size), serial(serial_parse),
        read_at(std::move(read)), write(std::move(out)), on_progress(std::move(options.on_progress)),
        on_work(std::move(options.on_work)) {
    count = (uint64_t(length) + segment - 1) / segment;
    size_t most = std::max(kHeld, options.window * kSegment);
    while (slots < count && slots * segment < most) slots *= 2;
    parser.ring.Resize(slots * segment, kHistory, kHistory);
    specs.resize(slots);
    ready.assign(slots, 0);
    parser.out = &decided;
    WriteHeader(length, &decided);
  }

  bool Room() const { return !failed && next < count && next < released + slots; }
  bool ParseReady() const { return !failed && !parsing && !written && (parsed == count || ready[parsed % slots]); }
  bool HasWork(bool parse) const { return (parse && ParseReady()) || Room(); }
  bool Ok() const {
    std::lock_guard<std::mutex> lock(mu);
    return written && !failed;
  }

  // Searches the next segment; called with the lock held and Room() true,
  // and returns with it held.
  void SearchOne(std::unique_lock<std::mutex>& lock) {
    uint64_t k = next++;
    ++searching;
    lock.unlock();
    size_t slot = size_t(k % slots);
    thread_local std::vector<uint8_t> buf;
    bool ok = SearchSegment(k, length, segment, read_at, &ThreadSearch(), &buf, &parser.ring, slot * segment,
                            &specs[slot]);
    if (ok && on_progress) on_progress(std::min<uint64_t>(segment, length - k * segment));
    lock.lock();
    --searching;
    ready[slot] = 1;
    if (!ok) failed = true;
  }

  // Parses the ready segments in order, and ends the member after the last;
  // called with the lock held and ParseReady() true, and returns with it held.
  void ParseReadyOnes(std::unique_lock<std::mutex>& lock) {
    parsing = true;
    while (!failed && parsed < count && ready[parsed % slots]) {
      uint64_t k = parsed;
      size_t slot = size_t(k % slots);
      ready[slot] = 0;
      lock.unlock();
      parser.avail += std::min<uint64_t>(segment, length - k * segment);
      if (serial) {
        parser.Run();
      } else {
        parser.CommitSpeculated(specs[slot], parser.RunSpeculated(specs[slot].end));
      }
      bool ok = decided.empty() || write(decided.data(), decided.size());
      decided.clear();
      lock.lock();
      ++parsed;
      released = (parser.Needed() - kHistory) / segment;
      if (!ok) failed = true;
    }
    if (!failed && parsed == count) {
      lock.unlock();
      parser.End();
      bool ok = decided.empty() || write(decided.data(), decided.size());
      decided.clear();
      lock.lock();
      if (ok) {
        written = true;
      } else {
        failed = true;
      }
    }
    parsing = false;
  }

  // One piece of work: the parse of what is ready, else the search of a
  // segment, then the parse if that made it ready; other threads are told
  // when work is left for them.
  Step Work(bool parse) {
    std::unique_lock<std::mutex> lock(mu);
    bool worked = false;
    if (!(parse && ParseReady()) && Room()) {
      SearchOne(lock);
      worked = true;
    }
    if (parse && ParseReady()) {
      ParseReadyOnes(lock);
      worked = true;
    }
    if ((written || failed) && searching == 0 && !parsing && !reported) {
      reported = true;
      return Step::Finished;
    }
    bool left = HasWork(true);
    lock.unlock();
    if (worked && left && on_work) on_work();
    return worked ? Step::Worked : Step::Idle;
  }
};

ParallelCompressor::ParallelCompressor(uint32_t length, ReadAtFn read_at, WriteFn write, Options options)
    : impl_(new Impl(length, std::move(read_at), std::move(write), std::move(options))) {}
ParallelCompressor::~ParallelCompressor() = default;
ParallelCompressor::Step ParallelCompressor::Work(bool parse) { return impl_->Work(parse); }
bool ParallelCompressor::HasWork(bool parse) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->HasWork(parse);
}
bool ParallelCompressor::ok() const { return impl_->Ok(); }

namespace {

// CompressParallel in segments of `segment` positions; with `serial`, the
// member's parse settles every node itself.
bool CompressOnThreads(uint32_t length, const ReadAtFn& read_at, unsigned threads, size_t segment, bool serial,
                       const WriteFn& write, const std::function<void(uint64_t)>& on_progress) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The threads that find no work wait for the next piece that a working
  // thread makes ready, or for the end.
  std::mutex mu;
  std::condition_variable cv;
  uint64_t generation = 0;
  bool finished = false;
  ParallelCompressor::Options options;
  options.on_progress = on_progress;
  options.on_work = [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++generation;
    cv.notify_all();
  };
  ParallelCompressor::Impl job(length, read_at, write, std::move(options), segment, serial);
  auto serve = [&] {
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (finished) return;
        seen = generation;
      }
      ParallelCompressor::Step step = job.Work(true);
      std::unique_lock<std::mutex> lock(mu);
      if (step == ParallelCompressor::Step::Finished) {
        finished = true;
        cv.notify_all();
        return;
      }
      if (step == ParallelCompressor::Step::Idle) cv.wait(lock, [&] { return finished || generation != seen; });
    }
  };
  std::vector<std::thread> pool;
  for (uint64_t t = 1; t < std::min<uint64_t>(threads, job.count); ++t) pool.emplace_back(serve);
  serve();
  for (std::thread& t : pool) t.join();
  return job.Ok();
}

}  // namespace

bool CompressParallel(uint32_t length, const ReadAtFn& read_at, unsigned threads, const WriteFn& write,
                      const std::function<void(uint64_t)>& on_progress) {
  return CompressOnThreads(length, read_at, threads, kSegment, false, write, on_progress);
}

bool CompressParallelInSegments(uint32_t length, const ReadAtFn& read_at, unsigned threads, size_t segment,
                                bool serial_parse, std::vector<uint8_t>* out) {
  if (segment < 32 || segment > kSegment || (segment & (segment - 1)) != 0) return false;
  return CompressOnThreads(length, read_at, threads, segment, serial_parse, [out](const uint8_t* data, size_t size) {
    out->insert(out->end(), data, data + size);
    return true;
  }, nullptr);
}

}  // namespace szdd
