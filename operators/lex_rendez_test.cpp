/*
 * Checks the ordering of columns by name at three levels: the search for the smallest name
 * (MinKer), the list of positions in name order (OrderByName) and the relation with its columns
 * moved (LexRendez). SelectionSortOrder ties the first two together: it calls MinKer round after
 * round, and its result is the reference for OrderByName on random names. Names compare byte by
 * byte, and equal names are expected to keep their input order.
 */
#include "operators/lex_rendez.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_relations.h"

namespace {

using test_relations::Rel;
using test_relations::SameRelation;

// Runs of Z's around two limits: the cases treat 31 of them as the name of a taken column, and
// expect 32 with index -1 when no name is smaller. A shorter run is a prefix of a longer one and
// so sorts before it.
const std::string kZ30(30, 'Z');
const std::string kZ31(31, 'Z');
const std::string kZ32(32, 'Z');

// Column i carries names[i], so an index that MinKer returns is also a position in `names`.
std::vector<Belso> Columns(const std::vector<std::string>& names) {
  std::vector<Belso> columns;
  for (const std::string& name : names) {
    Belso column;
    column.SetNev(name);
    columns.push_back(column);
  }
  return columns;
}

// In "nothing below the sentinel", "Zeta" loses at its second byte: 'e' is above 'Z', so the name
// sorts after any run of Z's.
TEST(MinKer, SmallestNameBelowTheSentinelFirstPositionWins) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::string nev;
    int32_t index;
  } cases[] = {
      {"first of equal names", {"B", "A", "A"}, "A", 1},
      {"one column", {"Q"}, "Q", 0},
      {"empty name is smallest", {"A", "", ""}, "", 1},
      {"prefix first", {"ABC", "AB"}, "AB", 1},
      {"taken columns lose", {kZ31, "Y", kZ31}, "Y", 1},
      {"only taken columns", {"a", kZ31, kZ31}, kZ31, 1},
      {"30 Z's beat the taken mark", {kZ31, kZ30}, kZ30, 1},
      // Bytes above 127 are large, not negative.
      {"high bytes sort high", {"\xC1", "\x80", "X"}, "X", 2},
      {"nothing below the sentinel", {"a", "Zeta", kZ32, "\xE1"}, kZ32, -1},
      {"no columns", {}, kZ32, -1},
  };
  for (const auto& c : cases) {
    const Y found = MinKer(Columns(c.names));
    EXPECT_EQ(found.nev, c.nev) << c.what;
    EXPECT_EQ(found.index, c.index) << c.what;
  }
}

// An order lists input positions, not ranks: for C, A, B it is {1, 2, 0}, because A stands at
// position 1, B at 2 and C at 0.
TEST(OrderByName, ByteOrderEqualNamesInInputOrder) {
  const struct {
    std::vector<std::string_view> names;
    std::vector<int32_t> order;
  } cases[] = {
      {{"C", "A", "B"}, {1, 2, 0}},
      {{"B", "A", "B"}, {1, 0, 2}},
      {{"Kor", "KOR"}, {1, 0}},
      {{"A2", "A10"}, {1, 0}},
      {{"ABC", "AB"}, {1, 0}},
      {{"ZIP", "YAK"}, {1, 0}},
      {{"B", ""}, {1, 0}},
      {{"a", "Z", "0", " "}, {3, 2, 1, 0}},
      // Names at or above the taken mark are ordered by the same rule.
      {{"a", "\xC3\xA9", "Zeta", kZ31, "B"}, {4, 3, 2, 0, 1}},
      {{"x", "x", "\x80", "x"}, {0, 1, 3, 2}},
      // Past 16 names an unstable sort no longer keeps equal names in order.
      {{"C", "B", "A", "C", "B", "A", "C", "B", "A", "C", "B", "A", "C", "B", "A", "C", "B", "A"},
       {2, 5, 8, 11, 14, 17, 1, 4, 7, 10, 13, 16, 0, 3, 6, 9, 12, 15}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderByName(c.names), c.order) << ::testing::PrintToString(c.names);
  }
}

// The ordering as a selection sort: search for the minimum over the
// columns, place it, write the taken mark over its name.
std::vector<int32_t> SelectionSortOrder(const std::vector<std::string>& names) {
  std::vector<Belso> columns = Columns(names);
  std::vector<int32_t> order;
  for (size_t i = 0; i < names.size(); ++i) {
    const Y found = MinKer(columns);
    if (found.index < 0) break;
    order.push_back(found.index);
    // The mark is itself below the sentinel, so a taken column can be found again once no smaller
    // name is left. With "a", "B" the second round would pick position 1 again and give {1, 1}
    // instead of {1, 0}. Hence this is a reference only for names below the mark.
    columns[static_cast<size_t>(found.index)].SetNev(std::string(kTakenMark));
  }
  return order;
}

TEST(OrderByName, MatchesTheSelectionSortForNamesBelowTheTakenMark) {
  // The closest name to the mark is kZ30 + "A", which falls below it at the 31st byte.
  const std::string pool[] = {"",  "A",  "AB",    "ABC", "B",  "KOR", "Kor",      "A10", "A2",
                              "0", " x", "Y\xE1", "Z",   "ZA", kZ30,  kZ30 + "A", "Z9"};
  // The fixed seed makes a failing trial repeat on the next run.
  std::mt19937 random(20240611);
  for (int trial = 0; trial < 300; ++trial) {
    // Names are drawn with repetition, so the tie rule is exercised too; a length of 0 covers the
    // empty input.
    std::vector<std::string> names(std::uniform_int_distribution<size_t>(0, 7)(random));
    for (std::string& name : names)
      name = pool[std::uniform_int_distribution<size_t>(0, std::size(pool) - 1)(random)];
    const std::vector<std::string_view> views(names.begin(), names.end());
    ASSERT_EQ(OrderByName(views), SelectionSortOrder(names)) << ::testing::PrintToString(names);
  }
}

TEST(LexRendez, ColumnsByNameRowsUnchanged) {
  // Without columns there are no values to show how many rows there are, so the count is set by
  // hand and must come through LexRendez as 3.
  Tabla rows_without_columns;
  rows_without_columns.sorSzam = 3;
  Tabla expected_without_columns;
  expected_without_columns.sorSzam = 3;
  const struct {
    const char* what;
    Tabla in;
    Tabla out;
  } cases[] = {
      {"three columns", Rel({"C", "A", "B"}, {{"c1", "a1", "b1"}, {"c2", "a2", "b2"}}),
       Rel({"A", "B", "C"}, {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}})},
      {"equal names keep their order", Rel({{"B", 'I'}, "A", {"B", 'S', "2"}}, {{"1", "2", "3"}}),
       Rel({"A", {"B", 'I'}, {"B", 'S', "2"}}, {{"2", "1", "3"}})},
      {"bytes, not dictionary or numbers",
       Rel({"Kor", "ZIP", "A2", "ABC", "YAK", "KOR", "A10", "AB"},
           {{"1", "2", "3", "4", "5", "6", "7", "8"}}),
       Rel({"A10", "A2", "AB", "ABC", "KOR", "Kor", "YAK", "ZIP"},
           {{"7", "3", "8", "4", "6", "1", "5", "2"}})},
      {"empty name first", Rel({"A", ""}, {{"1", "2"}}), Rel({"", "A"}, {{"2", "1"}})},
      {"types and sizes travel", Rel({{"T", ' '}, {"S", 'S', "10"}, {"I", 'I'}}, {{"t", "s", "i"}}),
       Rel({{"I", 'I'}, {"S", 'S', "10"}, {"T", ' '}}, {{"i", "s", "t"}})},
      {"one column", Rel({"Only"}, {{"1"}, {"2"}, {""}}), Rel({"Only"}, {{"1"}, {"2"}, {""}})},
      {"columns without rows", Rel({"B", "A"}), Rel({"A", "B"})},
      {"no columns keep the row count", rows_without_columns, expected_without_columns},
  };
  for (const auto& c : cases) {
    Tabla out;
    LexRendez(out, c.in);
    EXPECT_TRUE(SameRelation(out, c.out)) << c.what;
  }
}

}  // namespace
