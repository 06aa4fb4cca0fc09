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
  const bool narrow_fits = narrow_gap == 0;
  const bool wide_fits = (not_wide & kNotWide) == 0;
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
