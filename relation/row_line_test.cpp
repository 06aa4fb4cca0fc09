#include "relation/row_line.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(SplitRow, QuotesCommasAndEmptyValues) {
  const struct {
    std::string_view line;
    std::vector<std::string_view> values;
  } cases[] = {
      {"7,'north'", {"7", "north"}},
      {"1,,3", {"1", "", "3"}},
      {"1,2,", {"1", "2"}},
      {"''", {""}},
      {"'',''", {"", ""}},
      {",", {""}},
      {",,", {"", ""}},
      {"", {}},
      // Spaces belong to the values, inside and outside the quotes.
      {"'a b', c", {"a b", " c"}},
      {"   ", {"   "}},
      // A quote ends a value; there is no escape.
      {"'it''s'", {"it", "s"}},
      {"'x,y'", {"x", "y"}},
      // The character after a closing quote is taken for the comma.
      {"'a'b", {"a"}},
      {"'a'b,c", {"a", "", "c"}},
      {"a'b'", {"a", ""}},
      {"'open", {"open"}},
      {"1,'',3", {"1", "", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitRow(c.line), c.values) << c.line;
    // The count the reader checks a streamed relation's rows with.
    EXPECT_EQ(CountValues(c.line), c.values.size()) << c.line;
  }
}

TEST(SplitRow, AppendsToWhatIsThere) {
  std::vector<std::string_view> values = {"kept"};
  SplitRow("1,'x'", values);
  EXPECT_EQ(values, (std::vector<std::string_view>{"kept", "1", "x"}));
}

}  // namespace
