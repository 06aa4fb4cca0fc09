#include "engine/value_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every length a comparison takes a different way for, with one byte
// changed at each place in turn: the word loads must between them cover
// every byte, and nothing past the end.
TEST(SameBytes, FindsAChangeAtEveryPlaceOfEveryLength) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string a(n, 'x');
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    // Separate buffers with bytes after them that differ, so that a load
    // past the end would show.
    const std::string a_padded = a + "1234567890123456";
    const std::string b_padded = a + "abcdefghijklmnop";
    const std::string_view va(a_padded.data(), n);
    const std::string_view vb(b_padded.data(), n);
    EXPECT_TRUE(SameBytes(va, vb)) << "length " << n;
    for (size_t i = 0; i < n; ++i) {
      std::string changed = b_padded;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);
      EXPECT_FALSE(SameBytes(va, std::string_view(changed.data(), n)))
          << "length " << n << ", byte " << i;
    }
    if (n > 0) {
      EXPECT_FALSE(SameBytes(va, std::string_view(b_padded.data(), n - 1))) << "length " << n;
    }
  }
}

}  // namespace
