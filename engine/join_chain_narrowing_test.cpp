// Chains in which a later step closes a cycle: a run takes from a large
// group only the rows that the closing step can still match, and must give
// exactly the rows, in the order, of a run that walks every path, counting
// the rows it leaves out.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/join_chain.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"
#include "tests/test_relations.h"
#include "tests/xorshift.h"

namespace {

using test_relations::Describe;
using test_relations::Rel;
using test_relations::Rows;

struct Trace {
  std::vector<uint64_t> tuples;  // every emitted tuple, one after another
  StepCounts counts;
  uint64_t emitted = 0;
};

Trace Record(const JoinChain& chain, bool depth_first) {
  Trace trace;
  const size_t n = chain.relation_count();
  const auto emit = [&](const uint64_t* rows) {
    trace.tuples.insert(trace.tuples.end(), rows, rows + n);
  };
  trace.emitted = depth_first ? chain.RunDepthFirst(emit, &trace.counts)
                              : chain.RunBatched(emit, &trace.counts);
  return trace;
}

// Empty when `narrowed`, the counts of a run of `chain`, tell the work of
// `walking`, those of a run of the same chain that narrows nothing, up to
// the first relation it narrows: the same until there, and there the same
// tuples looking it up and the same rows matching them, some left out.
std::string SameWorkUpToTheFirstNarrowing(const JoinChain& chain, const StepCounts& narrowed,
                                          const StepCounts& walking) {
  if (narrowed.size() != walking.size()) return "not a count per step";
  for (size_t k = 0; k < narrowed.size(); ++k) {
    const std::string step = "step " + std::to_string(k) + ": " +
                             ::testing::PrintToString(narrowed[k]) + " against " +
                             ::testing::PrintToString(walking[k]);
    if (chain.narrowed_by(k) == 0) {
      if (narrowed[k] != walking[k]) return step;
      continue;
    }
    if (narrowed[k].probed != walking[k].probed ||
        narrowed[k].produced + narrowed[k].narrowed != walking[k].produced) {
      return step;
    }
    break;
  }
  return narrowed.back().produced == walking.back().produced ? "" : "other rows in all";
}

TEST(JoinChainNarrowing, ClosedCyclesGiveTheRowsOfARunThatWalksEveryPath) {
  // Each relation's columns, and how many values each name draws from: a
  // name with few values makes the large groups, one with many the few
  // rows of the closing step.
  struct Case {
    const char* what;
    std::vector<std::vector<const char*>> shapes;
    std::map<std::string, int> values;
  };
  const Case cases[] = {
      {"a triangle", {{"A", "B"}, {"B", "C"}, {"C", "A"}}, {{"A", 30}, {"B", 2}, {"C", 12}}},
      {"a square",
       {{"A", "B"}, {"B", "C"}, {"C", "D"}, {"D", "A"}},
       {{"A", 30}, {"B", 6}, {"C", 2}, {"D", 12}}},
      {"a step between the ends of the cycle",
       {{"A", "B"}, {"B", "C"}, {"B", "E"}, {"C", "A"}},
       {{"A", 30}, {"B", 2}, {"C", 12}, {"E", 3}}},
      {"a product before the closing step", {{"A"}, {"C"}, {"C", "A"}}, {{"A", 40}, {"C", 15}}},
      {"two columns from before the cycle",
       {{"A", "B", "D"}, {"B", "C"}, {"C", "A", "D"}},
       {{"A", 20}, {"B", 2}, {"C", 10}, {"D", 3}}},
      {"repeated names in the narrowed and the closing relation",
       {{"A", "B"}, {"B", "C", "C"}, {"C", "A", "A"}},
       {{"A", 6}, {"B", 1}, {"C", 2}}},
      {"a closing step on two columns of the narrowed relation",
       {{"A", "B"}, {"B", "C", "D"}, {"D", "A", "C"}},
       {{"A", 30}, {"B", 2}, {"C", 4}, {"D", 5}}},
  };
  Xorshift random(20261216);
  for (const Case& c : cases) {
    size_t narrowed = 0;
    for (int round = 0; round < 12; ++round) {
      std::vector<Tabla> tables;
      for (size_t i = 0; i < c.shapes.size(); ++i) {
        std::vector<test_relations::ColumnSpec> columns(c.shapes[i].begin(), c.shapes[i].end());
        // Relation 0 may fill several batches of tuples.
        Rows rows(i == 0 ? 20 + random.Below(150) : 60 + random.Below(100));
        for (auto& row : rows) {
          for (const char* name : c.shapes[i]) {
            row.push_back(std::to_string(random.Below(static_cast<size_t>(c.values.at(name)))));
          }
        }
        tables.push_back(Rel(columns, rows));
      }
      std::vector<PackedRelation> packed;
      for (const Tabla& t : tables) packed.push_back(PackedView(t));
      std::vector<const PackedRelation*> inputs;
      for (const PackedRelation& p : packed) inputs.push_back(&p);
      const JoinChain chain(inputs);
      narrowed += chain.narrowed_levels();
      // The same chain without the indexes that narrow it walks every path.
      const JoinChain walking(inputs, nullptr, 1, {}, /*spare_bytes=*/0);
      ASSERT_EQ(walking.narrowed_levels(), 0u);
      const Trace every_path = Record(walking, /*depth_first=*/false);

      std::vector<Trace> traces;
      for (const bool depth_first : {false, true}) {
        const Trace trace = Record(chain, depth_first);
        const std::string where = std::string(c.what) + ", round " + std::to_string(round) +
                                  ", depth first " + std::to_string(depth_first);
        std::string shown;
        if (trace.tuples != every_path.tuples) {
          for (const Tabla& t : tables) shown += Describe(t);
        }
        ASSERT_EQ(trace.emitted, every_path.emitted) << where;
        ASSERT_EQ(trace.tuples, every_path.tuples) << where << "\n" << shown;
        EXPECT_EQ(SameWorkUpToTheFirstNarrowing(chain, trace.counts, every_path.counts), "")
            << where;
        traces.push_back(trace);
      }
      // Both ways of running narrow the same groups.
      EXPECT_EQ(traces[0].counts, traces[1].counts) << c.what << ", round " << round;
    }
    // The relations must have groups large enough to be narrowed, or this
    // tries nothing.
    EXPECT_GT(narrowed, 6u) << c.what;
  }
}

TEST(JoinChainNarrowing, NoIndexBeyondOneARelationWithoutRoomForIt) {
  const std::vector<Tabla> tables = [] {
    Rows r;
    Rows s;
    Rows t;
    for (int i = 0; i < 64; ++i) {
      r.push_back({std::to_string(i), "0"});
      s.push_back({"0", std::to_string(i)});
      t.push_back({std::to_string(i), std::to_string(i)});
    }
    return std::vector<Tabla>{Rel({"A", "B"}, r), Rel({"B", "C"}, s), Rel({"C", "A"}, t)};
  }();
  std::vector<PackedRelation> packed;
  for (const Tabla& t : tables) packed.push_back(PackedView(t));
  const std::vector<const PackedRelation*> inputs = {&packed[0], &packed[1], &packed[2]};
  EXPECT_EQ(JoinChain(inputs).narrowed_levels(), 1u);
  EXPECT_EQ(JoinChain(inputs, nullptr, 1, {}, /*spare_bytes=*/0).narrowed_levels(), 0u);
}

// Relation 1's group of B = 0 is large, and two later steps compare it
// with relation 0: T closes the cycle first, U after it. The first is the
// one the group is narrowed to; a step whose key comes from relation 1
// alone narrows nothing.
TEST(JoinChainNarrowing, ALargeGroupIsNarrowedToTheFirstStepThatClosesItsCycle) {
  Rows r;
  Rows s;
  Rows t;
  Rows u;
  for (int i = 0; i < 64; ++i) {
    r.push_back({std::to_string(i), "0"});
    s.push_back({"0", std::to_string(i)});
    t.push_back({std::to_string(i), std::to_string(i)});
    u.push_back({std::to_string(i), std::to_string(i), std::to_string(i)});
  }
  const struct {
    const char* what;
    std::vector<Tabla> tables;
    size_t narrowed_by;  // of relation 1
  } cases[] = {
      {"the closing step, then another",
       {Rel({"A", "B"}, r), Rel({"B", "C"}, s), Rel({"C", "A"}, t), Rel({"A", "C", "D"}, u)},
       2},
      {"a step on relation 1 alone first",
       {Rel({"A", "B"}, r), Rel({"B", "C"}, s), Rel({"C", "D"}, t), Rel({"C", "A"}, t)},
       3},
      {"no step back to relation 0",
       {Rel({"A", "B"}, r), Rel({"B", "C"}, s), Rel({"C", "D"}, t)},
       0},
  };
  for (const auto& c : cases) {
    std::vector<PackedRelation> packed;
    for (const Tabla& table : c.tables) packed.push_back(PackedView(table));
    std::vector<const PackedRelation*> inputs;
    for (const PackedRelation& p : packed) inputs.push_back(&p);
    EXPECT_EQ(JoinChain(inputs).narrowed_by(1), c.narrowed_by) << c.what;
  }
}

}  // namespace
