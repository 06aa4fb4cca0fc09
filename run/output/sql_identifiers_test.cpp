#include "run/output/sql_identifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QuotedIdentifier, DoublesDoubleQuotes) {
  EXPECT_EQ(QuotedIdentifier("Id"), "\"Id\"");
  EXPECT_EQ(QuotedIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuotedIdentifier("select"), "\"select\"");
}

TEST(UniqueSqlNames, KeepsPlainFreeNamesAndRenamesTheRest) {
  const std::string long_name(63, 'x');
  const struct {
    std::vector<std::string_view> names;
    std::vector<std::string_view> reserved;
    std::vector<std::string> unique;
  } cases[] = {
      {{"No", "Colour", "_x1"}, {}, {"No", "Colour", "_x1"}},
      // A repeated name, also one that differs only in case.
      {{"A", "B", "A", "a"}, {}, {"A", "B", "A_2", "a_3"}},
      // Names that are no plain identifiers.
      {{"1st", "a b", "é", "", "a-b"}, {}, {"c1", "c2", "c3", "c4", "c5"}},
      // A fallback name that a later plain name already had.
      {{"c2", "x y"}, {}, {"c2", "c2_2"}},
      {{"row", "ROW", "x"}, {"row"}, {"row_2", "ROW_3", "x"}},
      {{long_name, long_name}, {}, {long_name, std::string(56, 'x') + "_2"}},
      {{long_name + "y"}, {}, {"c1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(UniqueSqlNames(c.names, "c", c.reserved), c.unique);
}

}  // namespace
