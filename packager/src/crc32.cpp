#include "ravelpod/crc32.h"

#include <format/integrity.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RAVELPOD_CRC32_FOLD 1
#include <immintrin.h>
#endif

namespace ravelpod {

#if RAVELPOD_CRC32_FOLD
namespace {

// The register is folded in the bit-reflected domain of the CRC's polynomial P (0x104C11DB7):
// each constant is x^n mod P for the n named, reflected and shifted left by one bit.
constexpr uint64_t kFold512Low = 0x154442BD4;   // n = 4 * 128 + 32: folds 64 bytes ahead
constexpr uint64_t kFold512High = 0x1C6E41596;  // n = 4 * 128 - 32
constexpr uint64_t kFold128Low = 0x1751997D0;   // n = 128 + 32: folds 16 bytes ahead
constexpr uint64_t kFold128High = 0x0CCAA009E;  // n = 128 - 32
constexpr uint64_t kFold64 = 0x163CD6124;       // n = 64
// P reflected, and the reflection of floor(x^64 / P), for the Barrett reduction to 32 bits.
constexpr uint64_t kPoly = 0x1DB710641;
constexpr uint64_t kMu = 0x1F7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("sse4.1"))) inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The register after size bytes (at least 64, a multiple of 16), from the register c.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBytes(uint32_t c, const uint8_t* p, size_t size) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(c)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k512 = _mm_set_epi64x(int64_t(kFold512High), int64_t(kFold512Low));
  for (; size >= 64; p += 64, size -= 64) {
    x0 = Fold(x0, k512, Load(p));
    x1 = Fold(x1, k512, Load(p + 16));
    x2 = Fold(x2, k512, Load(p + 32));
    x3 = Fold(x3, k512, Load(p + 48));
  }
  const __m128i k128 = _mm_set_epi64x(int64_t(kFold128High), int64_t(kFold128Low));
  x0 = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; size >= 16; p += 16, size -= 16) x0 = Fold(x0, k128, Load(p));
  // 128 bits to 64, then to 32 by Barrett's reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k128, 0x10));
  __m128i t = _mm_srli_si128(x0, 4);
  x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), _mm_set_epi64x(0, int64_t(kFold64)), 0x00);
  x0 = _mm_xor_si128(x0, t);
  const __m128i barrett = _mm_set_epi64x(int64_t(kMu), int64_t(kPoly));
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

}  // namespace
#endif

void Crc32Fast::Update(const uint8_t* data, size_t size) {
#if RAVELPOD_CRC32_FOLD
  if (size >= 64 && CanFold()) {
    size_t bulk = size & ~size_t(15);
    state_ = FoldBytes(state_, data, bulk);
    data += bulk;
    size -= bulk;
  }
#endif
  state_ = format::Crc32Wide::Step(state_, data, size);
}

}  // namespace ravelpod
