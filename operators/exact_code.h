#ifndef NATJOIN_OPERATORS_EXACT_CODE_H_
#define NATJOIN_OPERATORS_EXACT_CODE_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Six-bit codes: digits, upper- and lower-case letters, '-' and '_';
// 0xFF for any other byte.
constexpr std::array<uint8_t, 256> MakeWideCodes() {
  std::array<uint8_t, 256> codes{};
  for (auto& c : codes) c = 0xFF;
  uint8_t next = 0;
  for (int c = '0'; c <= '9'; ++c) codes[c] = next++;
  for (int c = 'A'; c <= 'Z'; ++c) codes[c] = next++;
  for (int c = 'a'; c <= 'z'; ++c) codes[c] = next++;
  codes['-'] = next++;
  codes['_'] = next++;
  return codes;
}
// Four-bit codes, from 1: digits and "+-./:"; 0 for any other byte.
constexpr std::array<uint8_t, 256> MakeNarrowCodes() {
  std::array<uint8_t, 256> codes{};
  uint8_t next = 1;
  for (int c = '0'; c <= '9'; ++c) codes[c] = next++;
  for (char c : std::string_view("+-./:")) codes[static_cast<unsigned char>(c)] = next++;
  return codes;
}
inline constexpr std::array<uint8_t, 256> kWideCodes = MakeWideCodes();
inline constexpr std::array<uint8_t, 256> kNarrowCodes = MakeNarrowCodes();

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
  uint64_t narrow = 0;
  uint64_t wide = 0;
  bool narrow_fits = true;
  bool wide_fits = n <= 10;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t four = kNarrowCodes[p[i]];
    const uint64_t six = kWideCodes[p[i]];
    narrow_fits = narrow_fits && four != 0;
    wide_fits = wide_fits && six != 0xFF;
    narrow |= four << (4 * i);
    // Past ten bytes the wide form is out anyway; keep the shift in range.
    wide |= (six & 63) << (6 * (i % 10));
  }
  if (narrow_fits) {
    *code = (uint64_t{7} << 60) | narrow;
    return true;
  }
  if (wide_fits) {
    *code = (uint64_t{1} << 62) | (uint64_t{n - 8} << 60) | wide;
    return true;
  }
  return false;
}

#endif  // NATJOIN_OPERATORS_EXACT_CODE_H_
