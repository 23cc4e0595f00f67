// The SZDD round trip that two fuzz targets make: data compressed into a member expands back to
// the very bytes, and the streaming and parallel compressors, fed or read in pieces, give the
// same member byte for byte.
#pragma once
#include <szdd/szdd.h>

#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace fuzz {

// The round trip of size bytes, the parallel compressor on `threads` threads; the streaming one
// is fed pieces of 1 to 97 bytes (up to 24 KiB in an input over 4 KiB) as the bytes choose.
inline void RoundTrip(const uint8_t* data, size_t size, unsigned threads) {
  std::vector<uint8_t> member = szdd::Compress(data, size);
  FUZZ_CHECK(member.size() <= szdd::MaxCompressedSize(size));
  std::vector<uint8_t> back;
  FUZZ_CHECK(szdd::Expand(member.data(), member.size(), &back) == szdd::Status::Ok);
  FUZZ_CHECK(back.size() == size && (size == 0 || std::memcmp(back.data(), data, size) == 0));

  szdd::Compressor c(static_cast<uint32_t>(size));
  std::vector<uint8_t> streamed;
  size_t at = 0;
  while (at < size) {
    size_t piece = 1 + data[at] % 97 * (size > 4096 ? 257 : 1);
    if (piece > size - at) piece = size - at;
    FUZZ_CHECK(c.Update(data + at, piece, &streamed));
    at += piece;
  }
  FUZZ_CHECK(c.Finish(&streamed));
  FUZZ_CHECK(streamed == member);

  std::vector<uint8_t> parallel;
  auto read_at = [&](uint64_t offset, uint8_t* buffer, size_t n) {
    if (offset > size || n > size - offset) return false;
    if (n) std::memcpy(buffer, data + offset, n);
    return true;
  };
  FUZZ_CHECK(szdd::CompressParallel(static_cast<uint32_t>(size), read_at, threads, &parallel));
  FUZZ_CHECK(parallel == member);
}

}  // namespace fuzz
