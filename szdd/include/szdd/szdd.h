// SZDD codec: the compressed-file format of the classic COMPRESS and EXPAND tools.
//
// A member is the header of format/szdd.h followed by LZ data: flag bytes read from the
// low bit up (1 = literal byte, 0 = a two-byte match), matches naming an absolute
// position in the window that format/szdd.h describes, lengths kMinMatch to kMaxMatch,
// no end marker.
//
// Portable C++17 without exceptions of its own; nothing here reads past an input
// or writes past a declared length.
#ifndef SZDD_SZDD_H
#define SZDD_SZDD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <format/szdd.h>

namespace szdd {

constexpr size_t kHeaderSize = format::kSzddHeaderSize;
constexpr size_t kWindowSize = format::kSzddWindowSize;
constexpr size_t kMinMatch = format::kSzddMinMatch;
constexpr size_t kMaxMatch = format::kSzddMaxMatch;
inline constexpr const uint8_t (&kSignature)[8] = format::kSzddSignature;

// Largest expanded length that Expand accepts unless the caller gives another limit.
constexpr uint64_t kDefaultMaxLength = 0x7FFFFFFFu;

enum class Status { Ok, NotSzdd, Truncated, Corrupt, TooLarge };

// A short English description of the status ("ok", "not an SZDD file", ...).
const char* StatusText(Status status);

// True when data starts with a complete header: the signature and mode 'A'.
bool IsSzdd(const uint8_t* data, size_t size);

// Reads the header. NotSzdd when the input is empty or the signature or mode
// is wrong, Truncated when fewer than kHeaderSize bytes start like a header.
Status ReadHeader(const uint8_t* data, size_t size, uint32_t* expanded_length);

// Expands a whole member held in memory into *out (replacing its content).
// Ok only when the data yields exactly the declared length. Truncated when the
// data ends early, Corrupt when it holds more than the declared length (any
// item after it; a lone flag byte at the end is accepted), TooLarge when the
// declared length is above max_length. *out holds the bytes
// expanded so far after a failure.
Status Expand(const uint8_t* data, size_t size, std::vector<uint8_t>* out,
              uint64_t max_length = kDefaultMaxLength);

// Compresses data into a whole member, header included (byte 9 is 0).
// The parse is optimal (no other encoding of this format is shorter) unless
// it finds no decision for 256 Ki positions (rare; the period-doubling
// sequence does that): it then decides by force, to bound its memory, which
// costs at most 20 bytes each time. Requires size < 2^32. Deterministic.
std::vector<uint8_t> Compress(const uint8_t* data, size_t size);

// Upper bound of Compress's output for an input of `size` bytes.
constexpr uint64_t MaxCompressedSize(uint64_t size) {
  return kHeaderSize + size + (size + 7) / 8;
}

// Streaming compressor with bounded memory (a few MiB whatever the input size).
// The expanded length goes into the header, so it is given up front.
class Compressor {
 public:
  struct Impl;

  explicit Compressor(uint32_t expanded_length);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Feeds input; appends whatever compressed bytes are ready to *out
  // (the header comes with the first call). False when more bytes arrive
  // than the declared length.
  bool Update(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  // Flushes the rest into *out. False when the input was not exactly the
  // declared length (the output is then not a valid member).
  bool Finish(std::vector<uint8_t>* out);

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads `size` bytes at `offset` of an input; false on an error. Called from
// several threads at once.
using ReadAtFn = std::function<bool(uint64_t offset, uint8_t* buffer, size_t size)>;

// Compresses `length` bytes of an input into a whole member (appended to
// *out) on `threads` threads in all (0: one per core): the matches of each
// 32 KiB are searched and parsed in parallel, and the member's parse follows
// as the segments arrive. The bytes are those of Compress and Compressor.
// on_progress, when given, is called from the threads with each segment's
// size. False when a read fails.
bool CompressParallel(uint32_t length, const ReadAtFn& read_at, unsigned threads, std::vector<uint8_t>* out,
                      const std::function<void(uint64_t)>& on_progress = nullptr);

// The same member handed to `write` in pieces, in order, as the parse
// decides them, so that the caller need not hold it whole. False when a read
// or a write fails.
using WriteFn = std::function<bool(const uint8_t* data, size_t size)>;
bool CompressParallel(uint32_t length, const ReadAtFn& read_at, unsigned threads, const WriteFn& write,
                      const std::function<void(uint64_t)>& on_progress = nullptr);

// The compression of CompressParallel in pieces of work that any threads take
// in turn, none of them waiting for another: the search of a segment, and the
// parse of the segments searched so far, which hands what it decides to
// `write` (from whichever thread parses, one at a time, in order). Memory
// stays within a fixed number of segments.
class ParallelCompressor {
 public:
  struct Impl;
  enum class Step {
    Worked,    // did a piece of work
    Idle,      // found none to take now: other threads hold what is left
    Finished,  // completed the member (or saw it fail): returned to one call only,
               // once no thread works on it any more
  };

  struct Options {
    // Called from the threads with each segment's size as it is searched.
    std::function<void(uint64_t)> on_progress;
    // Called (from the threads that work, with no lock of the compressor
    // held) whenever a piece of work may have become ready for a thread
    // that found none.
    std::function<void()> on_work;
    // Segments that the compression may hold at once, those searched ahead
    // of the parse and those it has not decided; 16 at the least. More let
    // threads go on past a segment that is slow to be searched.
    size_t window = 16;
  };

  ParallelCompressor(uint32_t length, ReadAtFn read_at, WriteFn write, Options options);
  ~ParallelCompressor();
  ParallelCompressor(const ParallelCompressor&) = delete;
  ParallelCompressor& operator=(const ParallelCompressor&) = delete;

  // Takes a piece of the work that no thread holds: when `parse`, the parse
  // of the segments that are ready for it, else (or when there are none) the
  // search of the next segment if the parse has room for it. A caller that
  // may not write yet passes false; the segments then wait for a call that
  // passes true.
  Step Work(bool parse = true);
  // True when Work(parse) would find a piece of work now.
  bool HasWork(bool parse) const;
  // True once the member is written whole (after Finished); false on a failed
  // read or write.
  bool ok() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Streaming expander with a fixed-size state.
class Expander {
 public:
  // max_length: the largest declared length accepted (TooLarge above it).
  explicit Expander(uint64_t max_length = kDefaultMaxLength);
  ~Expander();
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  // Feeds member bytes (header first); appends expanded bytes to *out.
  // Returns Ok while the input is acceptable so far, otherwise the error,
  // which then sticks.
  Status Update(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  // The same, each piece of expanded bytes handed to out as it is made (at
  // most 256 KiB at a time, valid only during the call), with no copy between.
  using OutputFn = std::function<void(const uint8_t* data, size_t size)>;
  Status Update(const uint8_t* data, size_t size, const OutputFn& out);
  // Ends the input: Ok when exactly the declared length was produced.
  Status Finish();
  // The declared length once the header has been read, else 0.
  uint32_t expanded_length() const;
  bool header_done() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Callbacks for the stream helpers below. A reader fills up to `capacity`
// bytes and returns their number, 0 at the end, or -1 on an error; a writer
// returns false on an error.
using ReadFn = std::function<long long(uint8_t* buffer, size_t capacity)>;

enum class StreamResult { Ok, ReadError, WriteError, LengthMismatch };

// Compresses exactly `length` bytes from read into a member written to write.
// LengthMismatch when the reader ends early or has more.
StreamResult CompressStream(uint32_t length, const ReadFn& read,
                            const WriteFn& write);

// Expands a member from read to write. *status receives the codec's verdict;
// the result tells about the callbacks (ReadError/WriteError) or Ok.
StreamResult ExpandStream(const ReadFn& read, const WriteFn& write,
                          Status* status,
                          uint64_t max_length = kDefaultMaxLength);

}  // namespace szdd

#endif  // SZDD_SZDD_H
