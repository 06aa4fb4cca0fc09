// The batched run must give exactly the depth-first run's rows, in its
// order, also when a step's output spills over many batches.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/join_chain.h"
#include "engine/row_index.h"
#include "operators/join.h"
#include "operators/join_list.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"
#include "run/input/reader.h"
#include "tests/test_relations.h"

namespace {

using test_relations::RandomRelations;
using test_relations::SameRelation;

struct Trace {
  std::vector<uint64_t> tuples;  // every emitted tuple, one after another
  StepCounts counts;
  uint64_t emitted = 0;
};

template <typename RunFn>
Trace Record(const JoinChain& chain, RunFn run) {
  Trace trace;
  const size_t n = chain.relation_count();
  trace.emitted =
      run([&](const uint64_t* rows) { trace.tuples.insert(trace.tuples.end(), rows, rows + n); },
          &trace.counts);
  return trace;
}

// The result rows of `trace`, a run of `chain` over `tables`, as a Tabla
// of the chain's columns.
Tabla Values(const JoinChain& chain, const std::vector<Tabla>& tables, const Trace& trace) {
  Tabla joined;
  const std::vector<ColumnRef>& columns = chain.plan().columns;
  for (ColumnRef ref : columns) {
    joined.Betesz(DeclarationOf(tables[ref.relation].oszlopok[ref.column]));
  }
  const size_t n = chain.relation_count();
  for (size_t t = 0; t < trace.emitted; ++t) {
    for (size_t c = 0; c < columns.size(); ++c) {
      joined.oszlopok[c].ertekek.emplace_back(chain.Value(trace.tuples.data() + t * n, columns[c]));
    }
    ++joined.sorSzam;
  }
  return joined;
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

    const Trace deep = Record(
        chain, [&](auto emit, StepCounts* after) { return chain.RunDepthFirst(emit, after); });
    const Trace batched =
        Record(chain, [&](auto emit, StepCounts* after) { return chain.RunBatched(emit, after); });
    ASSERT_EQ(batched.emitted, deep.emitted) << "round " << round;
    ASSERT_EQ(batched.tuples, deep.tuples) << "round " << round;
    ASSERT_EQ(batched.counts, deep.counts) << "round " << round;
    large_results += deep.emitted > 1000;
  }
  // The rounds must reach past a batch, or the spill-over paths go untried.
  EXPECT_GT(large_results, 10u);
}

// A run drops a tuple as soon as a later step's columns are all bound and
// it has no match there; the rows that come out, and their order, must be
// those of the joins one at a time, which check nothing early. Both runs
// count the same work: what they drop early, and where.
TEST(JoinChainBatches, EarlyChecksDropOnlyTuplesThatCannotMatch) {
  RandomRelations random(1215);
  size_t checked = 0;
  for (int round = 0; round < 400; ++round) {
    // Relation 0 may fill several batches, so that a step's output can
    // spill over a batch while later steps are checked early too.
    const int count = random.Uniform(3, 6);
    std::vector<Tabla> tables;
    uint64_t bound = 1;
    for (int i = 0; i < count; ++i) {
      tables.push_back(random.Next(2, i == 0 ? 600 : 12));
      bound *= static_cast<uint64_t>(std::max(tables.back().sorSzam, 1));
    }
    if (bound > 2000000) continue;
    std::vector<PackedRelation> packed;
    for (const Tabla& t : tables) packed.push_back(PackedView(t));
    std::vector<const PackedRelation*> inputs;
    for (const PackedRelation& p : packed) inputs.push_back(&p);
    const JoinChain chain(inputs);
    checked += chain.early_checks() > 0;

    const Tabla one_by_one = JoinList(tables, Join, /*order_columns=*/false);
    std::vector<Trace> traces;
    for (const bool batched : {true, false}) {
      const Trace early = Record(chain, [&](auto emit, StepCounts* after) {
        return batched ? chain.RunBatched(emit, after) : chain.RunDepthFirst(emit, after);
      });
      ASSERT_TRUE(SameRelation(Values(chain, tables, early), one_by_one))
          << "round " << round << " batched " << batched;
      traces.push_back(early);
    }
    ASSERT_EQ(traces[0].counts, traces[1].counts) << "round " << round;
  }
  // The shapes must include steps checked early, or this tries nothing.
  EXPECT_GT(checked, 40u);
}

// A Cartesian product between a relation and the step that filters it:
// only the rows of A that C matches may reach the product with B.
TEST(JoinChainBatches, ProductBeforeAFilteringStepKeepsOrder) {
  const Tabla a = test_relations::Rel({{"x", 'I'}}, {{"1"}, {"2"}, {"3"}, {"4"}});
  const Tabla b = test_relations::Rel({{"y", 'I'}}, {{"7"}, {"8"}});
  const Tabla c =
      test_relations::Rel({{"x", 'I'}, {"z", 'I'}}, {{"3", "30"}, {"1", "10"}, {"3", "31"}});
  std::vector<PackedRelation> packed;
  for (const Tabla* t : {&a, &b, &c}) packed.push_back(PackedView(*t));
  const JoinChain chain({&packed[0], &packed[1], &packed[2]});
  EXPECT_EQ(chain.early_checks(), 1u);
  // Rows of A, B, C: A's rows 0 and 2 only, each with both rows of B, each
  // with C's matching rows in C's order.
  const std::vector<uint64_t> want = {0, 0, 1, 0, 1, 1, 2, 0, 0, 2, 0, 2, 2, 1, 0, 2, 1, 2};
  for (const bool batched : {true, false}) {
    const Trace got = Record(chain, [&](auto emit, StepCounts*) {
      return batched ? chain.RunBatched(emit) : chain.RunDepthFirst(emit);
    });
    EXPECT_EQ(got.tuples, want) << "batched " << batched;
  }
}

// A step is checked early only where a step between the relations it
// compares and its own can give a tuple several rows: right after the
// relation that multiplies, the step is next anyway.
TEST(JoinChainBatches, AStepIsCheckedEarlyOnlyPastARelationThatMultiplies) {
  const Tabla a = test_relations::Rel({"x"}, {{"1"}, {"2"}});
  const Tabla two_per_x = test_relations::Rel({"x", "y"}, {{"1", "5"}, {"1", "6"}, {"2", "7"}});
  const Tabla one_per_x = test_relations::Rel({"x", "y"}, {{"1", "5"}, {"2", "7"}});
  const Tabla on_y = test_relations::Rel({"y", "z"}, {{"5", "0"}, {"7", "0"}});
  const Tabla on_x = test_relations::Rel({"x", "w"}, {{"1", "0"}});
  const struct {
    const char* what;
    std::vector<const Tabla*> tables;
    size_t early;
  } cases[] = {
      {"the step after the relation that multiplies", {&a, &two_per_x, &on_y}, 0},
      {"a step on relation 0 past one that multiplies", {&a, &two_per_x, &on_x}, 1},
      {"a step on relation 0 past one that does not", {&a, &one_per_x, &on_x}, 0},
  };
  for (const auto& c : cases) {
    std::vector<PackedRelation> packed;
    for (const Tabla* t : c.tables) packed.push_back(PackedView(*t));
    std::vector<const PackedRelation*> inputs;
    for (const PackedRelation& p : packed) inputs.push_back(&p);
    EXPECT_EQ(JoinChain(inputs).early_checks(), c.early) << c.what;
  }
}

// Two steps checked early at consecutive levels, with the first one's
// output spilling over a batch: the second check runs while the first
// step is still expanding its batch, and must not disturb which of that
// batch's tuples the first check kept.
TEST(JoinChainBatches, EarlyChecksAtConsecutiveLevelsAcrossBatches) {
  // A x B x C, then D on x (bound by A) and E on y (bound by B). Only
  // every seventh row of A and one of B's 20 rows can
  // match, and the rows of A in one batch that pass make several batches
  // with B.
  test_relations::Rows a_rows, b_rows, d_rows;
  for (int i = 0; i < 600; ++i) a_rows.push_back({std::to_string(i)});
  for (int i = 0; i < 20; ++i) b_rows.push_back({std::to_string(i)});
  for (int i = 0; i < 600; i += 7) d_rows.push_back({std::to_string(i)});
  const Tabla a = test_relations::Rel({{"x", 'I'}}, a_rows);
  const Tabla b = test_relations::Rel({{"y", 'I'}}, b_rows);
  const Tabla c = test_relations::Rel({{"z", 'I'}}, {{"5"}, {"6"}});
  const Tabla d = test_relations::Rel({{"x", 'I'}}, d_rows);
  const Tabla e = test_relations::Rel({{"y", 'I'}}, {{"2"}});
  std::vector<PackedRelation> packed;
  for (const Tabla* t : {&a, &b, &c, &d, &e}) packed.push_back(PackedView(*t));
  const JoinChain chain({&packed[0], &packed[1], &packed[2], &packed[3], &packed[4]});
  ASSERT_EQ(chain.early_checks(), 2u);

  // Each matching row of A, with row 2 of B, each row of C, D's and E's one row.
  std::vector<uint64_t> want;
  for (uint64_t i = 0; i < 600; i += 7) {
    for (uint64_t z = 0; z < 2; ++z) want.insert(want.end(), {i, 2, z, i / 7, 0});
  }
  for (const bool batched : {true, false}) {
    const Trace got = Record(chain, [&](auto emit, StepCounts*) {
      return batched ? chain.RunBatched(emit) : chain.RunDepthFirst(emit);
    });
    EXPECT_EQ(got.tuples, want) << "batched " << batched;
  }
}

// Hands over the values of `whole`, which must outlive it, a window at a
// time, as the reader does for a streamed relation.
class WindowsOf : public StreamedRows {
 public:
  explicit WindowsOf(const PackedRelation& whole) : whole_(whole) {}
  void Load(size_t first, size_t count, const PackedRelation& into) override {
    for (size_t r = first; r < first + count; ++r) {
      for (size_t c = 0; c < whole_.width(); ++c) into.Append(whole_.Value(r, c));
    }
  }

 private:
  const PackedRelation& whole_;
};

// Relation 0 as the batch run holds it: only the values of the window of
// rows last loaded.
PackedRelation Streamed(const PackedRelation& whole) {
  PackedRelation packed;
  packed.nev = whole.nev;
  packed.oszlopok = whole.oszlopok;
  packed.text = whole.text;
  packed.rows = whole.rows;
  packed.streamed = std::make_unique<WindowsOf>(whole);
  return packed;
}

// The same relations twice: held whole, and with relation 0 streamed, with
// a chain over each. Not to be moved: the chains point into the relations.
struct WholeAndStreamed {
  explicit WholeAndStreamed(const std::vector<Tabla>& tables) {
    for (const Tabla& t : tables) whole.push_back(PackedView(t));
    streamed.push_back(Streamed(whole[0]));
    for (size_t i = 1; i < tables.size(); ++i) streamed.push_back(PackedView(tables[i]));
    std::vector<const PackedRelation*> whole_inputs, streamed_inputs;
    for (const PackedRelation& p : whole) whole_inputs.push_back(&p);
    for (const PackedRelation& p : streamed) streamed_inputs.push_back(&p);
    reference.emplace(whole_inputs);
    chain.emplace(streamed_inputs);
  }
  WholeAndStreamed(const WholeAndStreamed&) = delete;
  WholeAndStreamed& operator=(const WholeAndStreamed&) = delete;

  std::vector<PackedRelation> whole, streamed;
  std::optional<JoinChain> reference, chain;
};

TEST(JoinChainBatches, StreamedFirstRelationGivesTheSameRows) {
  RandomRelations random(7);
  size_t windows_crossed = 0;
  for (int round = 0; round < 60; ++round) {
    // Relation 0 runs past several windows of rows; the rest stay small.
    std::vector<Tabla> tables{random.Next(3, 900)};
    for (int i = random.Uniform(1, 2); i > 0; --i) tables.push_back(random.Next(2, 6));
    const WholeAndStreamed both(tables);
    const JoinChain& reference = *both.reference;
    const JoinChain& chain = *both.chain;
    const Trace expected = Record(reference, [&](auto emit, StepCounts* after) {
      return reference.RunDepthFirst(emit, after);
    });
    // The values each tuple stands for, read while the tuple is emitted.
    auto values_of = [&](const JoinChain& c, bool batched) {
      std::vector<std::string> seen;
      auto emit = [&](const uint64_t* rows) {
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
    ASSERT_EQ(
        Record(chain, [&](auto emit, StepCounts* after) { return chain.RunBatched(emit, after); })
            .tuples,
        expected.tuples)
        << "round " << round;
    ASSERT_EQ(values_of(chain, true), want) << "round " << round;
    ASSERT_EQ(values_of(chain, false), want) << "round " << round;
    windows_crossed += tables[0].sorSzam > 512 && expected.emitted > 512;
  }
  EXPECT_GT(windows_crossed, 5u);
}

// Relation 0 streamed past the depth-first run's window of rows, on each
// path: every row must come out with its own values. The long chain is run
// depth first by Run itself.
TEST(JoinChainBatches, StreamedFirstRelationAcrossDepthFirstWindows) {
  constexpr size_t kWindow = JoinChain::kWindowRows;
  const struct {
    size_t rows;       // of relation 0
    size_t relations;  // in the chain
  } cases[] = {
      {kWindow - 1, 2}, {kWindow, 2},         {kWindow + 1, 2},
      {5000, 2},        {2 * kWindow + 1, 3}, {5000, JoinChain::kMaxBatchedRelations + 2},
  };
  for (const auto& c : cases) {
    // Relation 0: (x, k) with x the row number; relation 1 gives each k
    // one row; the rest are one-row products.
    test_relations::Rows first_rows;
    for (size_t r = 0; r < c.rows; ++r)
      first_rows.push_back({std::to_string(r), std::to_string(r % 5)});
    std::vector<Tabla> tables{
        test_relations::Rel({"x", "k"}, first_rows),
        test_relations::Rel({"k", "v"},
                            {{"0", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}, {"4", "e"}})};
    while (tables.size() < c.relations) {
      tables.push_back(test_relations::Rel(
          {test_relations::ColumnSpec("c" + std::to_string(tables.size()), 'I')},
          {{std::to_string(tables.size())}}));
    }
    const WholeAndStreamed both(tables);
    const JoinChain& reference = *both.reference;
    const JoinChain& chain = *both.chain;

    enum Path { kRun, kDepthFirst, kBatched };
    auto values_of = [](const JoinChain& on, Path path) {
      std::vector<std::string> seen;
      auto emit = [&](const uint64_t* rows) {
        for (ColumnRef ref : on.plan().columns) seen.emplace_back(on.Value(rows, ref));
      };
      if (path == kRun) on.Run(emit);
      if (path == kDepthFirst) on.RunDepthFirst(emit);
      if (path == kBatched) on.RunBatched(emit);
      return seen;
    };
    const std::vector<std::string> want = values_of(reference, kDepthFirst);
    ASSERT_EQ(want.size(), c.rows * reference.plan().columns.size()) << c.rows << " rows";
    for (const Path path : {kRun, kDepthFirst, kBatched}) {
      EXPECT_EQ(values_of(chain, path), want)
          << c.rows << " rows, " << c.relations << " relations, path " << path;
    }
  }
}

}  // namespace

namespace {

// A(K, X) of `probe_rows` rows against B(K, Y) of `indexed_rows`, large
// enough for B's index to have a filter. Keys of A are found in B one time
// in `found_every`; B's keys are short numbers, or long text when `long_keys`.
std::string FilteredJoinFile(size_t probe_rows, size_t indexed_rows, size_t found_every,
                             bool long_keys) {
  const auto key = [&](size_t k) {
    return long_keys ? "'a key of more than seven bytes " + std::to_string(k) + "'"
                     : std::to_string(k);
  };
  std::string text = "JOIN(A,B)\n\nA(K char(60), X int)\n";
  for (size_t r = 0; r < probe_rows; ++r) {
    // Even keys are in B, odd ones are not.
    const size_t k = r % found_every == 0 ? (r * 2) % (indexed_rows * 2) : r * 2 + 1;
    text += key(k) + "," + std::to_string(r) + "\n";
  }
  text += "\nB(K char(60), Y int)\n";
  for (size_t r = 0; r < indexed_rows; ++r) text += key(r * 2) + "," + std::to_string(r) + "\n";
  return text;
}

}  // namespace

// A large index answers most absent keys from its filter: the batched run,
// which asks it, must still give every row the depth-first run (which does
// not) gives, whether the filter rejects most keys or few and is let be.
TEST(JoinChainBatches, KeysRejectedByTheFilterAreOnlyAbsentOnes) {
  const struct {
    const char* what;
    size_t found_every;
    bool long_keys;
  } cases[] = {
      {"few keys found", 50, false},
      {"every key found", 1, false},
      {"half found", 2, false},
      {"few long keys found", 50, true},
  };
  for (const auto& c : cases) {
    const std::string text = FilteredJoinFile(20000, 300000, c.found_every, c.long_keys);
    const RelationFile file = ReadRelationFile(text, "filter.rel");
    const JoinChain chain({&file.relations[0], &file.relations[1]});
    const Trace depth = Record(
        chain, [&](auto emit, StepCounts* counts) { return chain.RunDepthFirst(emit, counts); });
    const Trace batched = Record(
        chain, [&](auto emit, StepCounts* counts) { return chain.RunBatched(emit, counts); });
    EXPECT_EQ(batched.tuples, depth.tuples) << c.what;
    EXPECT_EQ(batched.emitted, (20000 + c.found_every - 1) / c.found_every) << c.what;
  }
}

// The filter never turns away a key the index holds, and turns away most
// of those it does not.
TEST(RowIndex, FilterKeepsEveryIndexedKeyAndRejectsMostOthers) {
  const std::string text = FilteredJoinFile(1, 300000, 1, false);
  const RelationFile file = ReadRelationFile(text, "filter.rel");
  const PackedRelation& indexed = file.relations[1];
  const RowIndex index(indexed, {0}, {});
  ASSERT_TRUE(index.has_filter());
  size_t rejected = 0;
  for (size_t k = 0; k < 600000; ++k) {
    const std::string value = std::to_string(k);
    const std::string_view key = value;
    const bool may = index.MayContain(index.MakeProbe(&key));
    if (k % 2 == 0) {
      ASSERT_TRUE(may) << "indexed key " << k;
    } else {
      rejected += may ? 0 : 1;
    }
  }
  EXPECT_GT(rejected, 300000u * 8 / 10) << "absent keys turned away";
}
