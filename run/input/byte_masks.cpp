/*
 * Finds line breaks, commas and quotes in blocks of bytes, with scalar, SSE2 and AVX2 versions
 * that give the same results. A caller gets a ByteScanner from ByteScannerFor, which checks what
 * the CPU can run before handing out a table of two functions. The classifiers turn each 64 bytes
 * into one bit mask per kind of byte, and the break finders stop at the first match. Each break
 * finder passes the bytes too few for its own step to the next narrower one, down to single bytes.
 */
#include "run/input/byte_masks.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define NATJOIN_X86 1
#include <immintrin.h>
#else
#define NATJOIN_X86 0
#endif

namespace {

// A byte times kOnes is that byte repeated eight times: '\n' * kOnes is 0x0a0a0a0a0a0a0a0a.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;

// The high bit of each byte of `word` that equals the byte `c` repeated in
// `pattern`; exact, with no borrow from one byte into the next.
inline uint64_t EqualBytes(uint64_t word, uint64_t pattern) {
  const uint64_t x = word ^ pattern;
  // A byte of x is zero just where the bytes match. Adding 0x7f to its low seven bits sets the
  // high bit unless they are all zero (0x01 gives 0x80, 0x00 gives 0x7f), and or-ing x covers a
  // byte of 0x80. The sum is at most 0xfe, so it never carries out of its byte.
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// The high bits of the eight bytes gathered into the low eight bits, byte i
// to bit i. The partial products land on distinct bits, so nothing carries.
inline uint64_t GatherHighBits(uint64_t high) {
  // The shift moves byte i's flag to bit 8i, and the multiplier's bit 56 - 7i lifts it to bit 56 +
  // i. For byte 2, bit 23 becomes 16, then 16 + 42 = 58, and the last shift leaves bit 2.
  return ((high >> 7) * 0x0102040810204080ull) >> 56;
}

// Eight bytes as a number whose low byte is the first of them.
inline uint64_t LoadWord(const char* p) {
  uint64_t word;
  // Copying allows any alignment of p, which a cast to uint64_t* would not.
  std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Marks the 64 bytes at `p`, eight at a time in ordinary registers.
inline void Classify64Scalar(const char* p, uint64_t* breaks, uint64_t* delimiters,
                             uint64_t* quotes) {
  uint64_t b = 0;
  uint64_t d = 0;
  uint64_t q = 0;
  for (int k = 0; k < 8; ++k) {
    const uint64_t word = LoadWord(p + 8 * k);
    const uint64_t nl = EqualBytes(word, '\n' * kOnes);
    const uint64_t quote = EqualBytes(word, '\'' * kOnes);
    b |= GatherHighBits(nl) << (8 * k);
    // Quotes count as delimiters too, so they are set in both masks.
    d |= GatherHighBits(EqualBytes(word, ',' * kOnes) | quote) << (8 * k);
    q |= GatherHighBits(quote) << (8 * k);
  }
  *breaks = b;
  *delimiters = d;
  *quotes = q;
}

// Runs `classify64` over whole 64-byte words and over a zero-padded copy of
// the last partial one; a zero byte is neither a break nor a delimiter.
template <typename Classify64>
inline void ClassifyWith(Classify64 classify64, const char* p, size_t n, uint64_t* breaks,
                         uint64_t* delimiters, uint64_t* quotes) {
  // For n = 70, word 0 is read in place and the last 6 bytes go through the padded copy into word
  // 1. A multiple of 64 needs no copy, and n = 0 writes nothing.
  size_t w = 0;
  for (; 64 * w + 64 <= n; ++w) classify64(p + 64 * w, breaks + w, delimiters + w, quotes + w);
  if (64 * w < n) {
    alignas(64) char tail[64] = {};
    std::memcpy(tail, p + 64 * w, n - 64 * w);
    classify64(tail, breaks + w, delimiters + w, quotes + w);
  }
}

void ClassifyScalar(const char* p, size_t n, uint64_t* breaks, uint64_t* delimiters,
                    uint64_t* quotes) {
  ClassifyWith(Classify64Scalar, p, n, breaks, delimiters, quotes);
}

size_t FindBreakScalar(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t nl = EqualBytes(LoadWord(p + i), '\n' * kOnes);
    // The lowest set bit is the high bit of the first matching byte, so dividing by 8 gives its
    // index: bit 23 is byte 2.
    if (nl != 0) return i + static_cast<size_t>(__builtin_ctzll(nl)) / 8;
  }
  for (; i < n; ++i) {
    if (p[i] == '\n') return i;
  }
  return n;
}

#if NATJOIN_X86

inline uint64_t Mask16(__m128i bytes) { return static_cast<uint16_t>(_mm_movemask_epi8(bytes)); }

inline void Classify64Sse2(const char* p, uint64_t* breaks, uint64_t* delimiters,
                           uint64_t* quotes) {
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('\'');
  uint64_t b = 0;
  uint64_t d = 0;
  uint64_t q = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i is_quote = _mm_cmpeq_epi8(v, quote);
    b |= Mask16(_mm_cmpeq_epi8(v, nl)) << (16 * k);
    d |= Mask16(_mm_or_si128(_mm_cmpeq_epi8(v, comma), is_quote)) << (16 * k);
    q |= Mask16(is_quote) << (16 * k);
  }
  *breaks = b;
  *delimiters = d;
  *quotes = q;
}

void ClassifySse2(const char* p, size_t n, uint64_t* breaks, uint64_t* delimiters,
                  uint64_t* quotes) {
  ClassifyWith(Classify64Sse2, p, n, breaks, delimiters, quotes);
}

size_t FindBreakSse2(const char* p, size_t n) {
  const __m128i nl = _mm_set1_epi8('\n');
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const uint64_t m = Mask16(_mm_cmpeq_epi8(v, nl));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctzll(m));
  }
  // With no break in the rest, the scalar scan returns n - i, so the sum is n as FindBreakFn
  // requires.
  return i + FindBreakScalar(p + i, n - i);
}

// The target attribute lets this function use AVX2 while the rest of the file is built without it,
// so it may run only after ScanIsaAvailable has confirmed AVX2. The cast to uint32_t matters: a
// match in byte 31 makes the int negative, and widening it directly would set the upper 32 bits,
// which belong to the other half.
__attribute__((target("avx2"))) inline uint64_t Mask32(__m256i bytes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

__attribute__((target("avx2"))) inline void Classify64Avx2(const char* p, uint64_t* breaks,
                                                           uint64_t* delimiters, uint64_t* quotes) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i quote = _mm256_set1_epi8('\'');
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  *breaks = Mask32(_mm256_cmpeq_epi8(lo, nl)) | Mask32(_mm256_cmpeq_epi8(hi, nl)) << 32;
  const __m256i lo_quote = _mm256_cmpeq_epi8(lo, quote);
  const __m256i hi_quote = _mm256_cmpeq_epi8(hi, quote);
  *delimiters = Mask32(_mm256_or_si256(_mm256_cmpeq_epi8(lo, comma), lo_quote)) |
                Mask32(_mm256_or_si256(_mm256_cmpeq_epi8(hi, comma), hi_quote)) << 32;
  *quotes = Mask32(lo_quote) | Mask32(hi_quote) << 32;
}

// Repeats the loop of ClassifyWith, which lacks the AVX2 target and so could not inline
// Classify64Avx2. A change to the tail handling belongs in both.
__attribute__((target("avx2"))) void ClassifyAvx2(const char* p, size_t n, uint64_t* breaks,
                                                  uint64_t* delimiters, uint64_t* quotes) {
  size_t w = 0;
  for (; 64 * w + 64 <= n; ++w) {
    Classify64Avx2(p + 64 * w, breaks + w, delimiters + w, quotes + w);
  }
  if (64 * w < n) {
    alignas(64) char tail[64] = {};
    std::memcpy(tail, p + 64 * w, n - 64 * w);
    Classify64Avx2(tail, breaks + w, delimiters + w, quotes + w);
  }
}

__attribute__((target("avx2"))) size_t FindBreakAvx2(const char* p, size_t n) {
  const __m256i nl = _mm256_set1_epi8('\n');
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const uint64_t m = Mask32(_mm256_cmpeq_epi8(v, nl));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctzll(m));
  }
  return i + FindBreakSse2(p + i, n - i);
}

#endif  // NATJOIN_X86

constexpr ByteScanner kScalar = {ClassifyScalar, FindBreakScalar};
#if NATJOIN_X86
constexpr ByteScanner kSse2 = {ClassifySse2, FindBreakSse2};
constexpr ByteScanner kAvx2 = {ClassifyAvx2, FindBreakAvx2};
#endif

}  // namespace

// Scalar and SSE2 are settled when the code is built; only AVX2 is asked of the CPU at run time.
bool ScanIsaAvailable(ScanIsa isa) {
  switch (isa) {
    case ScanIsa::kBest:
    case ScanIsa::kScalar:
      return true;
    case ScanIsa::kSse2:
      return NATJOIN_X86 != 0;
    case ScanIsa::kAvx2:
#if NATJOIN_X86
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  // Reached only by a value outside the enumerators.
  return false;
}

ScanIsa BestScanIsa() {
  // A static local, so the CPU is asked once, and initialization is thread-safe.
  static const ScanIsa best = ScanIsaAvailable(ScanIsa::kAvx2)   ? ScanIsa::kAvx2
                              : ScanIsaAvailable(ScanIsa::kSse2) ? ScanIsa::kSse2
                                                                 : ScanIsa::kScalar;
  return best;
}

const ByteScanner& ByteScannerFor(ScanIsa isa) {
  // An unavailable set is replaced before the tables are chosen, so asking for kAvx2 on an x86 CPU
  // without it gives kSse2. The returned reference is to a constant table and stays valid.
  if (isa == ScanIsa::kBest || !ScanIsaAvailable(isa)) isa = BestScanIsa();
#if NATJOIN_X86
  if (isa == ScanIsa::kAvx2) return kAvx2;
  if (isa == ScanIsa::kSse2) return kSse2;
#endif
  return kScalar;
}
