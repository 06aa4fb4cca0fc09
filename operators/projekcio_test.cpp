/*
 * Checks that of several columns with one name only the leftmost survives, first on bare positions
 * and then on whole relations with their types, sizes and values. Each relation case starts from a
 * new `out`, as Projekcio expects an empty one.
 */
#include "operators/projekcio.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tests/test_relations.h"

namespace {

using test_relations::Rel;
using test_relations::SameRelation;

// Names are equal only when all their bytes are: "A", "a", "AB" and "A " are four names, so all
// four positions are kept.
TEST(FirstColumnOfEachName, Positions) {
  const struct {
    std::vector<std::string_view> names;
    std::vector<int32_t> kept;
  } cases[] = {
      {{"A", "B", "B", "C"}, {0, 1, 3}}, {{"A", "A", "A"}, {0}},
      {{"B", "A", "B", "A"}, {0, 1}},    {{"A", "a", "AB", "A "}, {0, 1, 2, 3}},
      {{"", "x", ""}, {0, 1}},           {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstColumnOfEachName(c.names), c.kept) << ::testing::PrintToString(c.names);
  }
}

TEST(Projekcio, KeepsTheFirstColumnOfEachName) {
  // Unlike LexRendez, Projekcio does not carry a bare row count over: it sets the count to 0 and
  // then has no column to add, so the 3 rows are gone and Rel({}) is expected.
  Tabla no_columns_with_rows;
  no_columns_with_rows.sorSzam = 3;
  const struct {
    const char* what;
    Tabla in;
    Tabla out;
  } cases[] = {
      {"after a selection", Rel({"A", "B", "B", "C"}, {{"1", "x", "x", "u"}}),
       Rel({"A", "B", "C"}, {{"1", "x", "u"}})},
      {"three of one name", Rel({"A", "A", "A"}, {{"1", "2", "3"}, {"4", "5", "6"}}),
       Rel({"A"}, {{"1"}, {"4"}})},
      {"input order kept", Rel({"B", "A", "B", "A"}, {{"1", "2", "3", "4"}}),
       Rel({"B", "A"}, {{"1", "2"}})},
      {"case matters", Rel({"A", "a"}, {{"1", "2"}}), Rel({"A", "a"}, {{"1", "2"}})},
      {"later values are lost unchecked", Rel({"A", "A"}, {{"1", "9"}, {"2", "8"}}),
       Rel({"A"}, {{"1"}, {"2"}})},
      {"the first column's type wins", Rel({{"A", 'I'}, {"A", 'S', "5"}}, {{"1", "1"}}),
       Rel({{"A", 'I'}}, {{"1"}})},
      {"the first column's size wins",
       Rel({{"A", 'S', "5"}, {"A", 'S', "9"}, {"B", ' '}}, {{"1", "1", "b"}}),
       Rel({{"A", 'S', "5"}, {"B", ' '}}, {{"1", "b"}})},
      {"no repeated name", Rel({"C", "A", "B"}, {{"1", "2", "3"}, {"4", "5", "6"}}),
       Rel({"C", "A", "B"}, {{"1", "2", "3"}, {"4", "5", "6"}})},
      {"equal rows stay", Rel({"A", "A"}, {{"1", "1"}, {"1", "1"}}), Rel({"A"}, {{"1"}, {"1"}})},
      {"columns without rows", Rel({"A", "B", "A"}), Rel({"A", "B"})},
      {"no columns", no_columns_with_rows, Rel({})},
  };
  for (const auto& c : cases) {
    Tabla out;
    // Projekcio takes its input by value, so the columns it moves out come from a copy and the
    // case stays intact.
    Projekcio(out, c.in);
    EXPECT_TRUE(SameRelation(out, c.out)) << c.what;
  }
}

}  // namespace
