#include "engine/exact_code.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// ExactCode reads a long value sixteen bytes at a time where it can: it
// must give the codes of the byte-at-a-time reading, and must not read
// past a value that ends where the readable memory ends.
TEST(ExactCode, AtATimeGivesTheCodesOfByteByByte) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* memory = static_cast<char*>(mapped);
  // Nothing can be read past the first page.
  ASSERT_EQ(::mprotect(memory + page, page, PROT_NONE), 0);
  const std::string kMany = "0123456789abzAZ-_+./: ,'`@[{\x01\x2c\x7f\x80\xff";
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    const size_t n = 8 + random() % (kLongestExactValue - 7);
    // Mostly values of one form, so that both forms are often complete.
    const std::string alphabet = i % 3 == 0   ? kMany
                                 : i % 3 == 1 ? std::string("0123456789+-./:")
                                              : std::string("0123456789azAZ-_");
    std::string value(n, ' ');
    for (char& c : value) c = alphabet[random() % alphabet.size()];
    if (random() % 4 == 0) value[random() % n] = kMany[random() % kMany.size()];
    // At the very end of the page, or anywhere before it.
    const size_t at = random() % 2 == 0 ? page - n : random() % (page - n + 1);
    std::memcpy(memory + at, value.data(), n);
    uint64_t expected = 0;
    const bool has = exact_code_internal::LongCodeBytewise(
        reinterpret_cast<const unsigned char*>(value.data()), n, &expected);
    uint64_t code = 0;
    ASSERT_EQ(ExactCode(std::string_view(memory + at, n), &code), has) << value;
    if (has) {
      ASSERT_EQ(code, expected) << value;
    }
  }
  ::munmap(mapped, 2 * page);
}

}  // namespace

// Short numbers are packed into 31 bits: exactly the values of up to seven
// bytes from '+' to ':', and no two alike, even where they differ only in
// length or in a byte at either edge of that range.
TEST(PackShortNumber, PacksShortNumbersAndNoTwoAlike) {
  const auto pack = [](std::string_view value, uint32_t* packed) {
    uint64_t code = 0;
    return ExactCode(value, &code) && PackShortNumber(code, packed);
  };
  const struct {
    std::string_view value;
    bool packs;
  } cases[] = {
      {"", true},          {"0", true},      {"+", true},     {"++", true},     {"1234567", true},
      {"-1.5", true},      {"12:30", true},  {"3/4", true},   {"1,5", true},    {":::::::", true},
      {"12345678", false}, {"abc", false},   {"1 2", false},  {"12a", false},   {"*", false},
      {";", false},        {"1\xb0", false}, {"\x80", false}, {"k0001", false}, {"00000000", false},
  };
  for (const auto& c : cases) {
    uint32_t packed = 0;
    EXPECT_EQ(pack(c.value, &packed), c.packs) << c.value;
    if (c.packs) {
      EXPECT_NE(packed >> 31, 0u) << c.value;
    }
  }
  // Every value of up to four bytes over the sixteen bytes packed: none
  // shares its packing with another.
  std::unordered_map<uint32_t, std::string> by_packed;
  for (size_t n = 0; n <= 4; ++n) {
    std::string value(n, '+');
    for (;;) {
      uint32_t packed = 0;
      ASSERT_TRUE(pack(value, &packed)) << value;
      const auto [at, added] = by_packed.emplace(packed, value);
      ASSERT_TRUE(added) << "'" << value << "' and '" << at->second << "'";
      size_t d = 0;  // the next value, counting in base 16
      while (d < n && value[d] == ':') value[d++] = '+';
      if (d == n) break;
      ++value[d];
    }
  }
  // And random values of up to seven bytes, a few bytes past either end.
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    std::string value(random() % 8, ' ');
    bool in_range = true;
    for (char& c : value) {
      c = static_cast<char>('+' - 2 + static_cast<int>(random() % 20));
      in_range = in_range && c >= '+' && c <= ':';
    }
    uint32_t packed = 0;
    ASSERT_EQ(pack(value, &packed), in_range) << value;
    if (!in_range) continue;
    const auto [at, added] = by_packed.emplace(packed, value);
    ASSERT_TRUE(added || at->second == value) << "'" << value << "' and '" << at->second << "'";
  }
}
