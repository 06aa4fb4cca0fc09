// The join that spills to temporary files against the join in memory:
// random files of chains, products, keys of two columns, one key shared by
// most rows and empty relations, under budgets from a table of one row up;
// the bytes must not change, and the steps must do the work of the join in
// memory, less what it drops early or narrows away.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_chain.h"
#include "engine/spill/run_merge.h"
#include "engine/spill/spill_join.h"
#include "relation/packed_relation.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/run_listener.h"
#include "tests/whole_run_check.h"
#include "tests/xorshift.h"

namespace {

// A relation file of 1 to 5 relations over the columns A..E. Relation
// shapes share columns one or two at a time, or none (a product); values
// are drawn from few keys, and with `hot` most rows of a relation carry the
// same key, so that one group outgrows a small budget.
std::string RandomFile(Xorshift& random, size_t rows, bool hot) {
  const size_t count = 1 + random.Below(5);
  std::string text = "JOIN(";
  for (size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + ("R" + std::to_string(i));
  text += ")\n\n";
  struct Shape {
    const char* header;
    std::vector<bool> quoted;
  };
  static const Shape kShapes[] = {{"A int, B char(3)", {false, true}},
                                  {"B char(3), C int", {true, false}},
                                  {"C int, A int", {false, false}},
                                  {"A int, B char(3), D int", {false, true, false}},
                                  {"E int", {false}},
                                  {"B char(3), B char(3)", {true, true}},
                                  {"D int, A int, C int", {false, false, false}}};
  for (size_t i = 0; i < count; ++i) {
    const Shape& shape = kShapes[random.Below(7)];
    text += "R" + std::to_string(i) + "(" + shape.header + ")\n";
    const size_t n = random.Below(10) == 0 ? 0 : 1 + random.Below(rows);
    const uint64_t keys = 2 + random.Below(i == 0 ? 40 : 12);
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < shape.quoted.size(); ++c) {
        const uint64_t key = hot && random.Below(4) != 0 ? 1 : random.Below(keys);
        std::string value = std::to_string(key);
        // Text keys both short and longer than seven bytes, which are told
        // apart by comparing them rather than by their hash alone.
        if (shape.quoted[c]) value = "'" + value + (key % 3 == 0 ? "-and-more" : "") + "'";
        text += (c > 0 ? "," : "") + value;
      }
      text += "\n";
    }
    if (i + 1 < count) text += "\n";
  }
  return text;
}

class Counts : public RunListener {
 public:
  void Finished(const StepCounts& done) override { counts = done; }
  StepCounts counts;
};

// Empty when `by_parts`, the counts of a join by parts, tell the work of
// the same join as `in_memory` does: a join by parts joins every tuple of a
// level with the next relation, where the join in memory may drop a tuple
// early or leave rows of a group out (or, with a relation of no row that
// can match, run no step at all). It must come to the same rows, and where
// it dropped and left out nothing, to the same counts.
std::string CompareCounts(const StepCounts& by_parts, const StepCounts& in_memory) {
  if (by_parts.size() != in_memory.size()) return "not a count per step";
  if (by_parts.empty()) return "";
  if (by_parts.back().produced != in_memory.back().produced) return "other rows in all";
  bool all_work = by_parts[0] == in_memory[0];
  for (size_t k = 0; k < by_parts.size(); ++k) {
    const StepCount& p = by_parts[k];
    const StepCount& m = in_memory[k];
    const std::string step = "step " + std::to_string(k) + ": ";
    if (p.narrowed != 0) return step + "narrowed by parts";
    if (k > 0 && p.probed != by_parts[k - 1].produced) return step + "dropped by parts";
    if (m.probed > p.probed || m.produced + m.narrowed > p.produced) {
      return step + "more work in memory";
    }
    if (k > 0) all_work = all_work && m.probed == in_memory[k - 1].produced && m.narrowed == 0;
  }
  return all_work && by_parts != in_memory ? "other counts for the same work" : "";
}

struct Outcome {
  std::string output;
  uint64_t rows = 0;
  StepCounts counts;
};

// Joins `input` held in memory (`budget` 0) or streamed and spilled within
// `budget` bytes into `temp_dir`, on `threads` threads.
Outcome Join(const std::string& input, OutputFormat format, uint64_t budget,
             const std::string& temp_dir, unsigned threads = 1) {
  RelationFile file = ReadRelationFile(
      input, "in.rel", ReadSettings(/*stream_first=*/true, 1, budget == 0 ? UINT64_MAX : 0));
  JoinSettings how = JoinSettings::InMemory({}, {format, true});
  if (file.held_bytes > 0 && budget != 0) {
    StreamAll(file);
    how = JoinSettings::ByParts({budget, temp_dir, threads}, {format, true});
  }
  Outcome outcome;
  Counts counts;
  {
    OutputBuffer out(&outcome.output);
    outcome.rows = WriteJoinOutput(input, file, how, out, &counts);
  }
  outcome.counts = counts.counts;
  return outcome;
}

class SpillJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("natjoin-spill-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    SetMergeStretchForTesting(0);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(SpillJoinTest, SpilledJoinGivesTheBytesAndCountsOfTheJoinInMemory) {
  Xorshift random(20261215);
  // Budgets from tables of one row (every part joined a row at a time) to
  // tables that hold a whole relation.
  const uint64_t kBudgets[] = {1, 100, 1000, 20000, 1 << 20};
  for (int i = 0; i < 300; ++i) {
    const bool hot = i % 3 == 0;
    const std::string input = RandomFile(random, i % 10 == 0 ? 400 : 40, hot);
    // Products of several relations would make results too long to compare.
    uint64_t product = 1;
    for (const PackedRelation& r : ReadRelationFile(input, "in.rel").relations) {
      product *= std::max<uint64_t>(r.rows, 1);
    }
    if (product > 200000) continue;
    const OutputFormat format = i % 4 == 0 ? OutputFormat::kCsv : OutputFormat::kRelation;
    const Outcome expected = Join(input, format, 0, "");
    for (const uint64_t budget : kBudgets) {
      // Threads from one to eight, each budget on some of them.
      const unsigned threads = 1 + static_cast<unsigned>(random.Below(8));
      const Outcome spilled = Join(input, format, budget, dir_.string(), threads);
      ASSERT_EQ(DescribeDifference(spilled.output, expected.output), "")
          << "budget " << budget << ", " << threads << " threads, input:\n"
          << input;
      ASSERT_EQ(spilled.rows, expected.rows) << input;
      ASSERT_EQ(CompareCounts(spilled.counts, expected.counts), "")
          << ::testing::PrintToString(spilled.counts) << " against "
          << ::testing::PrintToString(expected.counts) << " for\n"
          << input;
      ASSERT_TRUE(std::filesystem::is_empty(dir_)) << "a temporary file was left behind";
    }
  }
}

// A chain of three relations of a few thousand rows each, R0(A, B),
// R1(B, C), R2(C, D), whose keys come from `keys` values each (quoted
// texts for C, some longer than seven bytes).
std::string RandomChain(Xorshift& random, size_t rows, uint64_t keys) {
  std::string text = "JOIN(R0,R1,R2)\n\nR0(A int, B int)\n";
  for (size_t r = 0; r < rows; ++r) {
    text += std::to_string(r) + "," + std::to_string(random.Below(keys)) + "\n";
  }
  const auto c = [&] {
    const uint64_t key = random.Below(keys);
    return "'c" + std::to_string(key) + (key % 3 == 0 ? "-and-more'" : "'");
  };
  text += "\nR1(B int, C char(20))\n";
  for (size_t r = 0; r < rows; ++r) text += std::to_string(random.Below(keys)) + "," + c() + "\n";
  text += "\nR2(C char(20), D int)\n";
  for (size_t r = 0; r < rows; ++r) text += c() + "," + std::to_string(r) + "\n";
  return text;
}

// Budgets from the least a run may have to a few MiB, on one to eight
// threads: the parts held, spilled and merged back must come to the bytes
// of the join in memory, whatever the threads.
TEST_F(SpillJoinTest, EveryThreadCountAndBudgetGivesTheBytesOfTheJoinInMemory) {
  Xorshift random(20270102);
  // Merges of runs this small are cut into stretches too, on four threads
  // or more.
  SetMergeStretchForTesting(64);
  const uint64_t kBudgets[] = {kMinSpillBudget, 200 << 10, 1 << 20, 4 << 20};
  for (int i = 0; i < 4; ++i) {
    const std::string input = RandomChain(random, 4000 + 3000 * i, 1000 + 4000 * i);
    const OutputFormat format = i % 2 == 0 ? OutputFormat::kRelation : OutputFormat::kCsv;
    const Outcome expected = Join(input, format, 0, "");
    for (const uint64_t budget : kBudgets) {
      for (const unsigned threads : {1u, 2u, 3u, 4u, 8u}) {
        const Outcome spilled = Join(input, format, budget, dir_.string(), threads);
        ASSERT_EQ(DescribeDifference(spilled.output, expected.output), "")
            << "budget " << budget << ", " << threads << " threads, file " << i;
        ASSERT_EQ(CompareCounts(spilled.counts, expected.counts), "")
            << "budget " << budget << ", " << threads << " threads";
        ASSERT_TRUE(std::filesystem::is_empty(dir_)) << "a temporary file was left behind";
      }
    }
  }
}

// The line offsets of the rows of each relation of `file`.
std::vector<std::vector<uint64_t>> LineOffsets(std::string_view text, const RelationFile& file) {
  std::vector<std::vector<uint64_t>> offsets;
  for (const PackedRelation& r : file.relations) {
    offsets.emplace_back();
    const auto base = static_cast<uint64_t>(r.row_text.data() - text.data());
    for (size_t at = 0; at < r.row_text.size(); at = r.row_text.find('\n', at) + 1) {
      offsets.back().push_back(base + at);
    }
  }
  return offsets;
}

// Between a budget that holds nothing of a step's relation and one that
// holds all of it, some parts are held and the rest written: the rows
// joined with the held parts and those joined part by part afterwards
// must merge into the order of the join in memory, at every budget on the
// way, and what is held must grow with the budget.
TEST_F(SpillJoinTest, APartlyHeldRelationGivesTheRowsOfTheJoinInMemoryAtEveryBudget) {
  Xorshift random(7);
  std::string text = "JOIN(R,S)\n\nR(A int, B int)\n";
  for (int r = 0; r < 3000; ++r) {
    text += std::to_string(r) + "," + std::to_string(random.Below(2000)) + "\n";
  }
  text += "\nS(B int, C int)\n";
  for (int r = 0; r < 20000; ++r) {
    text += std::to_string(random.Below(2000)) + "," + std::to_string(r) + "\n";
  }
  const RelationFile held = ReadRelationFile(text, "in.rel", ReadSettings(true));
  const std::vector<std::vector<uint64_t>> lines = LineOffsets(text, held);
  std::vector<const PackedRelation*> in_memory;
  for (const PackedRelation& r : held.relations) in_memory.push_back(&r);
  std::vector<std::vector<uint64_t>> expected;
  JoinChain(in_memory).Run([&](const uint64_t* rows) {
    expected.push_back({lines[0][rows[0]], lines[1][rows[1]]});
  });
  ASSERT_GT(expected.size(), 20000u);

  const RelationFile file =
      ReadRelationFile(text, "in.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& r : file.relations) relations.push_back(&r);
  uint64_t held_before = 0;
  bool partly = false;
  bool whole = false;
  for (uint64_t budget = 64 << 10; budget <= 8 << 20; budget += budget / 2) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", " + std::to_string(threads) +
                   " threads");
      std::vector<std::vector<uint64_t>> got;
      SpillReport report;
      RunSpillJoin(
          text, relations, file.plan, {budget, dir_.string(), threads},
          [&](const uint64_t* offsets) {
            got.push_back({offsets[0], offsets[1]});
          },
          nullptr, nullptr, &report);
      ASSERT_EQ(report.rows_held + report.rows_spilled, 20000u);
      ASSERT_TRUE(got == expected) << got.size() << " rows, " << report.rows_held << " held";
      EXPECT_GE(report.rows_held, held_before) << "less held with more budget";
      held_before = report.rows_held;
      partly = partly || (report.rows_held > 0 && report.rows_spilled > 0);
      whole = whole || report.rows_spilled == 0;
    }
  }
  EXPECT_TRUE(partly) << "no budget held a relation in part";
  EXPECT_TRUE(whole) << "no budget held the relation whole";
}

// A chain of four relations joins in one pass where its relations fit the
// budget together, and step by step where they do not: at every budget on
// the way, on one to eight threads, the rows must be those of the join in
// memory, in its order, with the tuples that flow through a pass in
// batches of a few rows at the smallest budgets and of many at the
// largest.
TEST_F(SpillJoinTest, StepsJoinedInOnePassGiveTheRowsOfTheJoinInMemory) {
  Xorshift random(35);
  std::string text = "JOIN(R0,R1,R2,R3)\n";
  const char* kHeaders[] = {"R0(A int, B int)", "R1(B int, C int)", "R2(C int, D int)",
                            "R3(D int, E int)"};
  for (const char* header : kHeaders) {
    text += std::string("\n") + header + "\n";
    // Keys repeat, so that tuples fan out, and some find nothing.
    for (int r = 0; r < 4000; ++r) {
      text += std::to_string(random.Below(3000)) + "," + std::to_string(random.Below(3000)) + "\n";
    }
  }
  const RelationFile held = ReadRelationFile(text, "in.rel", ReadSettings(true));
  const std::vector<std::vector<uint64_t>> lines = LineOffsets(text, held);
  std::vector<const PackedRelation*> in_memory;
  for (const PackedRelation& r : held.relations) in_memory.push_back(&r);
  std::vector<uint64_t> expected;
  JoinChain(in_memory).Run([&](const uint64_t* rows) {
    for (size_t j = 0; j < 4; ++j) expected.push_back(lines[j][rows[j]]);
  });
  ASSERT_GT(expected.size(), 4 * 4000u);

  const RelationFile file =
      ReadRelationFile(text, "in.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& r : file.relations) relations.push_back(&r);
  std::set<uint64_t> flowed;
  for (uint64_t budget = 64 << 10; budget <= 4 << 20; budget += budget / 4) {
    for (const unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", " + std::to_string(threads) +
                   " threads");
      std::vector<uint64_t> got;
      SpillReport report;
      StepCounts counts;
      RunSpillJoin(
          text, relations, file.plan, {budget, dir_.string(), threads},
          [&](const uint64_t* offsets) { got.insert(got.end(), offsets, offsets + 4); }, &counts,
          nullptr, &report);
      ASSERT_EQ(got.size(), expected.size()) << report.steps_flowed << " steps flowed";
      ASSERT_TRUE(got == expected) << report.steps_flowed << " steps flowed";
      // Every tuple of a level is joined with the next relation, flowed or
      // written.
      for (size_t k = 1; k < 4; ++k) ASSERT_EQ(counts[k].probed, counts[k - 1].produced);
      ASSERT_EQ(counts[3].produced * 4, expected.size());
      flowed.insert(report.steps_flowed);
    }
  }
  // Budgets where no step flows, where a pass takes two of the steps, and
  // where it takes all three.
  EXPECT_TRUE(flowed.count(0) && flowed.count(1) && flowed.count(2)) << flowed.size();
}

TEST_F(SpillJoinTest, RowsThatNoLongerSplitAsWhenReadStopTheJoin) {
  // Each case breaks one row line after the file was read, as a change to
  // a mapped input would: its values no longer come to its columns.
  const std::string kFile =
      "JOIN(R,S,T)\n\nR(A int, B int)\n1,2\n3,4\n\nS(B int, C int)\n2,5\n4,6\n\n"
      "T(D int)\n77\n88\n";
  const struct {
    const char* label;
    const char* row;  // the row line to break
    size_t at;        // where in it
    char to;          // with what
  } kCases[] = {{"a row of the first relation", "3,4\n", 1, '\''},
                {"a row joined on", "4,6\n", 1, '\''},
                {"a row only written", "88\n", 0, ','}};
  for (const auto& c : kCases) {
    std::string text = kFile;
    const RelationFile file =
        ReadRelationFile(text, "in.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
    const size_t at = text.find(c.row);
    ASSERT_NE(at, std::string::npos);
    text[at + c.at] = c.to;
    for (const uint64_t budget : {uint64_t{1}, uint64_t{1} << 20}) {
      std::string output;
      OutputBuffer out(&output);
      const JoinSettings how = JoinSettings::ByParts({budget, dir_.string()});
      EXPECT_THROW(WriteJoinOutput(text, file, how, out), TextChanged)
          << c.label << ", budget " << budget;
      // The join alone, whose rows nobody writes, must see it too.
      std::vector<const PackedRelation*> relations;
      std::vector<std::vector<std::string_view>> names;
      for (const PackedRelation& r : file.relations) {
        relations.push_back(&r);
        names.push_back(ColumnNames(r));
      }
      EXPECT_THROW(RunSpillJoin(text, relations, PlanJoinChain(names), {budget, dir_.string()},
                                [](const uint64_t*) {}),
                   TextChanged)
          << c.label << ", the join alone, budget " << budget;
    }
  }
}

// Bytes this process has handed to write calls so far, or nothing where
// that cannot be told.
std::optional<uint64_t> BytesWrittenSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

// A tuple passed from step to step holds the tuple it extends, its own row
// and the rows still to be compared: what a step writes does not grow with
// the relations before it. A chain R0(A0, A1), R1(A1, A2), ... whose
// relations have the rows 1,1 and 2,2 writes a few words a tuple a step,
// where tuples that held a row of every relation joined so far would write
// 16 bytes times the step's number for each of its two, some hundreds of
// megabytes in all. Every result row must still come with the row of each
// relation: those that start with its own value.
TEST_F(SpillJoinTest, ALongChainWritesWhatItsStepsAddNotTheSquareOfItsLength) {
  constexpr size_t kRelations = 5000;
  std::string text = "JOIN(";
  for (size_t k = 0; k < kRelations; ++k) text += (k > 0 ? ",R" : "R") + std::to_string(k);
  text += ")\n\n";
  for (size_t k = 0; k < kRelations; ++k) {
    text += "R" + std::to_string(k) + "(A" + std::to_string(k) + " int, A" + std::to_string(k + 1) +
            " int)\n1,1\n2,2\n\n";
  }
  const RelationFile file =
      ReadRelationFile(text, "in.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& r : file.relations) relations.push_back(&r);
  // Tables of one row, so that every step is joined by parts, and tables
  // that hold every relation.
  for (const uint64_t budget : {uint64_t{1}, uint64_t{1} << 20}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const std::optional<uint64_t> before = BytesWrittenSoFar();
    if (!before) GTEST_SKIP() << "/proc/self/io cannot be read here";
    std::vector<char> firsts;
    size_t wrong = 0;
    const uint64_t rows = RunSpillJoin(text, relations, file.plan, {budget, dir_.string()},
                                       [&](const uint64_t* offsets) {
                                         firsts.push_back(text[offsets[0]]);
                                         for (size_t k = 0; k < kRelations; ++k)
                                           wrong += text[offsets[k]] != firsts.back();
                                       });
    const uint64_t written = BytesWrittenSoFar().value_or(0) - *before;
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(firsts, (std::vector<char>{'1', '2'}));
    EXPECT_EQ(wrong, 0u) << "rows of other relations' tuples";
    EXPECT_LT(written, 1024 * kRelations);
  }
}

}  // namespace
