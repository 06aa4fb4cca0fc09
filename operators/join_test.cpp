/*
 * Holds Join and JoinViaProduct to the same natural join. A table of small cases fixes the
 * expected relation for both of them, including repeated names, inputs without rows and keys that
 * nearly agree. A random test then compares the two with each other on 2000 pairs of relations,
 * with JoinViaProduct as the reference.
 */
#include "operators/join.h"

#include <gtest/gtest.h>

#include "tests/test_relations.h"

namespace {

using test_relations::Describe;
using test_relations::RandomRelations;
using test_relations::Rel;
using test_relations::SameRelation;

// A pair of rows must agree on all the shared names at once. With two shared names, (6, x, v)
// agrees with (2, y, 6) on C and with (1, x, 5) on B, so it joins neither. A repeat within an
// input can take the place of a comparison across the inputs: with A twice in the first input and
// once in the second, (1, 2) is dropped, and the two rows left meet both rows of the second input,
// giving 4 rows even though 9 and 3 do not occur on the other side.
TEST(Join, BothWaysGiveTheNaturalJoin) {
  const struct {
    const char* what;
    Tabla first;
    Tabla second;
    Tabla joined;
  } cases[] = {
      {"one shared name", Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}}),
       Rel({"B", "C"}, {{"x", "u"}, {"z", "v"}}),
       Rel({"A", "B", "C"}, {{"1", "x", "u"}, {"3", "x", "u"}})},
      {"two shared names in another order",
       Rel({"A", "B", "C"}, {{"1", "x", "5"}, {"2", "y", "6"}}),
       Rel({"C", "B", "D"}, {{"5", "x", "u"}, {"6", "x", "v"}, {"6", "y", "w"}}),
       Rel({"A", "B", "C", "D"}, {{"1", "x", "5", "u"}, {"2", "y", "6", "w"}})},
      {"no shared name", Rel({"A"}, {{"1"}, {"2"}}), Rel({"B"}, {{"x"}, {"y"}, {"z"}}),
       Rel({"A", "B"}, {{"1", "x"}, {"1", "y"}, {"1", "z"}, {"2", "x"}, {"2", "y"}, {"2", "z"}})},
      {"every name shared", Rel({"A"}, {{"1"}, {"2"}}), Rel({"A"}, {{"2"}, {"3"}}),
       Rel({"A"}, {{"2"}})},
      {"equal rows stay", Rel({"A"}, {{"1"}, {"1"}}), Rel({"A", "B"}, {{"1", "x"}}),
       Rel({"A", "B"}, {{"1", "x"}, {"1", "x"}})},
      {"many to many, first input's rows outer",
       Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}}),
       Rel({"B", "C"}, {{"x", "u"}, {"y", "v"}, {"x", "w"}}),
       Rel({"A", "B", "C"},
           {{"1", "x", "u"}, {"1", "x", "w"}, {"2", "y", "v"}, {"3", "x", "u"}, {"3", "x", "w"}})},
      {"no agreeing rows", Rel({"A", "B"}, {{"1", "x"}}), Rel({"B", "C"}, {{"y", "u"}}),
       Rel({"A", "B", "C"})},
      {"shared name, first input without rows", Rel({"A", "B"}), Rel({"B", "C"}, {{"x", "u"}}),
       Rel({"A", "B", "C"})},
      {"shared name, second input without rows", Rel({"A", "B"}, {{"1", "x"}}), Rel({"B", "C"}),
       Rel({"A", "B", "C"})},
      {"no shared name, an input without rows", Rel({"A"}, {{"1"}}), Rel({"B", "C"}),
       Rel({"A", "B", "C"})},
      {"case differs: no shared name", Rel({"A"}, {{"1"}}), Rel({"a"}, {{"1"}, {"2"}}),
       Rel({"A", "a"}, {{"1", "1"}, {"1", "2"}})},
      {"types do not matter, values compare as texts", Rel({{"A", 'I'}}, {{"7"}}),
       Rel({{"A", 'S', "3"}}, {{"07"}, {"7"}}), Rel({{"A", 'I'}}, {{"7"}})},
      {"the empty value matches itself", Rel({"A", "B"}, {{"", "1"}, {" ", "2"}}),
       Rel({"A"}, {{""}}), Rel({"A", "B"}, {{"", "1"}})},
      {"order of the inputs", Rel({"B", "C"}, {{"x", "u"}, {"y", "v"}, {"x", "w"}}),
       Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}}),
       Rel({"B", "C", "A"},
           {{"x", "u", "1"}, {"x", "u", "3"}, {"y", "v", "2"}, {"x", "w", "1"}, {"x", "w", "3"}})},
      {"the shared column's type is the first input's",
       Rel({{"K", 'S', "4"}, {"A", ' '}}, {{"k", "a"}}),
       Rel({{"B", 'S', "9"}, {"K", 'I'}}, {{"b", "k"}}),
       Rel({{"K", 'S', "4"}, {"A", ' '}, {"B", 'S', "9"}}, {{"k", "a", "b"}})},
      // The shared-name test looks only across the inputs.
      {"a repeat within one input without a shared name", Rel({"A", "A"}, {{"1", "2"}}),
       Rel({"B"}, {{"x"}}), Rel({"A", "A", "B"}, {{"1", "2", "x"}})},
      {"a repeat within the second input without a shared name", Rel({"B"}, {{"x"}, {"y"}}),
       Rel({"A", "A"}, {{"1", "2"}}), Rel({"B", "A", "A"}, {{"x", "1", "2"}, {"y", "1", "2"}})},
      // With a shared name, every repeated name of the product pairs its
      // first two columns, within one input as well.
      {"a repeat within the first input beside a shared name",
       Rel({"A", "A", "B"}, {{"1", "1", "x"}, {"1", "2", "x"}}), Rel({"B"}, {{"x"}}),
       Rel({"A", "B"}, {{"1", "x"}})},
      {"a repeat within the second input beside a shared name", Rel({"B"}, {{"x"}, {"y"}}),
       Rel({"C", "B", "C"}, {{"1", "x", "1"}, {"2", "x", "3"}, {"4", "y", "4"}}),
       Rel({"B", "C"}, {{"x", "1"}, {"y", "4"}})},
      // The two first-input A's are the first two: they must agree, and the
      // second input's A is compared with nothing.
      {"twice in the first input, once in the second",
       Rel({"A", "A"}, {{"1", "1"}, {"1", "2"}, {"3", "3"}}),
       Rel({"A", "C"}, {{"9", "u"}, {"1", "v"}}),
       Rel({"A", "C"}, {{"1", "u"}, {"1", "v"}, {"3", "u"}, {"3", "v"}})},
      {"once in the first input, twice in the second", Rel({"A"}, {{"1"}, {"2"}}),
       Rel({"A", "A"}, {{"1", "7"}, {"2", "2"}, {"3", "3"}}), Rel({"A"}, {{"1"}, {"2"}})},
      // Keys that differ only in their last byte, on both sides of the
      // length up to which a key is compared by its tag alone.
      {"seven-byte keys differing in the last byte", Rel({{"D", 'S', "7"}}, {{"2024011"}}),
       Rel({{"D", 'S', "7"}}, {{"2024019"}}), Rel({{"D", 'S', "7"}})},
      {"eight-byte keys differing in the last byte", Rel({{"D", 'S', "8"}}, {{"20240101"}}),
       Rel({{"D", 'S', "8"}}, {{"20240109"}}), Rel({{"D", 'S', "8"}})},
      {"nine-byte keys differing in the last byte", Rel({{"D", 'S', "9"}}, {{"202401011"}}),
       Rel({{"D", 'S', "9"}}, {{"202401019"}}), Rel({{"D", 'S', "9"}})},
  };
  // Both joins run even when the first one fails, so a failure shows whether one of them or both
  // depart from the expected relation.
  for (const auto& c : cases) {
    Tabla hashed;
    // The inputs are const and are passed without a move, so this call cannot use them up and the
    // second join starts from the same rows.
    Join(hashed, c.first, c.second);
    EXPECT_TRUE(SameRelation(hashed, c.joined)) << "Join: " << c.what;
    // Each join gets its own empty output. Checking the literal join against the table as well is
    // what lets the random test use it as a reference.
    Tabla literal;
    JoinViaProduct(literal, c.first, c.second);
    EXPECT_TRUE(SameRelation(literal, c.joined)) << "JoinViaProduct: " << c.what;
  }
}

// The seed is fixed and the trial number is part of the message, so a failing pair can be found
// again.
TEST(Join, AgreesWithTheLiteralCompositionOnRandomRelations) {
  RandomRelations random(7);
  int shared = 0;
  int nonempty = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const Tabla first = random.Next(4, 6);
    const Tabla second = random.Next(4, 6);
    Tabla literal;
    JoinViaProduct(literal, first, second);
    Tabla hashed;
    Join(hashed, first, second);
    // The first disagreement ends the test, and both inputs are printed so that the pair can be
    // copied into the table of cases above.
    ASSERT_TRUE(SameRelation(hashed, literal))
        << "trial " << trial << "\nfirst:  " << Describe(first) << "second: " << Describe(second);
    // A shared name loses at least one column, while a plain product keeps them all, so the width
    // tells which branch ran: (A, B) with (B, C) gives 3 columns out of 4, but (A) with (B) gives
    // 2 out of 2. The comparison adds 1 or 0 to the count.
    shared += literal.oszlopSzam < first.oszlopSzam + second.oszlopSzam;
    nonempty += literal.sorSzam > 0;
  }
  // The draw must exercise both branches and produce rows.
  EXPECT_GT(shared, 500);
  // Two empty results with the same columns agree whatever the matching does, so more than 500 of
  // the 2000 trials must produce rows.
  EXPECT_GT(nonempty, 500);
}

}  // namespace
