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

// Relation 0 as the batch run holds it: its row lines as text, read a
// window at a time. Values come from an alphabet without commas or quotes.
PackedRelation Streamed(const Tabla& t, std::string* lines) {
  for (int32_t r = 0; r < t.sorSzam; ++r) {
    for (int32_t c = 0; c < t.oszlopSzam; ++c) {
      if (c > 0) *lines += ',';
      *lines += "'" + t.oszlopok[c].ertekek[r] + "'";
    }
    *lines += (r % 2 == 0) ? "\n" : "\r\n";
  }
  PackedRelation packed = PackedView(t);
  packed.spans.clear();
  packed.text = lines->data();
  packed.row_lines = *lines;
  packed.streamed = true;
  return packed;
}

TEST(JoinChainBatches, StreamedFirstRelationGivesTheSameRows) {
  RandomRelations random(7);
  size_t windows_crossed = 0;
  for (int round = 0; round < 60; ++round) {
    // Relation 0 runs past several windows of rows; the rest stay small.
    std::vector<Tabla> tables{random.Next(3, 900)};
    for (int i = random.Uniform(1, 2); i > 0; --i) tables.push_back(random.Next(2, 6));
    std::vector<PackedRelation> whole;
    for (const Tabla& t : tables) whole.push_back(PackedView(t));
    std::string lines;
    std::vector<PackedRelation> streamed;
    streamed.push_back(Streamed(tables[0], &lines));
    for (size_t i = 1; i < tables.size(); ++i) streamed.push_back(PackedView(tables[i]));

    std::vector<const PackedRelation*> whole_inputs, streamed_inputs;
    for (const PackedRelation& p : whole) whole_inputs.push_back(&p);
    for (const PackedRelation& p : streamed) streamed_inputs.push_back(&p);
    const JoinChain reference(whole_inputs);
    const JoinChain chain(streamed_inputs);
    const Trace expected = Record(reference, [&](auto emit, std::vector<uint64_t>* after) {
      return reference.RunDepthFirst(emit, after);
    });
    // The values each tuple stands for, read while the tuple is emitted.
    auto values_of = [&](const JoinChain& c, bool batched) {
      std::vector<std::string> seen;
      auto emit = [&](const uint32_t* rows) {
        for (ColumnRef ref : c.plan().columns) seen.emplace_back(c.Value(rows, ref));
      };
      if (batched) {
        c.RunBatched(emit);
      } else {
        c.RunDepthFirst(emit);
      }
      return seen;
    };
    const std::vector<std::string> want = values_of(reference, false);
    ASSERT_EQ(Record(chain, [&](auto emit, std::vector<uint64_t>* after) {
                return chain.RunBatched(emit, after);
              }).tuples,
              expected.tuples)
        << "round " << round;
    ASSERT_EQ(values_of(chain, true), want) << "round " << round;
    ASSERT_EQ(values_of(chain, false), want) << "round " << round;
    windows_crossed += tables[0].sorSzam > 512 && expected.emitted > 512;
  }
  EXPECT_GT(windows_crossed, 5u);
}

}  // namespace
