#include "run/input/first_line.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(CountRelations, CommasFromTheSixthCharacterToTheFirstClosingParenthesis) {
  const struct {
    std::string_view line;
    int32_t count;
  } cases[] = {
      {"JOIN(A,B,C)", 3},
      {"JOIN(A)", 1},
      {"JOIN()", 1},
      {"JOIN(A, B, C)", 3},
      {"JOIN(A,,B)", 3},
      {"JOIN(,)", 2},
      // The first five characters are not examined, whatever they are.
      {",,,,,A,B)", 2},
      {")))))A)", 1},
      {"J(A,B,C)", 2},  // counting starts at the second comma
      // Only commas up to the first ')' count; the rest of the line is ignored.
      {"JOIN(A,B)C,D)", 2},
      {"JOIN(A,B) -- and C,D", 2},
      {"JOIN(A,B,C,D,E,F,G,H,I,J,K,L)", 12},
      {"JOIN(A,B)\r", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CountRelations(c.line), c.count) << c.line;
}

// Lines it cannot count are in the malformed-file table of reader_test.cpp.

}  // namespace
