// SZDD header, status texts and the expander.
#include "szdd/szdd.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace szdd {

namespace {
constexpr uint8_t kModeA = format::kSzddModeA;
constexpr size_t kModeAt = sizeof kSignature;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kWindowStart = format::kSzddWindowStart;
}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::NotSzdd: return "not an SZDD file";
    case Status::Truncated: return "truncated: the data ends before the declared length";
    case Status::Corrupt: return "corrupt: the data does not fit the declared length";
    case Status::TooLarge: return "the declared length is too large";
  }
  return "unknown status";
}

bool IsSzdd(const uint8_t* data, size_t size) {
  return size >= kHeaderSize && std::memcmp(data, kSignature, sizeof kSignature) == 0 &&
         data[kModeAt] == kModeA;
}

Status ReadHeader(const uint8_t* data, size_t size, uint32_t* expanded_length) {
  if (size == 0) return Status::NotSzdd;
  size_t known = std::min<size_t>(size, kModeAt + 1);
  for (size_t k = 0; k < known; ++k) {
    uint8_t want = k < kModeAt ? kSignature[k] : kModeA;
    if (data[k] != want) return Status::NotSzdd;
  }
  if (size < kHeaderSize) return Status::Truncated;
  const uint8_t* length = data + format::kSzddLengthAt;
  *expanded_length = uint32_t(length[0]) | uint32_t(length[1]) << 8 |
                     uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24;
  return Status::Ok;
}

// The expanded bytes go into a linear history: the 4096 bytes before the
// next one (blanks at first, the decoder's initial window) and the bytes made
// since they were last handed out. A match's window position becomes a
// distance back into it, so items copy whole words instead of byte by byte.
struct Expander::Impl {
  static constexpr size_t kChunk = size_t(1) << 18;  // bytes made between hand-outs
  static constexpr size_t kSlack = 32;               // room for a copy's overshoot
  // The most input of one flag group, and the word that its last literals read.
  static constexpr size_t kGroupIn = 1 + 2 * 8 + 8;
  static constexpr size_t kGroupOut = 8 * kMaxMatch; // most output of one flag group

  uint64_t max_length;
  Status status = Status::Ok;
  uint8_t header[kHeaderSize];
  size_t header_have = 0;
  uint32_t length = 0;
  uint64_t produced = 0;
  // Made once the header is read, sized for the declared length, so a small
  // member costs little memory to expand.
  std::unique_ptr<uint8_t[]> hist;
  size_t chunk = 0;           // bytes made between hand-outs: at most kChunk
  size_t have = kWindowSize;  // index in hist of the next byte
  unsigned flags = 0;
  int bits_left = 0;      // items left in the current flag group
  bool have_low = false;  // first byte of a match seen
  uint8_t low = 0;

  explicit Impl(uint64_t max) : max_length(max) {}

  // Out is called with each piece of output, straight from the history.
  template <class Out>
  Status Feed(const uint8_t* data, size_t size, const Out& out);
  // Hands the bytes made since `from` to out and, when the history is full,
  // keeps only its last 4096 bytes. Returns the new `from`.
  template <class Out>
  size_t HandOut(size_t from, const Out& out);
};

namespace {

// Copies the n (3 to 18) bytes that start back + 1 bytes back (back: the
// distance less one, 0 to 4095) to *dst, byte for byte as the window does
// where they overlap; may write up to 24 bytes. From 8 bytes back on, three
// words, each read once all its bytes are in place: one branch for nearly
// every match.
inline void CopyMatch(uint8_t* dst, size_t back, size_t n) {
  const uint8_t* src = dst - 1 - back;
  if (back >= 7) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
    std::memcpy(dst + 16, src + 16, 8);
  } else if (back == 0) {
    std::memset(dst, *src, n);
  } else {
    for (size_t k = 0; k < n; ++k) dst[k] = src[k];
  }
}

// The index of the lowest set bit of x, which is not 0.
inline unsigned LowestSetBit(unsigned x) {
#if defined(__GNUC__)
  return unsigned(__builtin_ctz(x));
#else
  unsigned n = 0;
  for (; !(x & 1); x >>= 1) ++n;
  return n;
#endif
}

// The distance back from the byte at window position `wpos` to the source
// at `src`, less one: 0 to 4095 (the source at wpos itself is the byte 4096
// back).
inline size_t Back(size_t wpos, size_t src) { return (wpos - src - 1) & kWindowMask; }

}  // namespace

template <class Out>
size_t Expander::Impl::HandOut(size_t from, const Out& out) {
  if (have > from) out(hist.get() + from, have - from);
  if (have < kWindowSize + chunk) return have;
  std::memmove(hist.get(), hist.get() + have - kWindowSize, kWindowSize);
  have = kWindowSize;
  return have;
}

template <class Out>
Status Expander::Impl::Feed(const uint8_t* data, size_t size, const Out& out) {
  if (status != Status::Ok || size == 0) return status;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  if (header_have < kHeaderSize) {
    size_t take = std::min<size_t>(kHeaderSize - header_have, size);
    std::memcpy(header + header_have, p, take);
    header_have += take;
    p += take;
    uint32_t len = 0;
    Status s = ReadHeader(header, header_have, &len);
    if (s == Status::NotSzdd) return status = s;
    if (header_have < kHeaderSize) return Status::Ok;
    length = len;
    if (len > max_length) return status = Status::TooLarge;
    chunk = size_t(std::min<uint64_t>(kChunk, uint64_t(len) + 1));
    hist.reset(new uint8_t[kWindowSize + chunk + kGroupOut + kSlack]);
    std::memset(hist.get(), format::kSzddWindowFill, kWindowSize);
  }
  // Local copies keep the loop tight; written back at the end.
  uint64_t made = produced;
  unsigned fl = flags;
  int left = bits_left;
  bool half = have_low;
  uint8_t lo = low;
  uint8_t* h = hist.get();
  size_t at = have, from = have;
  Status result = Status::Ok;
  while (p < end) {
    if (at >= kWindowSize + chunk) {
      have = at;
      from = at = HandOut(from, out);
    }
    // A whole flag group at once where it can neither run out of input nor
    // pass the declared length, so its items need no checks.
    if (left == 0 && size_t(end - p) >= kGroupIn && length - made >= kGroupOut) {
      // A bit for each item from the lowest up, set for a match, and a bit
      // set above the eighth: the number of low bits clear is the run of
      // literals that comes next, or the rest of the group when none follows.
      unsigned kinds = (*p++ ^ 0xFFu) | 0x100u;
      uint8_t* o = h + at;
      uint8_t* const first = o;
      // The window position of the byte at o, less one, is (o + before) &
      // kWindowMask: a match's distance is found with one subtraction.
      const uintptr_t before = uintptr_t(kWindowStart + made - 1) - reinterpret_cast<uintptr_t>(o);
      for (;;) {
        // A run of literals is copied as one word (eight bytes at most),
        // then the match that ends it.
        unsigned run = LowestSetBit(kinds);
        std::memcpy(o, p, 8);
        o += run;
        p += run;
        kinds >>= run;
        if (kinds == 1) break;
        kinds >>= 1;
        size_t lo = p[0], hi = p[1];
        p += 2;
        size_t n = (hi & 0x0F) + kMinMatch;
        // The distance back to the source, less one: 0 to 4095.
        size_t back = (reinterpret_cast<uintptr_t>(o) + before - lo - ((hi & 0xF0) << 4)) & kWindowMask;
        CopyMatch(o, back, n);
        o += n;
      }
      at += size_t(o - first);
      made += uint64_t(o - first);
      continue;
    }
    if (left == 0) {
      fl = *p++;
      left = 8;
      continue;
    }
    // Once the declared length is made, no item may follow. A flag byte
    // alone may: an encoder can write one ahead of items that never come.
    if (made >= length) { result = Status::Corrupt; break; }
    if (fl & 1) {
      h[at++] = *p++;
      ++made;
    } else if (!half) {
      lo = *p++;
      half = true;
      continue;
    } else {
      uint8_t hi = *p++;
      half = false;
      size_t src = lo | (size_t(hi & 0xF0) << 4);
      size_t n = (hi & 0x0F) + kMinMatch;
      if (made + n > length) { result = Status::Corrupt; break; }
      CopyMatch(h + at, Back((kWindowStart + made) & kWindowMask, src), n);
      at += n;
      made += n;
    }
    fl >>= 1;
    --left;
  }
  have = at;
  HandOut(from, out);
  produced = made;
  flags = fl;
  bits_left = left;
  have_low = half;
  low = lo;
  return status = result;
}

Expander::Expander(uint64_t max_length) : impl_(new Impl(max_length)) {}
Expander::~Expander() = default;

Status Expander::Update(const uint8_t* data, size_t size,
                        std::vector<uint8_t>* out) {
  return impl_->Feed(data, size, [out](const uint8_t* d, size_t n) { out->insert(out->end(), d, d + n); });
}

Status Expander::Update(const uint8_t* data, size_t size, const OutputFn& out) {
  return impl_->Feed(data, size, out);
}

Status Expander::Finish() {
  Impl& s = *impl_;
  if (s.status != Status::Ok) return s.status;
  if (s.header_have < kHeaderSize) {
    return s.status = s.header_have == 0 ? Status::NotSzdd : Status::Truncated;
  }
  if (s.have_low || s.produced < s.length) return s.status = Status::Truncated;
  return Status::Ok;
}

uint32_t Expander::expanded_length() const { return impl_->length; }
bool Expander::header_done() const {
  return impl_->header_have == kHeaderSize && impl_->status != Status::NotSzdd;
}

Status Expand(const uint8_t* data, size_t size, std::vector<uint8_t>* out,
              uint64_t max_length) {
  out->clear();
  uint32_t len = 0;
  Status s = ReadHeader(data, size, &len);
  if (s != Status::Ok) return s;
  if (len > max_length) return Status::TooLarge;
  // At most 8 matches of 18 bytes per 17 input bytes: never reserve more
  // than the data could yield.
  uint64_t most = uint64_t(size - kHeaderSize) / 17 * 144 + 144;
  out->reserve(size_t(std::min<uint64_t>(len, most)));
  Expander e(max_length);
  s = e.Update(data, size, out);
  if (s != Status::Ok) return s;
  return e.Finish();
}

StreamResult ExpandStream(const ReadFn& read, const WriteFn& write,
                          Status* status, uint64_t max_length) {
  Expander e(max_length);
  std::vector<uint8_t> in(1 << 16);
  std::vector<uint8_t> out;
  *status = Status::Ok;
  for (;;) {
    long long got = read(in.data(), in.size());
    if (got < 0) return StreamResult::ReadError;
    if (got == 0) break;
    out.clear();
    Status s = e.Update(in.data(), size_t(got), &out);
    if (!out.empty() && !write(out.data(), out.size())) {
      return StreamResult::WriteError;
    }
    if (s != Status::Ok) {
      *status = s;
      return StreamResult::Ok;
    }
  }
  *status = e.Finish();
  return StreamResult::Ok;
}

}  // namespace szdd
