/*
 * Checks how a relation's counters and columns change as columns and rows are added, what a
 * rejected row leaves behind, and the exact bytes of the listing. Most tests run a table of cases,
 * each building a fresh relation and naming itself in the failure message. Some cases break the
 * rule that columns are equally long on purpose, to pin down what happens then.
 */
#include "relation/tabla.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "relation/ext_tabla.h"
#include "tests/test_relations.h"

namespace {

using test_relations::Describe;
using test_relations::Rel;
using test_relations::SameRelation;

// Builds a column with fixed type code and size, so that a test states only the name and values it
// cares about.
Belso Column(std::string name, std::vector<std::string> values) {
  Belso column;
  column.SetId('S');
  column.meret = "5";
  column.SetNev(std::move(name));
  column.ertekek = std::move(values);
  return column;
}

TEST(Tabla, NewRecordsAreEmpty) {
  const Tabla t;
  EXPECT_EQ(t.sorSzam, 0);
  EXPECT_EQ(t.oszlopSzam, 0);
  EXPECT_TRUE(t.oszlopok.empty());
  const ExtTabla named;
  EXPECT_EQ(named.nev, "");
  EXPECT_TRUE(SameRelation(named.tabla, Tabla{}));
}

// The row count follows the longest column seen so far: columns of 2, 5 and 3 values take it from
// 0 to 2, then 5, and the last leaves it there.
TEST(Tabla, BeteszCountsColumnsAndRaisesRows) {
  const struct {
    const char* what;
    int32_t rows_before;
    std::vector<size_t> value_counts;  // one column added per entry
    int32_t columns_after;
    int32_t rows_after;
  } cases[] = {
      {"three empty columns", 0, {0, 0, 0}, 3, 0},
      {"a longer column raises the rows", 2, {4}, 1, 4},
      {"a shorter column leaves them", 2, {1}, 1, 2},
      {"the largest column wins", 0, {2, 5, 3}, 3, 5},
      // The row count is compared as unsigned, so a negative one stays.
      {"a negative row count stays", -1, {3}, 1, -1},
  };
  for (const auto& c : cases) {
    Tabla t;
    // Set directly, without matching values, so that the comparison is tested from any starting
    // count.
    t.sorSzam = c.rows_before;
    for (size_t n : c.value_counts) t.Betesz(Column("C", std::vector<std::string>(n, "v")));
    EXPECT_EQ(t.oszlopSzam, c.columns_after) << c.what;
    EXPECT_EQ(t.sorSzam, c.rows_after) << c.what;
    EXPECT_EQ(t.oszlopok.size(), c.value_counts.size()) << c.what;
  }
}

TEST(Tabla, BeteszAppendsACopyOfTheWholeColumn) {
  Tabla t;
  t.Betesz(Column("First", {}));
  Belso column = Column("Second", {"1", "2"});
  // Passing a named column copies it into the parameter, and the move inside takes only that copy.
  // The edits that follow must therefore not show in the relation.
  t.Betesz(column);
  column.SetNev("changed");
  column.ertekek.push_back("3");
  ASSERT_EQ(t.oszlopok.size(), 2u);
  const Belso& added = t.oszlopok[1];
  EXPECT_EQ(added.nev, "Second");
  EXPECT_EQ(added.id, 'S');
  EXPECT_EQ(added.meret, "5");
  EXPECT_EQ(added.ertekek, (std::vector<std::string>{"1", "2"}));
  // Adding the second column may reallocate the array, and the first must survive that.
  EXPECT_EQ(t.oszlopok[0].nev, "First");
}

// Covers rows up to the relation's width. Neither an empty nor a short row is padded, so the row
// count can exceed a column's number of values.
TEST(Tabla, SortBetesz) {
  using V = std::vector<std::string>;
  const struct {
    const char* what;
    std::vector<V> rows;
    V a_values;
    V b_values;
    int32_t rows_after;
  } cases[] = {
      {"one row", {{"1", "x"}}, {"1"}, {"x"}, 1},
      {"rows append in order", {{"1", "x"}, {"2", ""}}, {"1", "2"}, {"x", ""}, 2},
      {"an empty row still counts", {{}}, {}, {}, 1},
      {"a short row fills the first columns", {{"1"}}, {"1"}, {}, 1},
  };
  for (const auto& c : cases) {
    Tabla t = Rel({"A", "B"});
    for (const V& row : c.rows) t.SortBetesz(row);
    EXPECT_EQ(t.oszlopok[0].ertekek, c.a_values) << c.what;
    EXPECT_EQ(t.oszlopok[1].ertekek, c.b_values) << c.what;
    EXPECT_EQ(t.sorSzam, c.rows_after) << c.what;
    EXPECT_EQ(t.oszlopSzam, 2) << c.what;
  }
}

// The relation is compared with its state before the call, because a throw halfway through would
// leave some columns one value longer than others.
TEST(Tabla, SortBeteszRejectsARowWiderThanTheRelation) {
  const struct {
    Tabla before;
    std::vector<std::string> row;
  } cases[] = {
      {Rel({"A", "B"}, {{"1", "x"}}), {"2", "y", "extra"}},
      {Rel({}), {"1"}},
      {Rel({"A"}), {"1", "2"}},
  };
  for (const auto& c : cases) {
    Tabla t = c.before;
    EXPECT_THROW(t.SortBetesz(c.row), std::invalid_argument) << Describe(c.before);
    EXPECT_TRUE(SameRelation(t, c.before));
  }
}

TEST(Tabla, CopiesShareNothing) {
  const Tabla original = Rel({"A", "B"}, {{"1", "x"}});
  Tabla copy = original;
  // The copy is changed in three ways, by a row, a new name and a further column, so that sharing
  // at any of these levels would show in the original.
  copy.SortBetesz({"2", "y"});
  copy.oszlopok[0].SetNev("Z");
  copy.Betesz(Column("C", {"u", "v"}));
  EXPECT_TRUE(SameRelation(original, Rel({"A", "B"}, {{"1", "x"}})));
}

// Listings are compared byte for byte, including the seven spaces after the last entry of a line.
TEST(Tabla, KiirListing) {
  Tabla short_column = Rel({"A", "B"}, {{"1", "x"}});
  // The row count stays 1, so the row is still listed: 1, its seven spaces, then seven more for
  // the missing value.
  short_column.oszlopok[1].ertekek.clear();
  Tabla rows_without_columns;
  // Two rows without columns give four line breaks: the leading one, one per row and the final
  // one.
  rows_without_columns.sorSzam = 2;
  const struct {
    const char* what;
    Tabla t;
    std::string listing;
  } cases[] = {
      {"nothing", Rel({}), "\n\n"},
      {"columns, no rows", Rel({"A", "Bcd"}), "\nA       Bcd       \n"},
      {"two rows", Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}}),
       "\nA       B       \n1       x       \n2       y       \n"},
      {"char values are bare, no sizes", Rel({{"Name", 'S', "10"}}, {{"it's"}, {""}}),
       "\nName       \nit's       \n       \n"},
      {"repeated and empty names", Rel({"A", "A", ""}, {{"1", "2", "3"}}),
       "\nA       A              \n1       2       3       \n"},
      {"bytes pass unchanged", Rel({"N\xE1v"}, {{"\xE1rv\xEDz"}}),
       "\nN\xE1v       \n\xE1rv\xEDz       \n"},
      {"rows without columns", rows_without_columns, "\n\n\n\n"},
      {"a missing value lists as empty", short_column, "\nA       B       \n1              \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    c.t.Kiir(out);
    EXPECT_EQ(out.str(), c.listing) << c.what;
  }
}

TEST(Tabla, KiirUsesTheConsoleByDefault) {
  std::ostringstream out;
  // The default argument is the global stream, so its buffer is swapped to catch the text.
  std::streambuf* const old = std::cout.rdbuf(out.rdbuf());
  Rel({"A"}, {{"1"}}).Kiir();
  // Restored before the check, so that a failure message reaches the console, and before the
  // string stream that owns the buffer is destroyed.
  std::cout.rdbuf(old);
  EXPECT_EQ(out.str(), "\nA       \n1       \n");
}

}  // namespace
