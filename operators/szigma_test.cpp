/*
 * Checks the pairing of repeated column names on its own, then the row selection built on it. Both
 * tests of the first kind and of the selection walk tables of cases, comparing a text form of the
 * pairs or a whole expected relation. A last test uses 120 columns, so that an agreement check
 * which stopped early would let a wrong row through.
 */
#include "operators/szigma.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/test_relations.h"

namespace {

using test_relations::ColumnSpec;
using test_relations::Rel;
using test_relations::Rows;
using test_relations::SameRelation;

// Flattens the pairs into one string, so a single comparison covers names, positions and order; no
// pairs give an empty string.
std::string Pairs(const std::vector<X>& pairs) {
  std::string s;
  for (const X& p : pairs)
    s += "(" + p.nev + "," + std::to_string(p.elso) + "," + std::to_string(p.masodik) + ")";
  return s;
}

// Names match only as exact texts: a differing case or a trailing space makes another name, while
// the empty name pairs like any other.
TEST(RepeatedNamePairs, FirstTwoPositionsOfEachRepeatedName) {
  const struct {
    std::vector<std::string_view> names;
    std::string pairs;
  } cases[] = {
      {{"A", "B", "A"}, "(A,0,2)"},
      {{"A", "B", "A", "C", "A"}, "(A,0,2)"},
      {{"A", "B", "A", "B"}, "(A,0,2)(B,1,3)"},
      // Ordered by first occurrence, not by where the repeat is met.
      {{"B", "A", "A", "B"}, "(B,0,3)(A,1,2)"},
      {{"C", "A", "B", "B", "A", "C"}, "(C,0,5)(A,1,4)(B,2,3)"},
      {{"A", "a", "AB", "B"}, ""},
      {{"A", "A ", "A"}, "(A,0,2)"},
      {{"", "x", ""}, "(,0,2)"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // The cases carry no label, so a failure prints the list of names instead.
    EXPECT_EQ(Pairs(RepeatedNamePairs(c.names)), c.pairs) << ::testing::PrintToString(c.names);
  }
}

TEST(Szigma, KeepsRowsWhereEachRepeatedNameAgrees) {
  const struct {
    const char* what;
    Tabla in;
    // Expected result, which keeps all the input's columns even when no row passes.
    Tabla out;
  } cases[] = {
      {"one pair", Rel({"A", "B", "A"}, {{"1", "x", "1"}, {"1", "y", "2"}, {"3", "z", "3"}}),
       Rel({"A", "B", "A"}, {{"1", "x", "1"}, {"3", "z", "3"}})},
      {"a third column of a name takes no part",
       Rel({"A", "B", "A", "C", "A"}, {{"1", "x", "1", "u", "9"}, {"1", "x", "2", "u", "1"}}),
       Rel({"A", "B", "A", "C", "A"}, {{"1", "x", "1", "u", "9"}})},
      {"every pair must agree",
       Rel({"A", "B", "A", "B"}, {{"1", "x", "1", "x"},
                                  {"1", "x", "1", "y"},
                                  {"1", "x", "2", "x"},
                                  {"2", "y", "2", "y"}}),
       Rel({"A", "B", "A", "B"}, {{"1", "x", "1", "x"}, {"2", "y", "2", "y"}})},
      {"values compare as exact texts",
       Rel({"A", "A"}, {{"1", "01"}, {"a", "A"}, {"v ", "v"}, {"", " "}, {"", ""}, {"v", "v"}}),
       Rel({"A", "A"}, {{"", ""}, {"v", "v"}})},
      {"no repeated name keeps everything",
       Rel({"A", "a", "B"}, {{"1", "2", "3"}, {"1", "1", "1"}}),
       Rel({"A", "a", "B"}, {{"1", "2", "3"}, {"1", "1", "1"}})},
      {"no rows", Rel({"A", "A"}), Rel({"A", "A"})},
      {"every row disagrees", Rel({"A", "B", "A"}, {{"1", "x", "2"}, {"2", "x", "1"}}),
       Rel({"A", "B", "A"})},
      {"types and sizes travel",
       Rel({{"A", 'I'}, {"S", 'S', "10"}, {"A", 'S', "3"}, {"U", ' '}},
           {{"1", "s", "1", "u"}, {"1", "t", "2", "v"}}),
       Rel({{"A", 'I'}, {"S", 'S', "10"}, {"A", 'S', "3"}, {"U", ' '}}, {{"1", "s", "1", "u"}})},
      {"equal rows stay", Rel({"A", "A"}, {{"1", "1"}, {"1", "1"}}),
       Rel({"A", "A"}, {{"1", "1"}, {"1", "1"}})},
  };
  for (const auto& c : cases) {
    // Szigma appends its columns to what it is given, so each case needs a fresh table.
    Tabla out;
    // The case is const, so the by-value parameter is a copy and Szigma moves values out of that,
    // not out of the case.
    Szigma(out, c.in);
    EXPECT_TRUE(SameRelation(out, c.out)) << c.what;
  }
}

// The selection is not limited to any number of repeated names: a row that
// disagrees only on the last of many pairs is dropped.
TEST(Szigma, ManyRepeatedNames) {
  constexpr int kNames = 60;
  std::vector<ColumnSpec> columns;
  // Two rounds put name k at positions k and k + 60, giving 60 pairs over 120 columns.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < kNames; ++k) columns.emplace_back("N" + std::to_string(k), 'I');
  }
  Rows rows(3, std::vector<std::string>(2 * kNames, "v"));
  // Position 119 pairs with 59, the last pair in order, so the 59 before it all agree.
  rows[1][2 * kNames - 1] = "w";  // second column of the last name
  rows[2][kNames + 50] = "w";     // second column of the 51st name
  Tabla out;
  Szigma(out, Rel(columns, rows));
  EXPECT_TRUE(SameRelation(out, Rel(columns, {rows[0]})));
  // The temporary table lives until the end of the full expression, so the views into it stay
  // valid while the pairs are made and counted.
  EXPECT_EQ(RepeatedNamePairs(ColumnNames(Rel(columns))).size(), static_cast<size_t>(kNames));
}

}  // namespace
