// The parallel compressor in segments other than its own, for tests and fuzzing only.
#ifndef SZDD_SEGMENTS_H
#define SZDD_SEGMENTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "szdd/szdd.h"

namespace szdd {

// CompressParallel with segments of `segment` positions (a power of two from
// 32 to 32 Ki; false otherwise) in place of 32 KiB: small segments put many
// segment boundaries into a small input. The matches' lengths are those of
// Compress, and so is the size; a distance among equal sources may differ
// near a segment boundary (the search ends there), so the bytes are those of
// Compress for 32 KiB alone. With serial_parse, the member's parse settles
// every node itself, as Compress does, in place of taking each segment's own
// parse where the two agree: the reference that the parallel parse must
// equal for any segments and threads.
bool CompressParallelInSegments(uint32_t length, const ReadAtFn& read_at, unsigned threads, size_t segment,
                                bool serial_parse, std::vector<uint8_t>* out);

}  // namespace szdd

#endif  // SZDD_SEGMENTS_H
