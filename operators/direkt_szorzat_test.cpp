/*
 * Checks DirektSzorzat against products written out by hand. A table holds a label, two inputs and
 * the expected relation for each case, and one loop computes every product and compares it with
 * SameRelation. The cases cover the order of columns and rows, repeated names, column types and
 * sizes, equal rows and inputs without rows.
 */
#include "operators/direkt_szorzat.h"

#include <gtest/gtest.h>

#include "tests/test_relations.h"

namespace {

using test_relations::Rel;
using test_relations::SameRelation;

TEST(DirektSzorzat, ColumnsAndRowsOfBothInputs) {
  // The expected rows follow the first input's order, then the second's: two rows by three give
  // six, the second of them "1", "x", "v". An input without rows leaves no rows but keeps the
  // columns of both.
  const struct {
    const char* what;
    Tabla first;
    Tabla second;
    Tabla product;
  } cases[] = {
      {"two by three", Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}}), Rel({"C"}, {{"u"}, {"v"}, {"w"}}),
       Rel({"A", "B", "C"}, {{"1", "x", "u"},
                             {"1", "x", "v"},
                             {"1", "x", "w"},
                             {"2", "y", "u"},
                             {"2", "y", "v"},
                             {"2", "y", "w"}})},
      {"first input's rows outer", Rel({"A"}, {{"1"}, {"2"}}), Rel({"B"}, {{"x"}, {"y"}, {"z"}}),
       Rel({"A", "B"}, {{"1", "x"}, {"1", "y"}, {"1", "z"}, {"2", "x"}, {"2", "y"}, {"2", "z"}})},
      {"swapped inputs swap blocks and loops", Rel({"B"}, {{"x"}, {"y"}, {"z"}}),
       Rel({"A"}, {{"1"}, {"2"}}),
       Rel({"B", "A"}, {{"x", "1"}, {"x", "2"}, {"y", "1"}, {"y", "2"}, {"z", "1"}, {"z", "2"}})},
      {"a shared name occurs twice, each with its own type", Rel({"A", {"B", 'I'}}, {{"1", "7"}}),
       Rel({{"B", 'S', "10"}, "C"}, {{"7", "u"}, {"8", "v"}}),
       Rel({"A", {"B", 'I'}, {"B", 'S', "10"}, "C"}, {{"1", "7", "7", "u"}, {"1", "7", "8", "v"}})},
      {"a name repeated within an input stays repeated", Rel({"A", "A"}, {{"1", "2"}}),
       Rel({"B"}, {{"x"}}), Rel({"A", "A", "B"}, {{"1", "2", "x"}})},
      {"one row each", Rel({"A"}, {{"1"}}), Rel({"B", "C"}, {{"x", "y"}}),
       Rel({"A", "B", "C"}, {{"1", "x", "y"}})},
      {"first input without rows", Rel({"A", "B"}), Rel({"C"}, {{"u"}, {"v"}}),
       Rel({"A", "B", "C"})},
      {"second input without rows", Rel({"A"}, {{"1"}}), Rel({"B", "C"}), Rel({"A", "B", "C"})},
      {"types and sizes travel", Rel({{"N", 'I'}, {"S", 'S', "10"}}, {{"1", "a"}}),
       Rel({{"U", ' '}}, {{"?"}}),
       Rel({{"N", 'I'}, {"S", 'S', "10"}, {"U", ' '}}, {{"1", "a", "?"}})},
      {"equal rows stay separate", Rel({"A"}, {{"1"}, {"1"}}), Rel({"B"}, {{""}}),
       Rel({"A", "B"}, {{"1", ""}, {"1", ""}})},
  };
  for (const auto& c : cases) {
    // A new relation for each case, since DirektSzorzat adds its columns to whatever `out` already
    // has.
    Tabla out;
    DirektSzorzat(out, c.first, c.second);
    // EXPECT_TRUE lets the loop go on after a failure, and the label tells which case it was.
    EXPECT_TRUE(SameRelation(out, c.product)) << c.what;
  }
}

}  // namespace
