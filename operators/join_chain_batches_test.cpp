// The batched run must give exactly the depth-first run's rows, in its
// order, also when a step's output spills over many batches.

#include <gtest/gtest.h>

#include <vector>

#include "operators/join_chain.h"
#include "operators/test_relations.h"
#include "relation/packed_relation.h"

namespace {

using test_relations::RandomRelations;

struct Trace {
  std::vector<uint32_t> tuples;  // every emitted tuple, one after another
  std::vector<uint64_t> rows_after;
  uint64_t emitted = 0;
};

template <typename RunFn>
Trace Record(const JoinChain& chain, RunFn run) {
  Trace trace;
  const size_t n = chain.relation_count();
  trace.emitted = run([&](const uint32_t* rows) {
    trace.tuples.insert(trace.tuples.end(), rows, rows + n);
  }, &trace.rows_after);
  return trace;
}

TEST(JoinChainBatches, SameRowsInSameOrderAsDepthFirst) {
  RandomRelations random(20261215);
  size_t large_results = 0;
  for (int round = 0; round < 300; ++round) {
    // Up to 40 rows of values from a three-letter alphabet: results often
    // run to thousands of rows, past several batches.
    const int count = random.Uniform(2, 4);
    std::vector<Tabla> tables;
    uint64_t bound = 1;
    for (int i = 0; i < count; ++i) {
      tables.push_back(random.Next(3, 40));
      bound *= static_cast<uint64_t>(tables.back().sorSzam);
    }
    if (bound > 20000) continue;  // keep the test quick
    std::vector<PackedRelation> packed;
    for (const Tabla& t : tables) packed.push_back(PackedView(t));
    std::vector<const PackedRelation*> inputs;
    for (const PackedRelation& p : packed) inputs.push_back(&p);
    const JoinChain chain(inputs);

    const Trace deep = Record(chain, [&](auto emit, std::vector<uint64_t>* after) {
      return chain.RunDepthFirst(emit, after);
    });
    const Trace batched = Record(chain, [&](auto emit, std::vector<uint64_t>* after) {
      return chain.RunBatched(emit, after);
    });
    ASSERT_EQ(batched.emitted, deep.emitted) << "round " << round;
    ASSERT_EQ(batched.tuples, deep.tuples) << "round " << round;
    ASSERT_EQ(batched.rows_after, deep.rows_after) << "round " << round;
    large_results += deep.emitted > 1000;
  }
  // The rounds must reach past a batch, or the spill-over paths go untried.
  EXPECT_GT(large_results, 10u);
}

}  // namespace
