/*
 * Checks JoinChain against results written out by hand and against the same inputs joined one step
 * at a time with JoinViaProduct. RunChain packs the inputs, runs the chain through Run or
 * RunDepthFirst and rebuilds the emitted tuples as a Tabla, while JoinOneByOne gives the reference
 * relation and its row counts. The tests compare both the joined relation and the rows after each
 * step, since a wrong intermediate count can hide behind a right result.
 */
#include "operators/join_chain.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "operators/join.h"
#include "operators/join_list.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"
#include "tests/test_relations.h"

namespace {

using test_relations::Describe;
using test_relations::RandomRelations;
using test_relations::Rel;
using test_relations::SameRelation;

struct ChainResult {
  Tabla joined;
  std::vector<uint64_t> rows_after;
  std::vector<size_t> indexed;  // the relations announced to the index hook
};

// Runs the chain over `inputs`, batched or depth first, and gathers its
// rows into a Tabla.
ChainResult RunChain(const std::vector<Tabla>& inputs, bool depth_first = false) {
  std::vector<PackedRelation> packed;
  for (const Tabla& t : inputs) packed.push_back(PackedView(t));
  // Packing is finished before addresses are taken: if packed grew afterwards, its elements could
  // move and leave these pointers dangling.
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& p : packed) relations.push_back(&p);
  ChainResult result;
  const JoinChain chain(relations, [&](size_t k) { result.indexed.push_back(k); });
  const std::vector<ColumnRef>& columns = chain.plan().columns;
  // The columns go in by plan order, so that in emit position c of the result and columns[c] mean
  // the same column.
  for (ColumnRef ref : columns) result.joined.Betesz(packed[ref.relation].oszlopok[ref.column]);
  const auto emit = [&](const uint32_t* tuple) {
    for (size_t c = 0; c < columns.size(); ++c) {
      result.joined.oszlopok[c].ertekek.emplace_back(chain.Value(tuple, columns[c]));
    }
    // The values go straight into the columns, so the row count is kept by hand; the check after
    // the run compares it with the count the chain returns.
    ++result.joined.sorSzam;
  };
  const uint64_t rows = depth_first ? chain.RunDepthFirst(emit, &result.rows_after)
                                    : chain.Run(emit, &result.rows_after);
  EXPECT_EQ(rows, static_cast<uint64_t>(result.joined.sorSzam));
  return result;
}

// The chain as successive literal joins; `sizes` receives each result's rows.
Tabla JoinOneByOne(const std::vector<Tabla>& inputs, std::vector<uint64_t>& sizes) {
  return JoinList(inputs, JoinViaProduct, /*order_columns=*/false, &sizes);
}

// In the second case the product ignores the repeated A, so 2 rows become 4. The last step shares
// B, which brings the filter on the two A's into force: (1, 2) drops out, and (1, 1) with y meets
// two rows, leaving 2. The case with an empty middle relation expects a 0 for the step after it
// too, so a run that ends early must still report all its steps.
TEST(JoinChain, MatchesSuccessiveJoins) {
  const struct {
    const char* what;
    std::vector<Tabla> inputs;
    Tabla joined;
    std::vector<uint64_t> rows_after;
  } cases[] = {
      {"one relation",
       {Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}})},
       Rel({"A", "B"}, {{"1", "x"}, {"2", "y"}}),
       {2}},
      {"a product, then a repeat filtered by a later shared name",
       {Rel({"A", "A"}, {{"1", "1"}, {"1", "2"}}), Rel({"B"}, {{"x"}, {"y"}}),
        Rel({"B", "C"}, {{"y", "u"}, {"y", "v"}})},
       Rel({"A", "B", "C"}, {{"1", "y", "u"}, {"1", "y", "v"}}),
       {2, 4, 2}},
      {"a key drawn from two earlier relations",
       {Rel({"A", "B"}, {{"1", "x"}, {"2", "x"}}), Rel({"B", "C"}, {{"x", "p"}, {"x", "q"}}),
        Rel({"C", "A", "D"}, {{"q", "2", "d1"}, {"p", "2", "d2"}, {"q", "2", "d3"}})},
       Rel({"A", "B", "C", "D"},
           {{"2", "x", "p", "d2"}, {"2", "x", "q", "d1"}, {"2", "x", "q", "d3"}}),
       {2, 4, 3}},
      {"an empty middle relation",
       {Rel({"A"}, {{"1"}}), Rel({"B"}), Rel({"A"}, {{"1"}})},
       Rel({"A", "B"}),
       {1, 0, 0}},
  };
  for (const auto& c : cases) {
    for (const bool depth_first : {false, true}) {
      const ChainResult chained = RunChain(c.inputs, depth_first);
      EXPECT_TRUE(SameRelation(chained.joined, c.joined))
          << "JoinChain: " << c.what << " depth first " << depth_first;
      EXPECT_EQ(chained.rows_after, c.rows_after) << c.what << " depth first " << depth_first;
    }
    // The reference join is held to the same expected values, because the random test below takes
    // its word for what is right.
    std::vector<uint64_t> sizes;
    EXPECT_TRUE(SameRelation(JoinOneByOne(c.inputs, sizes), c.joined))
        << "JoinViaProduct: " << c.what;
    EXPECT_EQ(sizes, c.rows_after) << c.what;
  }
}

// Relation 0 is not announced, as it has no earlier relation to be matched with. Relations 1 and 3
// share no name with what precedes them, yet the hook must hear of them too.
TEST(JoinChain, AnnouncesEachRelationBeforeIndexingIt) {
  const std::vector<Tabla> inputs = {Rel({"A"}), Rel({"B"}), Rel({"A"}), Rel({"C"})};
  EXPECT_EQ(RunChain(inputs).indexed, (std::vector<size_t>{1, 2, 3}));
}

TEST(JoinChain, AgreesWithSuccessiveLiteralJoinsOnRandomRelations) {
  RandomRelations random(11);
  int nonempty = 0;
  for (int trial = 0; trial < 600; ++trial) {
    std::vector<Tabla> inputs(static_cast<size_t>(random.Uniform(3, 5)));
    for (Tabla& t : inputs) t = random.Next(3, 6);
    std::vector<uint64_t> sizes;
    const Tabla expected = JoinOneByOne(inputs, sizes);
    std::string shown;
    for (const Tabla& t : inputs) shown += Describe(t);
    for (const bool depth_first : {false, true}) {
      const ChainResult chained = RunChain(inputs, depth_first);
      ASSERT_TRUE(SameRelation(chained.joined, expected))
          << "trial " << trial << " depth first " << depth_first << "\n"
          << shown;
      ASSERT_EQ(chained.rows_after, sizes)
          << "trial " << trial << " depth first " << depth_first << "\n"
          << shown;
    }
    nonempty += expected.sorSzam > 0;
  }
  // At least 151 of the 600 trials must yield rows, or the agreement would rest mostly on empty
  // results.
  EXPECT_GT(nonempty, 150);
}

}  // namespace
