// The SZDD codec: round trips on data that stresses the format, optimality
// against an independent reference parse, the expander's window semantics,
// bad input, and interop with Debian's mscompress/msexpand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "szdd/segments.h"
#include "szdd/szdd.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Random(size_t n, unsigned seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(rng() % alphabet);
  return b;
}

Bytes Text(size_t n) {
  static const char* words[] = {"the ", "installer ", "copies ", "each ", "file ", "into ", "its ",
                                "folder, ", "and ", "then ", "says ", "so.\r\n", "   ", "Setup "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 14];
  s.resize(n);
  return FromString(s);
}

// Repeats of `block` that a match can only reach at exactly `distance` back.
Bytes Periodic(size_t period, size_t n, unsigned seed) {
  Bytes block = Random(period, seed);
  Bytes out;
  while (out.size() < n) out.insert(out.end(), block.begin(), block.end());
  out.resize(n);
  return out;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Expands with the textbook loop, independently of the library: flags from
// the low bit, 1 a literal, 0 a match at an absolute window position.
Bytes ReferenceExpand(const Bytes& m) {
  uint8_t window[4096];
  std::fill(window, window + 4096, ' ');
  size_t pos = 4080, p = 14;
  Bytes out;
  while (p < m.size()) {
    unsigned flags = m[p++];
    for (int bit = 0; bit < 8 && p < m.size(); ++bit, flags >>= 1) {
      if (flags & 1) {
        out.push_back(window[pos] = m[p++]);
        pos = (pos + 1) & 4095;
      } else {
        if (p + 1 >= m.size()) return out;
        size_t src = m[p] | (m[p + 1] & 0xF0) << 4, len = (m[p + 1] & 15) + 3;
        p += 2;
        for (size_t k = 0; k < len; ++k) {
          out.push_back(window[pos] = window[(src + k) & 4095]);
          pos = (pos + 1) & 4095;
        }
      }
    }
  }
  return out;
}

// The size of the shortest member: a brute-force longest match at every
// position over the data seen as preceded by 4096 blanks (distances 1 to
// 4096, lengths 3 to 18), and a shortest path over all lengths.
size_t OptimalSize(const Bytes& data) {
  Bytes all(4096, ' ');
  all.insert(all.end(), data.begin(), data.end());
  size_t n = data.size();
  std::vector<uint64_t> cost(n + 1, ~uint64_t(0));
  cost[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t at = 4096 + i, limit = std::min<size_t>(18, n - i), best = 0;
    for (size_t d = 1; d <= 4096 && best < limit; ++d) {
      size_t l = 0;
      while (l < limit && all[at - d + l] == all[at + l]) ++l;
      best = std::max(best, l);
    }
    cost[i + 1] = std::min(cost[i + 1], cost[i] + 9);
    for (size_t l = 3; l <= best; ++l) cost[i + l] = std::min(cost[i + l], cost[i] + 17);
  }
  return 14 + size_t((cost[n] + 7) / 8);
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> StressCases() {
  std::vector<Case> c;
  c.push_back({"empty", {}});
  c.push_back({"one byte", {0x41}});
  c.push_back({"one blank", {' '}});
  c.push_back({"two bytes", {1, 2}});
  c.push_back({"run of zeros", Bytes(100000, 0)});
  c.push_back({"run of blanks", Bytes(70000, ' ')});
  c.push_back({"blanks then text", FromString(std::string(40, ' ') + "hello" + std::string(17, ' ') + "x")});
  c.push_back({"text", Text(200000)});
  c.push_back({"random", Random(50000, 1)});
  c.push_back({"two letters", Random(60000, 2, 2)});
  c.push_back({"overlap period 1..17", Periodic(3, 5000, 3)});
  c.push_back({"period 4096 (farthest match)", Periodic(4096, 20000, 4)});
  c.push_back({"period 4097 (just out of reach)", Periodic(4097, 20000, 5)});
  c.push_back({"period 4095", Periodic(4095, 20000, 6)});
  // Matches of exactly 3 and exactly 18: repeated 3- and 18-byte words
  // separated by bytes that never repeat nearby.
  Bytes three, eighteen;
  for (int k = 0; k < 3000; ++k) {
    three.insert(three.end(), {'a', 'b', 'c', uint8_t(k), uint8_t(k >> 8)});
    Bytes w = FromString("eighteen-byte-word");
    eighteen.insert(eighteen.end(), w.begin(), w.end());
    eighteen.insert(eighteen.end(), {uint8_t(k), uint8_t(k >> 8)});
  }
  c.push_back({"length 3", three});
  c.push_back({"length 18", eighteen});
  // Repeats right at the start sit at window positions 4080.. and wrap past 4095.
  c.push_back({"wrap at the window's end", Periodic(7, 60, 8)});
  Bytes mixed = Text(30000);
  Bytes z(300000, 0), r = Random(20000, 9);
  mixed.insert(mixed.end(), z.begin(), z.end());
  mixed.insert(mixed.end(), r.begin(), r.end());
  mixed.insert(mixed.end(), z.begin(), z.end());
  c.push_back({"text, long runs, random", mixed});
  return c;
}

TEST(SzddCompress, RoundTripsAndHeader) {
  std::vector<Case> cases = StressCases();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].name);
    const Bytes& d = cases[k].data;
    Bytes m = szdd::Compress(d.data(), d.size());
    ASSERT_GE(m.size(), 14u);
    EXPECT_TRUE(szdd::IsSzdd(m.data(), m.size()));
    EXPECT_TRUE(std::equal(szdd::kSignature, szdd::kSignature + 8, m.begin()));
    EXPECT_EQ(m[8], 0x41);
    EXPECT_EQ(m[9], 0);
    EXPECT_EQ(Le32(&m[10]), d.size());
    EXPECT_LE(m.size(), szdd::MaxCompressedSize(d.size()));
    Bytes out;
    ASSERT_EQ(szdd::Expand(m.data(), m.size(), &out), szdd::Status::Ok);
    EXPECT_TRUE(out == d);
    EXPECT_TRUE(ReferenceExpand(m) == d);
  }
}

TEST(SzddCompress, StreamsGiveTheSameBytes) {
  std::vector<Case> cases = StressCases();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].name);
    const Bytes& d = cases[k].data;
    Bytes whole = szdd::Compress(d.data(), d.size());
    // Odd chunk sizes, including single bytes.
    szdd::Compressor c{uint32_t(d.size())};
    Bytes streamed;
    size_t at = 0, step = 1;
    while (at < d.size()) {
      size_t n = std::min(step, d.size() - at);
      ASSERT_TRUE(c.Update(d.data() + at, n, &streamed));
      at += n;
      step = step * 3 + 1;
      if (step > 100000) step = 7;
    }
    ASSERT_TRUE(c.Finish(&streamed));
    EXPECT_TRUE(streamed == whole);
    // The expander fed one byte at a time.
    szdd::Expander e;
    Bytes out;
    for (uint8_t b : whole) ASSERT_EQ(e.Update(&b, 1, &out), szdd::Status::Ok);
    EXPECT_EQ(e.Finish(), szdd::Status::Ok);
    EXPECT_TRUE(out == d);
    // And in growing pieces, its output handed to a function.
    szdd::Expander to_fn;
    Bytes handed;
    auto take = [&](const uint8_t* p, size_t n) {
      EXPECT_GT(n, 0u);
      handed.insert(handed.end(), p, p + n);
    };
    for (size_t from = 0, piece = 1; from < whole.size(); from += piece, piece = piece * 5 + 3) {
      ASSERT_EQ(to_fn.Update(whole.data() + from, std::min(piece, whole.size() - from), take), szdd::Status::Ok);
    }
    EXPECT_EQ(to_fn.Finish(), szdd::Status::Ok);
    EXPECT_TRUE(handed == d);
  }
}

TEST(SzddCompress, ParseIsOptimal) {
  // Small inputs where the brute-force reference is quick; alphabets small
  // enough to give many overlapping choices, with blanks to reach the window.
  for (unsigned seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Bytes d = Random(1500 + seed * 250, seed, 2 + seed % 4);
    for (auto& b : d) b = b == 0 ? ' ' : uint8_t('a' + b);
    if (seed % 3 == 0) d.insert(d.begin(), 20, ' ');
    Bytes m = szdd::Compress(d.data(), d.size());
    EXPECT_EQ(m.size(), OptimalSize(d));
  }
  Bytes t = Text(6000);
  EXPECT_EQ(szdd::Compress(t.data(), t.size()).size(), OptimalSize(t));
  // Across the boundaries of the 32 KiB search segments: zeros (quick for
  // the reference), then text and a run reaching over the first boundary, a
  // stretch of few letters over the second, then text again.
  Bytes across(31000, 0), few = Random(1200, 30, 3), run(600, 'z'), text = Text(3000);
  across.insert(across.end(), text.begin(), text.begin() + 1500);
  across.insert(across.end(), run.begin(), run.end());
  across.insert(across.end(), 31500, 0);
  across.insert(across.end(), few.begin(), few.end());
  across.insert(across.end(), text.begin(), text.end());
  ASSERT_GT(across.size(), 65536u + 1000);
  EXPECT_EQ(szdd::Compress(across.data(), across.size()).size(), OptimalSize(across));
  // The last position of a segment has no later match to bound its own: amid
  // random bytes, an 18-byte repeat starts there, and a nearer copy of its
  // first three bytes must not end the search.
  Bytes last(32768 - 2000, 0), noise = Random(3000, 31);
  last.insert(last.end(), noise.begin(), noise.end());
  std::copy(noise.begin() + 1000, noise.begin() + 1018, last.begin() + 32767);
  std::copy(noise.begin() + 1000, noise.begin() + 1003, last.begin() + 32267);
  last[32270] = uint8_t(noise[1003] ^ 1);
  EXPECT_EQ(szdd::Compress(last.data(), last.size()).size(), OptimalSize(last));
  // Runs of one byte of many lengths, each followed by a byte or two that
  // may repeat: the longest match often starts inside an earlier run of the
  // same length or a longer one, or reaches a run only partly.
  for (unsigned seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "runs, seed " << seed);
    std::mt19937 rng(100 + seed);
    const uint8_t bytes[] = {0, 0xFF, ' ', 'a'};
    Bytes runs;
    while (runs.size() < 12000) {
      runs.insert(runs.end(), 1 + rng() % 24, bytes[rng() % 4]);
      for (unsigned k = rng() % 3; k > 0; --k) runs.push_back(uint8_t('p' + rng() % 3));
    }
    EXPECT_EQ(szdd::Compress(runs.data(), runs.size()).size(), OptimalSize(runs));
  }
  // Sixteen blanks are one match into the initial window.
  Bytes blanks(16, ' ');
  EXPECT_EQ(szdd::Compress(blanks.data(), blanks.size()).size(), 14u + 1 + 2);
}

TEST(SzddCompress, ForcedDecisionCostsAtMostTwentyBytes) {
  // The period-doubling sequence keeps the paths to the recent nodes apart
  // for longer than the parse holds undecided nodes, so it decides once by
  // force, one byte over the optimum here. The bytes stay the same for the
  // stream and the parallel search, and expand back.
  Bytes d(300000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = __builtin_ctzll(i + 1) % 2 ? 'b' : 'a';
  Bytes m = szdd::Compress(d.data(), d.size());
  size_t optimal = OptimalSize(d);
  EXPECT_GT(m.size(), optimal) << "the forced decision is no longer reached";
  EXPECT_LE(m.size(), optimal + 20);
  Bytes out;
  ASSERT_EQ(szdd::Expand(m.data(), m.size(), &out), szdd::Status::Ok);
  EXPECT_TRUE(out == d);
  Bytes parallel;
  ASSERT_TRUE(szdd::CompressParallel(uint32_t(d.size()), [&](uint64_t o, uint8_t* b, size_t n) {
    std::copy(d.begin() + long(o), d.begin() + long(o + n), b);
    return true;
  }, 3, &parallel));
  EXPECT_TRUE(parallel == m);
}

TEST(SzddCompress, DeterministicAcrossInstances) {
  Bytes d = Text(100000);
  EXPECT_TRUE(szdd::Compress(d.data(), d.size()) == szdd::Compress(d.data(), d.size()));
}

TEST(SzddCompress, ParallelSearchGivesTheSameBytes) {
  // Many segments, with their boundaries inside runs, text and random data.
  Bytes d = Text(900000);
  Bytes r = Random(700000, 21), z(600000, 0), p = Periodic(4096, 1200000, 22);
  d.insert(d.end(), z.begin(), z.end());
  d.insert(d.end(), r.begin(), r.end());
  d.insert(d.end(), p.begin(), p.end());
  d.resize(3 * (size_t(1) << 20) + 17);
  Bytes whole = szdd::Compress(d.data(), d.size());
  auto read_at = [&](uint64_t offset, uint8_t* buf, size_t n) {
    std::copy(d.begin() + long(offset), d.begin() + long(offset + n), buf);
    return true;
  };
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Bytes out;
    uint64_t seen = 0;
    std::mutex mu;
    ASSERT_TRUE(szdd::CompressParallel(uint32_t(d.size()), read_at, threads, &out, [&](uint64_t n) {
      std::lock_guard<std::mutex> lock(mu);
      seen += n;
    }));
    EXPECT_TRUE(out == whole);
    EXPECT_EQ(seen, d.size());
  }
  Bytes small = Text(1000), out;
  ASSERT_TRUE(szdd::CompressParallel(1000, [&](uint64_t o, uint8_t* b, size_t n) {
    std::copy(small.begin() + long(o), small.begin() + long(o + n), b);
    return true;
  }, 4, &out));
  EXPECT_TRUE(out == szdd::Compress(small.data(), small.size()));
  out.clear();
  EXPECT_TRUE(szdd::CompressParallel(0, read_at, 4, &out));
  EXPECT_EQ(out.size(), 14u);
  // Handed out in pieces as they are decided: the same bytes, many pieces;
  // a failing write fails the member.
  Bytes pieces;
  size_t calls = 0;
  ASSERT_TRUE(szdd::CompressParallel(uint32_t(d.size()), read_at, 3, [&](const uint8_t* p, size_t n) {
    pieces.insert(pieces.end(), p, p + n);
    ++calls;
    return true;
  }));
  EXPECT_TRUE(pieces == whole);
  EXPECT_GT(calls, 10u);
  calls = 0;
  EXPECT_FALSE(szdd::CompressParallel(uint32_t(d.size()), read_at, 3, [&](const uint8_t*, size_t) {
    return ++calls < 5;
  }));
  EXPECT_EQ(calls, 5u);
  // A failing read fails the whole member.
  out.clear();
  EXPECT_FALSE(szdd::CompressParallel(uint32_t(d.size()), [&](uint64_t o, uint8_t* b, size_t n) {
    return o < 2000000 && read_at(o, b, n);
  }, 3, &out));
}

// The member's parse on many threads takes each segment's own parse from
// where the two agree, and decides by force where the serial parse does:
// inputs whose decisions come late or never (the period-doubling sequence,
// long runs, few letters), in segments down to 32 positions so that their
// boundaries fall anywhere, give on 1 to 16 threads the bytes of the serial
// parse over the same matches, and in 32 KiB segments those of Compress.
TEST(SzddCompress, ParallelParseGivesTheSerialBytes) {
  auto doubling = [](size_t n) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = __builtin_ctzll(i + 1) % 2 ? 'b' : 'a';
    return d;
  };
  std::mt19937 rng(41);
  Bytes runs;
  while (runs.size() < 24000) {
    runs.insert(runs.end(), 1 + rng() % 300, uint8_t(" \0z"[rng() % 3]));
    for (unsigned k = rng() % 4; k > 0; --k) runs.push_back(uint8_t('p' + rng() % 3));
  }
  runs.insert(runs.end(), 70000, 0);
  Bytes mixed = Text(9000), r = Random(5000, 42), z(12000, ' ');
  mixed.insert(mixed.end(), z.begin(), z.end());
  mixed.insert(mixed.end(), r.begin(), r.end());
  Bytes tail = doubling(9000);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  const std::vector<size_t> all = {32, 128, 1024, 32768}, large = {1024, 32768};
  const struct {
    const char* name;
    Bytes data;
    std::vector<size_t> segments;
  } cases[] = {
      {"random", Random(20000, 43), all},
      {"two letters", Random(20000, 44, 2), all},
      {"text", Text(30000), all},
      {"runs of many lengths, then a long one", runs, all},
      {"text, blanks, random, period doubling", mixed, all},
      {"period 4096", Periodic(4096, 30000, 45), all},
      {"period doubling: late decisions", doubling(60000), all},
      {"period doubling: a forced decision", doubling(300000), large},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Bytes& d = cases[k].data;
    Bytes serial = szdd::Compress(d.data(), d.size());
    auto read_at = [&](uint64_t offset, uint8_t* buf, size_t n) {
      std::copy(d.begin() + long(offset), d.begin() + long(offset + n), buf);
      return true;
    };
    for (size_t segment : cases[k].segments) {
      SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].name << ", segments of " << segment);
      Bytes reference;
      ASSERT_TRUE(szdd::CompressParallelInSegments(uint32_t(d.size()), read_at, 4, segment, true, &reference));
      EXPECT_EQ(reference.size(), serial.size());
      if (segment == 32768) EXPECT_TRUE(reference == serial);
      for (unsigned threads = 1; threads <= 16; ++threads) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Bytes out;
        ASSERT_TRUE(szdd::CompressParallelInSegments(uint32_t(d.size()), read_at, threads, segment, false, &out));
        ASSERT_TRUE(out == reference) << out.size() << " bytes, serially " << reference.size();
      }
    }
  }
  Bytes out;
  EXPECT_FALSE(szdd::CompressParallelInSegments(100, [](uint64_t, uint8_t*, size_t) { return true; }, 2, 100, false, &out));
}

TEST(SzddCompress, StreamChecksTheDeclaredLength) {
  Bytes d = Text(100);
  szdd::Compressor shorter{50};
  Bytes out;
  EXPECT_FALSE(shorter.Update(d.data(), d.size(), &out));
  szdd::Compressor longer{200};
  out.clear();
  EXPECT_TRUE(longer.Update(d.data(), d.size(), &out));
  EXPECT_FALSE(longer.Finish(&out));
}

Bytes Member(uint32_t length, const Bytes& lz) {
  Bytes m(szdd::kSignature, szdd::kSignature + 8);
  m.push_back(0x41);
  m.push_back(0);
  for (int k = 0; k < 4; ++k) m.push_back(uint8_t(length >> (8 * k)));
  m.insert(m.end(), lz.begin(), lz.end());
  return m;
}

TEST(SzddExpand, MatchesNameAbsoluteWindowPositions) {
  struct {
    const char* what;
    uint32_t length;
    Bytes lz;
    std::string want;
  } cases[] = {
      // Literals "abc" land at 4080..4082; a match at 0xFF0 (4080), length 6,
      // copies them and then itself: an overlapping copy.
      {"overlap from 4080", 9, {0x07, 'a', 'b', 'c', 0xF0, 0xF3}, "abcabcabc"},
      // A match at position 0 copies initial blanks.
      {"initial blanks", 5, {0x01, 'x', 0x00, 0x01}, "x    "},
      // Literals fill 4080..4095 and wrap to 0; a match at 4094 reads across the end.
      {"wrap", 20,
       {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 0x01, 'q', 0xFE, 0xF0},
       "abcdefghijklmnopqopq"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].what);
    Bytes m = Member(cases[k].length, cases[k].lz);
    Bytes out;
    ASSERT_EQ(szdd::Expand(m.data(), m.size(), &out), szdd::Status::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), cases[k].want);
  }
}

TEST(SzddExpand, BadInputIsReported) {
  Bytes good = szdd::Compress(Text(5000).data(), 5000);
  struct {
    const char* what;
    Bytes member;
    uint64_t max;
    szdd::Status want;
  } cases[] = {
      {"empty", {}, szdd::kDefaultMaxLength, szdd::Status::NotSzdd},
      {"wrong signature", Bytes{'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x34, 0x41, 0, 0, 0, 0, 0},
       szdd::kDefaultMaxLength, szdd::Status::NotSzdd},
      {"mode B", Bytes{'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 0x42, 0, 0, 0, 0, 0}, szdd::kDefaultMaxLength,
       szdd::Status::NotSzdd},
      {"header cut", Bytes(good.begin(), good.begin() + 12), szdd::kDefaultMaxLength, szdd::Status::Truncated},
      {"data cut", Bytes(good.begin(), good.end() - 5), szdd::kDefaultMaxLength, szdd::Status::Truncated},
      {"match cut in half", Member(6, {0x01, 'a', 0xF0}), szdd::kDefaultMaxLength, szdd::Status::Truncated},
      {"literal past the length", Member(1, {0x03, 'a', 'b'}), szdd::kDefaultMaxLength, szdd::Status::Corrupt},
      {"match past the length", Member(3, {0x01, 'a', 0xF0, 0xF0}), szdd::kDefaultMaxLength, szdd::Status::Corrupt},
      {"byte after the end, group open", Member(1, {0x01, 'a', 0xF0}), szdd::kDefaultMaxLength,
       szdd::Status::Corrupt},
      {"item after the end, next group", Member(8, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 'x'}),
       szdd::kDefaultMaxLength, szdd::Status::Corrupt},
      {"a lone flag byte after the end is accepted",
       Member(8, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00}), szdd::kDefaultMaxLength, szdd::Status::Ok},
      {"declared length too large", Member(0xFFFFFFF0u, {0x01, 'a'}), szdd::kDefaultMaxLength,
       szdd::Status::TooLarge},
      {"over the caller's limit", good, 4999, szdd::Status::TooLarge},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].what);
    Bytes out;
    const Bytes& m = cases[k].member;
    EXPECT_EQ(szdd::Expand(m.data(), m.size(), &out, cases[k].max), cases[k].want);
    uint32_t declared = m.size() >= 14 ? Le32(&m[10]) : 0;
    EXPECT_LE(out.size(), declared);
    EXPECT_NE(szdd::StatusText(cases[k].want), std::string());
  }
  // An empty piece changes nothing; a refused header still tells its length.
  szdd::Expander e;
  Bytes out;
  EXPECT_EQ(e.Update(nullptr, 0, &out), szdd::Status::Ok);
  EXPECT_EQ(e.Update(good.data(), good.size(), &out), szdd::Status::Ok);
  EXPECT_EQ(e.Finish(), szdd::Status::Ok);
  szdd::Expander limited(4999);
  EXPECT_EQ(limited.Update(good.data(), good.size(), &out), szdd::Status::TooLarge);
  EXPECT_TRUE(limited.header_done());
  EXPECT_EQ(limited.expanded_length(), 5000u);
  // Every cut of a member fails as truncated, never as Ok.
  for (size_t cut = 14; cut < good.size(); ++cut) {
    Bytes out;
    ASSERT_EQ(szdd::Expand(good.data(), cut, &out), szdd::Status::Truncated) << "cut at " << cut;
  }
}

TEST(SzddExpand, RandomDataNeverOverruns) {
  std::mt19937 rng(11);
  for (int k = 0; k < 3000; ++k) {
    uint32_t declared = rng() % 3000;
    Bytes lz = Random(rng() % 400, unsigned(k));
    Bytes m = Member(declared, lz);
    Bytes out;
    szdd::Status s = szdd::Expand(m.data(), m.size(), &out);
    ASSERT_LE(out.size(), declared) << "case " << k;
    if (s == szdd::Status::Ok) ASSERT_EQ(out.size(), declared) << "case " << k;
  }
}

// --- interop with Debian's mscompress and msexpand ---

std::string TempDir() {
  char tmpl[] = "/tmp/szdd-test-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

std::vector<Case> InteropCases(bool tiny = true) {
  std::vector<Case> c;
  if (tiny) c.push_back({"one byte", {'q'}});
  c.push_back({"text", Text(150000)});
  c.push_back({"blanks and runs", FromString(std::string(5000, ' ') + std::string(3000, 'z') + "end")});
  c.push_back({"period 4096", Periodic(4096, 30000, 12)});
  c.push_back({"random", Random(40000, 13)});
  Bytes pe = ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/comdlg32.dll");
  if (pe.size() > 600000) pe.resize(600000);
  if (!pe.empty()) c.push_back({"PE file", pe});
  return c;
}

TEST(SzddInterop, MsexpandExpandsOurOutput) {
  if (!HaveTool("/usr/bin/msexpand")) GTEST_SKIP() << "msexpand is not installed";
  std::string dir = TempDir();
  std::vector<Case> cases = InteropCases();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].name);
    const Bytes& d = cases[k].data;
    std::string in = dir + "/m" + std::to_string(k), out = in + ".out";
    WriteFile(in, szdd::Compress(d.data(), d.size()));
    std::string cmd = "/usr/bin/msexpand < " + in + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(ReadFile(out) == d);
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST(SzddInterop, WeExpandMscompressOutput) {
  if (!HaveTool("/usr/bin/mscompress")) GTEST_SKIP() << "mscompress is not installed";
  std::string dir = TempDir();
  // mscompress stores a zero in place of the byte of a one-byte file, so
  // that case only goes the other way.
  std::vector<Case> cases = InteropCases(false);
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": " << cases[k].name);
    const Bytes& d = cases[k].data;
    std::string in = dir + "/f" + std::to_string(k);
    WriteFile(in, d);
    ASSERT_EQ(std::system(("/usr/bin/mscompress " + in).c_str()), 0);
    Bytes theirs = ReadFile(in + "_");
    Bytes out;
    ASSERT_EQ(szdd::Expand(theirs.data(), theirs.size(), &out), szdd::Status::Ok);
    EXPECT_TRUE(out == d);
    EXPECT_LE(szdd::Compress(d.data(), d.size()).size(), theirs.size());
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
