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
  std::vector<uint64_t> rows_after;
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
  const uint64_t rows = depth_first ? chain.RunDepthFirst(emit, &result.rows_after)
                                    : chain.Run(emit, &result.rows_after);
  EXPECT_EQ(rows, static_cast<uint64_t>(result.joined.sorSzam));
  return result;
}

// The chain as successive literal joins; `sizes` receives each result's rows.
Tabla JoinOneByOne(const std::vector<Tabla>& inputs, std::vector<uint64_t>& sizes) {
  return JoinList(inputs, JoinViaProduct, /*order_columns=*/false, &sizes);
}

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
    std::vector<uint64_t> sizes;
    EXPECT_TRUE(SameRelation(JoinOneByOne(c.inputs, sizes), c.joined))
        << "JoinViaProduct: " << c.what;
    EXPECT_EQ(sizes, c.rows_after) << c.what;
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
      ASSERT_EQ(chained.rows_after, sizes)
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
    std::vector<uint64_t> rows_after;
    const uint64_t emitted = c.path == kBatched      ? chain.RunBatched(emit, &rows_after)
                             : c.path == kDepthFirst ? chain.RunDepthFirst(emit, &rows_after)
                                                     : chain.Run(emit, &rows_after);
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
    ASSERT_FALSE(rows_after.empty()) << c.label;
    EXPECT_EQ(rows_after[0], end - c.begin) << c.label;
  }
}

}  // namespace
