#ifndef NATJOIN_ENGINE_VALUE_HASH_H_
#define NATJOIN_ENGINE_VALUE_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

__extension__ using Uint128 = unsigned __int128;

/// Multiplies two words and folds the 128-bit product: a fast, well-mixing
/// step for hashing.
inline uint64_t MixWords(uint64_t a, uint64_t b) {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

/// Spreads the bits of a word over all of it, so that its top bits and the
/// rest are as good as random; a bijection (its inverse is in RowIndex).
inline uint64_t SpreadBits(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

/// Hashes the bytes of `value`, continuing from `seed` so that several
/// values can be hashed as one key. Equal byte strings hash equally. The
/// length goes through the mixing with what came before, so that values
/// of a key cannot cancel out: ('x', '', '') and ('', '', 'x') differ.
inline uint64_t HashValue(std::string_view value, uint64_t seed) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t kLen = 0xD6E8FEB86659FD93ull;
  const char* p = value.data();
  size_t n = value.size();
  uint64_t h = MixWords(seed ^ n ^ kLen, kMul);
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = MixWords(h ^ word, kMul);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = MixWords(h ^ word, kLen);
  }
  return h;
}

/// Whether the `n` bytes at `p` and `q` are equal, for n from
/// sizeof(Word) to twice that: the first and the last word of each,
/// overlapping when n is less than twice the word.
template <typename Word>
inline bool SameEnds(const char* p, const char* q, size_t n) {
  Word p0, p1, q0, q1;
  std::memcpy(&p0, p, sizeof(Word));
  std::memcpy(&q0, q, sizeof(Word));
  std::memcpy(&p1, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(&q1, q + n - sizeof(Word), sizeof(Word));
  return ((p0 ^ q0) | (p1 ^ q1)) == 0;
}

/// Whether `a` and `b` hold the same bytes. Values of up to sixteen bytes,
/// most keys, are compared with a few loads instead of a call.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return SameEnds<uint64_t>(p, q, n);
  if (n >= 4) return SameEnds<uint32_t>(p, q, n);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

/// A seed for hashing drawn from the system's randomness once per run, so
/// that keys cannot be chosen ahead to collide.
uint64_t RunHashSeed();

#endif  // NATJOIN_ENGINE_VALUE_HASH_H_
