#include "operators/exact_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

TEST(ExactCode, WhichValuesHaveOne) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view value;
    bool has_code;
  } cases[] = {
      {""sv, true},
      {"a,b 'c\0"sv, true},  // up to seven bytes, any bytes at all
      {"\xff\xfe\x80"sv, true},
      {"k00171161"sv, true},  // letters and digits
      {"2024-01-15"sv, true},
      {"ABC_xyz-09"sv, true},
      {"abcdefghijk"sv, false},  // eleven letters
      {"abc defgh"sv, false},    // a space
      {"abcdefg'"sv, false},
      {"abcdefg\xe9"sv, false},
      {"12345678"sv, true},  // digits and "+-./:"
      {"-1234567.25"sv, true},
      {"12:30:45.123+01"sv, true},
      {"2024/01/15 12:30"sv, false},  // sixteen bytes
      {"1234567890123456"sv, false},
      {"12345678901234e5"sv, false},
  };
  for (const auto& c : cases) {
    uint64_t code = 0;
    EXPECT_EQ(ExactCode(c.value, &code), c.has_code) << c.value;
    if (c.has_code) {
      EXPECT_LT(code, uint64_t{1} << 63) << c.value;
    }
  }
}

// Two different values must never share a code: an index that trusts the
// code alone would join rows whose keys differ.
class Codes {
 public:
  // Records `value`'s code, if it has one; fails when another value has it.
  void Add(const std::string& value) {
    uint64_t code;
    if (!ExactCode(value, &code)) return;
    ASSERT_LT(code, uint64_t{1} << 63) << value;
    const auto [it, added] = by_code_.emplace(code, value);
    if (!added) {
      ASSERT_EQ(it->second, value) << "same code " << code;
    }
  }

 private:
  std::unordered_map<uint64_t, std::string> by_code_;
};

TEST(ExactCode, NoTwoValuesShareOne) {
  Codes codes;
  // Every value of six to twelve bytes over a few bytes that each form
  // treats apart: '0' (a zero in the wide form), a letter (wide only), a
  // dot (narrow only) and a byte of neither.
  const std::string kFew = "0a.~";
  for (size_t n = 0; n <= 12; ++n) {
    std::string value(n, kFew[0]);
    for (size_t i = 0;; ++i) {
      codes.Add(value);
      if (::testing::Test::HasFatalFailure()) return;
      size_t d = 0;  // the next value, counting in base 4
      while (d < n && value[d] == kFew.back()) value[d++] = kFew[0];
      if (d == n) break;
      value[d] = kFew[kFew.find(value[d]) + 1];
    }
  }
  // And random values over every byte the forms take, and a few they do
  // not, of every length up to past the longest.
  const std::string kMany = "0123456789abzAZ-_+./: ,'\x01\xff";
  std::mt19937_64 random(5);
  for (int i = 0; i < 400000; ++i) {
    std::string value(random() % (kLongestExactValue + 2), ' ');
    for (char& c : value) c = kMany[random() % kMany.size()];
    codes.Add(value);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
