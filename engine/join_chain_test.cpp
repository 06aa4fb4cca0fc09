#include "engine/join_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operators/join.h"
#include "operators/join_list.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"
#include "tests/far_rows.h"
#include "tests/test_relations.h"

namespace {

using test_relations::Describe;
using test_relations::RandomRelations;
using test_relations::Rel;
using test_relations::SameRelation;

struct ChainResult {
  Tabla joined;
  StepCounts counts;
  // Whether the run may have done less than walk every tuple: the chain
  // drops tuples early or narrows groups, or it ran no step at all.
  bool shortcut = false;
  std::vector<size_t> indexed;  // the relations announced to the index hook
};

// Runs the chain over `inputs`, batched or depth first, and gathers its
// rows into a Tabla.
ChainResult RunChain(const std::vector<Tabla>& inputs, bool depth_first = false) {
  std::vector<PackedRelation> packed;
  for (const Tabla& t : inputs) packed.push_back(PackedView(t));
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& p : packed) relations.push_back(&p);
  ChainResult result;
  const JoinChain chain(relations, [&](size_t k) { result.indexed.push_back(k); });
  const std::vector<ColumnRef>& columns = chain.plan().columns;
  for (ColumnRef ref : columns)
    result.joined.Betesz(DeclarationOf(inputs[ref.relation].oszlopok[ref.column]));
  const auto emit = [&](const uint64_t* tuple) {
    for (size_t c = 0; c < columns.size(); ++c) {
      result.joined.oszlopok[c].ertekek.emplace_back(chain.Value(tuple, columns[c]));
    }
    ++result.joined.sorSzam;
  };
  const uint64_t rows =
      depth_first ? chain.RunDepthFirst(emit, &result.counts) : chain.Run(emit, &result.counts);
  EXPECT_EQ(rows, static_cast<uint64_t>(result.joined.sorSzam));
  result.shortcut = chain.early_checks() > 0 || chain.narrowed_levels() > 0 ||
                    (packed[0].rows > 0 && result.counts[0].produced == 0);
  return result;
}

// The chain as successive literal joins; `sizes` receives each result's rows.
Tabla JoinOneByOne(const std::vector<Tabla>& inputs, std::vector<uint64_t>& sizes) {
  return JoinList(inputs, JoinViaProduct, /*order_columns=*/false, &sizes);
}

// Empty when `counts` tell a walk of every tuple through the joins that
// give `sizes` rows, one by one: each step looks up every tuple of the
// step before, and puts out the rows of the join up to it.
std::string WalkedEveryTuple(const StepCounts& counts, const std::vector<uint64_t>& sizes) {
  if (counts.size() != sizes.size()) return "not a count per step";
  for (size_t k = 0; k < counts.size(); ++k) {
    const uint64_t in = k == 0 ? sizes[0] : sizes[k - 1];
    if (counts[k] != StepCount{in, sizes[k], 0}) {
      return "step " + std::to_string(k) + ": " + ::testing::PrintToString(counts[k]);
    }
  }
  return "";
}

// Empty when `counts` tell a run that does no more work than a walk of
// every tuple would (see WalkedEveryTuple) and comes to the same rows.
std::string DidNoMoreThanWalk(const StepCounts& counts, const std::vector<uint64_t>& sizes) {
  if (counts.size() != sizes.size()) return "not a count per step";
  if (counts.back().produced != sizes.back()) return "other rows in all";
  for (size_t k = 1; k < counts.size(); ++k) {
    if (counts[k].probed > counts[k - 1].produced ||
        counts[k].produced + counts[k].narrowed > sizes[k]) {
      return "step " + std::to_string(k) + ": " + ::testing::PrintToString(counts[k]);
    }
  }
  return "";
}

TEST(JoinChain, MatchesSuccessiveJoins) {
  const struct {
    const char* what;
    std::vector<Tabla> inputs;
    Tabla joined;
    std::vector<uint64_t> sizes;  // the rows of the join up to each relation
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
      EXPECT_EQ(chained.shortcut ? DidNoMoreThanWalk(chained.counts, c.sizes)
                                 : WalkedEveryTuple(chained.counts, c.sizes),
                "")
          << c.what << " depth first " << depth_first;
    }
    std::vector<uint64_t> sizes;
    EXPECT_TRUE(SameRelation(JoinOneByOne(c.inputs, sizes), c.joined))
        << "JoinViaProduct: " << c.what;
    EXPECT_EQ(sizes, c.sizes) << c.what;
  }
}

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
      // A run that drops or narrows nothing walks every tuple; one that
      // does may only do less.
      ASSERT_EQ(chained.shortcut ? DidNoMoreThanWalk(chained.counts, sizes)
                                 : WalkedEveryTuple(chained.counts, sizes),
                "")
          << "trial " << trial << " depth first " << depth_first << "\n"
          << shown;
    }
    nonempty += expected.sorSzam > 0;
  }
  EXPECT_GT(nonempty, 150);
}

// Relation 0 of more rows than 32 bits can number, run over rows on both
// sides of 2^32 on every path: each tuple keeps its row's whole number, and
// the row's own values are read through it.
TEST(JoinChain, RowsOfRelationZeroPast32BitsKeepTheirNumbers) {
  using far_rows::k32;
  const PackedRelation first = far_rows::FarRelation(k32 - 200, k32 + 3);
  const Tabla letters =
      Rel({"k", {"v", 'S', "1"}}, {{"0", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}, {"4", "e"}});
  const Tabla one = Rel({"w"}, {{"7"}});
  std::vector<PackedRelation> rest;
  rest.push_back(PackedView(letters));
  // A chain too long to batch is run depth first: one-row products.
  while (rest.size() < JoinChain::kMaxBatchedRelations + 1) rest.push_back(PackedView(one));
  enum Path { kBatched, kDepthFirst, kLongChain };
  const struct {
    const char* label;
    uint64_t begin, end;
    Path path;
  } cases[] = {
      {"batched, across 2^32", k32 - 100, k32 + 3, kBatched},
      {"depth first, across 2^32", k32 - 100, k32 + 3, kDepthFirst},
      {"a long chain, across 2^32", k32 - 100, k32 + 3, kLongChain},
      {"batched, past 2^32 to the end", k32 + 1, UINT64_MAX, kBatched},
      {"depth first, past 2^32 to the end", k32 + 1, UINT64_MAX, kDepthFirst},
  };
  for (const auto& c : cases) {
    std::vector<const PackedRelation*> relations{&first, &rest[0]};
    if (c.path == kLongChain) {
      for (size_t k = 1; k < rest.size(); ++k) relations.push_back(&rest[k]);
    }
    const JoinChain chain = JoinChain(relations).WithFirstRows(c.begin, c.end);
    std::vector<uint64_t> rows;
    std::vector<std::string> values;
    const auto emit = [&](const uint64_t* tuple) {
      rows.push_back(tuple[0]);
      values.push_back(std::string(chain.Value(tuple, {0, 0})) + "," +
                       std::string(chain.Value(tuple, {1, 1})));
    };
    StepCounts counts;
    const uint64_t emitted = c.path == kBatched      ? chain.RunBatched(emit, &counts)
                             : c.path == kDepthFirst ? chain.RunDepthFirst(emit, &counts)
                                                     : chain.Run(emit, &counts);
    const uint64_t end = std::min(c.end, first.rows);
    std::vector<uint64_t> want_rows;
    std::vector<std::string> want_values;
    for (uint64_t r = c.begin; r < end; ++r) {
      want_rows.push_back(r);
      want_values.push_back(std::to_string(r) + "," + std::string(1, "abcde"[r % 5]));
    }
    EXPECT_EQ(emitted, end - c.begin) << c.label;
    EXPECT_EQ(rows, want_rows) << c.label;
    EXPECT_EQ(values, want_values) << c.label;
    ASSERT_FALSE(counts.empty()) << c.label;
    EXPECT_EQ(counts[0].produced, end - c.begin) << c.label;
  }
}

}  // namespace
