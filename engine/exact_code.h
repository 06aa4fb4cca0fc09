#ifndef NATJOIN_ENGINE_EXACT_CODE_H_
#define NATJOIN_ENGINE_EXACT_CODE_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A value short enough, or made of few enough kinds of byte, is written as
// a number of 63 bits from which it could be read back: two such values
// are equal exactly when their numbers are, so an index keyed on them need
// never compare the values themselves. Three forms, told apart by the top
// bits:
//   bits 62-59 zero   up to seven bytes of any kind: the length in bits
//                     58-56, the bytes below, first byte lowest;
//   bits 62-60 = 100, 101 or 110
//                     eight to ten letters, digits, '-' or '_', six bits
//                     each from bit 0; bits 61-60 the length less eight;
//   bits 62-60 = 111  eight to fifteen digits or "+-./:", four bits each
//                     from bit 0 (never 0, so the length is where they
//                     stop).
// The forms never overlap, and which one a value takes depends on its
// bytes alone.

namespace exact_code_internal {

// Both codes of each byte in one entry: bits 0-3 the four-bit code (digits
// and "+-./:", from 1; 0 for any other byte), bits 4-9 the six-bit code
// (digits, upper- and lower-case letters, '-' and '_'), and bit 10 set for
// a byte without a six-bit code.
constexpr uint32_t kNotWide = uint32_t{1} << 10;
constexpr std::array<uint16_t, 256> MakeCodes() {
  std::array<uint16_t, 256> codes{};
  for (auto& c : codes) c = kNotWide;
  uint16_t wide = 0;
  for (int c = '0'; c <= '9'; ++c) codes[c] = static_cast<uint16_t>(wide++ << 4);
  for (int c = 'A'; c <= 'Z'; ++c) codes[c] = static_cast<uint16_t>(wide++ << 4);
  for (int c = 'a'; c <= 'z'; ++c) codes[c] = static_cast<uint16_t>(wide++ << 4);
  codes['-'] = static_cast<uint16_t>(wide++ << 4);
  codes['_'] = static_cast<uint16_t>(wide++ << 4);
  uint16_t narrow = 1;
  for (int c = '0'; c <= '9'; ++c) codes[c] = static_cast<uint16_t>(codes[c] | narrow++);
  for (char c : std::string_view("+-./:")) {
    codes[static_cast<unsigned char>(c)] =
        static_cast<uint16_t>(codes[static_cast<unsigned char>(c)] | narrow++);
  }
  return codes;
}
inline constexpr std::array<uint16_t, 256> kCodes = MakeCodes();

// The bytes of a value of at most seven bytes as a number, first byte lowest.
inline uint64_t LoadShort(std::string_view v) {
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const size_t n = v.size();
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return uint64_t{low} | (uint64_t{high} << ((n - 4) * 8));
  }
  if (n == 0) return 0;
  return uint64_t{p[0]} | (uint64_t{p[n / 2]} << ((n / 2) * 8)) |
         (uint64_t{p[n - 1]} << ((n - 1) * 8));
}

}  // namespace exact_code_internal

/// Longest value that may have an exact code.
inline constexpr size_t kLongestExactValue = 15;

namespace exact_code_internal {

// The code of a value of 8 to kLongestExactValue bytes at `p`, one byte at
// a time; false when it has none.
inline bool LongCodeBytewise(const unsigned char* p, size_t n, uint64_t* code) {
  uint64_t narrow = 0;
  uint64_t wide = 0;
  uint32_t not_wide = n <= 10 ? 0 : kNotWide;
  uint32_t narrow_gap = 0;  // 1 once a byte has no four-bit code
  for (size_t i = 0; i < n; ++i) {
    const uint32_t codes = kCodes[p[i]];
    not_wide |= codes;
    narrow_gap |= (codes & 15) == 0 ? 1 : 0;
    narrow |= uint64_t{codes & 15} << (4 * i);
    // Past ten bytes the wide form is out anyway; keep the shift in range.
    wide |= uint64_t{(codes >> 4) & 63} << ((6 * i) & 63);
  }
  if (narrow_gap == 0) {
    *code = (uint64_t{7} << 60) | narrow;
    return true;
  }
  if ((not_wide & kNotWide) == 0) {
    *code = (uint64_t{1} << 62) | (uint64_t{n - 8} << 60) | wide;
    return true;
  }
  return false;
}

#if defined(__SSE2__)

// Sixteen bytes from `p`. Its caller keeps only the first ones, which are
// the value's; the others may lie past the end of what `p` points into,
// but never on another page, so the load cannot fault. The sanitizers
// would see it read past its object, and are told not to look.
__attribute__((no_sanitize("address", "thread"))) inline __m128i LoadOnPage(
    const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bytes of `v` in [lo, lo + len), as 0xff; len below 128.
inline __m128i InRange(__m128i v, char lo, char len) {
  const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(lo)), _mm_set1_epi8(-128));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(len - 128)));
}

// LongCodeBytewise for all sixteen bytes at once: the same codes.
inline bool LongCodeVector(const unsigned char* p, size_t n, uint64_t* code) {
  constexpr size_t kPage = 4096;
  __m128i v;
  if ((reinterpret_cast<uintptr_t>(p) & (kPage - 1)) <= kPage - 16) {
    v = LoadOnPage(p);
  } else {
    alignas(16) unsigned char copy[16] = {};
    std::memcpy(copy, p, n);
    v = _mm_load_si128(reinterpret_cast<const __m128i*>(copy));
  }
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i valid =
      _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)),
                     _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  v = _mm_and_si128(v, valid);
  const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto code_of = [&](__m128i where, __m128i value) { return _mm_and_si128(where, value); };
  const auto all_valid = [&](__m128i has) {
    return (_mm_movemask_epi8(_mm_or_si128(has, _mm_xor_si128(valid, ones))) & 0xffff) == 0xffff;
  };

  // Four-bit codes: digits from 1, then "+-./:".
  const __m128i digit = InRange(v, '0', 10);
  const __m128i dash_to_slash = InRange(v, '-', 3);  // "-./"
  const __m128i plus = is('+');
  const __m128i colon = is(':');
  if (all_valid(_mm_or_si128(_mm_or_si128(digit, dash_to_slash), _mm_or_si128(plus, colon)))) {
    __m128i narrow = code_of(digit, _mm_sub_epi8(v, _mm_set1_epi8('0' - 1)));
    narrow = _mm_or_si128(narrow, code_of(plus, _mm_set1_epi8(11)));
    narrow = _mm_or_si128(narrow, code_of(dash_to_slash, _mm_sub_epi8(v, _mm_set1_epi8('-' - 12))));
    narrow = _mm_or_si128(narrow, code_of(colon, _mm_set1_epi8(15)));
    // Two codes a byte: byte 2i takes the low half, byte 2i + 1 the high.
    __m128i pairs = _mm_or_si128(narrow, _mm_srli_epi16(narrow, 4));
    pairs = _mm_and_si128(pairs, _mm_set1_epi16(0x00ff));
    *code = (uint64_t{7} << 60) |
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, pairs)));
    return true;
  }
  if (n > 10) return false;

  // Six-bit codes: digits, upper- and lower-case letters, '-' and '_'.
  const __m128i upper = InRange(v, 'A', 26);
  const __m128i lower = InRange(v, 'a', 26);
  const __m128i dash = is('-');
  const __m128i underscore = is('_');
  if (!all_valid(_mm_or_si128(_mm_or_si128(digit, upper),
                              _mm_or_si128(lower, _mm_or_si128(dash, underscore))))) {
    return false;
  }
  __m128i wide = code_of(digit, _mm_sub_epi8(v, _mm_set1_epi8('0')));
  wide = _mm_or_si128(wide, code_of(upper, _mm_sub_epi8(v, _mm_set1_epi8('A' - 10))));
  wide = _mm_or_si128(wide, code_of(lower, _mm_sub_epi8(v, _mm_set1_epi8('a' - 36))));
  wide = _mm_or_si128(wide, code_of(dash, _mm_set1_epi8(62)));
  wide = _mm_or_si128(wide, code_of(underscore, _mm_set1_epi8(63)));
  // Joined two by two: 12 bits a pair, 24 a four, 48 an eight.
  wide = _mm_or_si128(_mm_and_si128(wide, _mm_set1_epi16(0x00ff)),
                      _mm_and_si128(_mm_srli_epi16(wide, 2), _mm_set1_epi16(0x0fc0)));
  wide = _mm_or_si128(_mm_and_si128(wide, _mm_set1_epi32(0x00000fff)),
                      _mm_and_si128(_mm_srli_epi32(wide, 4), _mm_set1_epi32(0x00fff000)));
  wide = _mm_or_si128(_mm_and_si128(wide, _mm_set1_epi64x(0x0000000000ffffff)),
                      _mm_and_si128(_mm_srli_epi64(wide, 8), _mm_set1_epi64x(0x0000ffffff000000)));
  const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(wide));
  const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(wide, wide)));
  *code = (uint64_t{1} << 62) | (uint64_t{n - 8} << 60) | low | (high << 48);
  return true;
}

#endif  // __SSE2__

}  // namespace exact_code_internal

/// Sets `*code` to the exact code of `value` and returns true when it has
/// one: a number below 2^63 that no other value shares (see above).
/// Values of up to seven bytes always have one; longer values only when
/// made of the bytes above.
inline bool ExactCode(std::string_view value, uint64_t* code) {
  using namespace exact_code_internal;
  const size_t n = value.size();
  if (n <= 7) {
    *code = (uint64_t{n} << 56) | LoadShort(value);
    return true;
  }
  if (n > kLongestExactValue) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
#if defined(__SSE2__)
  return LongCodeVector(p, n, code);
#else
  return LongCodeBytewise(p, n, code);
#endif
}

/// For the exact code `code` of a value of up to seven bytes, each from
/// '+' to ':' (digits and "+,-./:"), sets `*packed` to the value in 31
/// bits, its length above four bits a byte, with bit 31 set, and returns
/// true; false for any other code. Values packed alike are equal.
inline bool PackShortNumber(uint64_t code, uint32_t* packed) {
  if ((code >> 59) != 0) return false;  // a longer value's code
  const uint64_t n = code >> 56;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t valid = (uint64_t{1} << (8 * n)) - 1;
  const uint64_t bytes = code & valid;
  const uint64_t high = (0x80 * kOnes) & valid;
  const uint64_t from = ('+' * kOnes) & valid;
  // Each byte below 0x80, not below '+' (bit 7 survives taking '+' away
  // from it with bit 7 set) and not above ':' (adding 0x7f - ':' keeps it
  // below 0x80).
  if ((bytes & high) != 0 || (((bytes | high) - from) & high) != high ||
      ((bytes + ((0x7f - ':') * kOnes & valid)) & high) != 0) {
    return false;
  }
  // Four bits a byte, gathered two, four and eight at a time.
  uint64_t x = bytes - from;
  x = (x | (x >> 4)) & 0x00ff00ff00ff00ffull;
  x = (x | (x >> 8)) & 0x0000ffff0000ffffull;
  x = (x | (x >> 16)) & 0x00000000ffffffffull;
  *packed = static_cast<uint32_t>((uint64_t{1} << 31) | (n << 28) | x);
  return true;
}

#endif  // NATJOIN_ENGINE_EXACT_CODE_H_
