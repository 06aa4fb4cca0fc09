// What a join tells its listener: each stage of each step once, in order,
// with totals that its counts add up to, and nothing that changes the join.

#include "engine/join_listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/spill/spill_join.h"
#include "run/input/reader.h"

namespace {

// Notes each stage with the rows and parts counted while it ran.
class StageLog : public JoinListener {
 public:
  struct Heard {
    JoinStage stage;
    uint64_t rows = 0;
    uint64_t parts = 0;
    uint64_t calls = 0;  // RowsDone calls, to see that they come in batches
  };
  void StageBegins(const JoinStage& stage) override { heard.push_back({stage}); }
  void RowsDone(uint64_t rows) override {
    ASSERT_FALSE(heard.empty()) << "rows counted before any stage";
    heard.back().rows += rows;
    ++heard.back().calls;
  }
  void PartDone() override {
    ASSERT_FALSE(heard.empty()) << "a part counted before any stage";
    ++heard.back().parts;
  }
  std::vector<Heard> heard;
};

TEST(RowsDoneCounter, HandsOnEveryRowInBatches) {
  StageLog log;
  log.StageBegins({});
  {
    RowsDoneCounter counter(&log);
    for (uint64_t i = 0; i < 3 * RowsDoneCounter::kBatch + 5; ++i) counter.Add();
    EXPECT_EQ(log.heard[0].rows, 3 * RowsDoneCounter::kBatch);
    counter.Add(2);
    counter.Flush();
    EXPECT_EQ(log.heard[0].rows, 3 * RowsDoneCounter::kBatch + 7);
    counter.Add(4);
  }  // the rest when it goes
  EXPECT_EQ(log.heard[0].rows, 3 * RowsDoneCounter::kBatch + 11);
  EXPECT_EQ(log.heard[0].calls, 5u);
  RowsDoneCounter nobody(nullptr);
  nobody.Add(RowsDoneCounter::kBatch);  // no listener: nothing to tell
}

// A chain of three relations, R0(A,B) R1(B,C) R2(C,D), of `rows` rows each:
// a third of R1's rows meet three rows of R0 each, and a tuple meets one
// row of R2, so that each step gives as many tuples as there are rows.
std::string Chain(int rows) {
  std::string text = "JOIN(R0,R1,R2)\n\nR0(A int, B int)\n";
  for (int r = 0; r < rows; ++r) {
    text += std::to_string(r) + "," + std::to_string(r % (rows / 3)) + "\n";
  }
  text += "\nR1(B int, C int)\n";
  for (int r = 0; r < rows; ++r) text += std::to_string(r) + "," + std::to_string(r % 500) + "\n";
  text += "\nR2(C int, D int)\n";
  for (int r = 0; r < rows; ++r) text += std::to_string(r) + "," + std::to_string(r) + "\n";
  return text;
}

TEST(JoinListener, AJoinByPartsTellsEachStageOfEachStepAndItsRows) {
  const std::string text = Chain(3000);
  const RelationFile file =
      ReadRelationFile(text, "in.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  using Kind = JoinStage::Kind;
  // A stage of the join: the steps it goes through, first to last, and its kind.
  struct Told {
    size_t first;
    size_t step;
    Kind kind;
  };
  const struct {
    const char* label;
    uint64_t budget;
    std::vector<Told> stages;  // in order
  } cases[] = {
      // Tables of a few hundred rows: each step by parts.
      {"by parts",
       64 << 10,
       {{1, 1, Kind::kSplitting},
        {1, 1, Kind::kJoiningParts},
        {1, 1, Kind::kMerging},
        {2, 2, Kind::kSplitting},
        {2, 2, Kind::kJoiningParts},
        {2, 2, Kind::kMerging}}},
      // Each relation fits one table, but not both: each step in memory on
      // its own.
      {"in memory", 512 << 10, {{1, 1, Kind::kJoining}, {2, 2, Kind::kJoining}}},
      // Both relations fit together: the steps are one pass, told as the
      // last, through the rows of both.
      {"in one pass", 64 << 20, {{1, 2, Kind::kJoining}}},
  };
  for (const auto& c : cases) {
    const SpillSettings settings{c.budget, ""};
    std::vector<uint64_t> rows_alone;
    StepCounts counts_alone;
    const uint64_t alone = RunSpillJoin(
        text, relations, file.plan, settings,
        [&](const uint64_t* offsets) { rows_alone.insert(rows_alone.end(), offsets, offsets + 3); },
        &counts_alone);
    StageLog log;
    std::vector<uint64_t> rows_heard;
    StepCounts counts_heard;
    const uint64_t heard = RunSpillJoin(
        text, relations, file.plan, settings,
        [&](const uint64_t* offsets) { rows_heard.insert(rows_heard.end(), offsets, offsets + 3); },
        &counts_heard, &log);
    // Heard or not, the join is the same.
    EXPECT_EQ(heard, alone) << c.label;
    EXPECT_EQ(rows_heard, rows_alone) << c.label;
    EXPECT_EQ(counts_heard, counts_alone) << c.label;
    ASSERT_EQ(alone, 3000u) << c.label;

    ASSERT_EQ(log.heard.size(), c.stages.size()) << c.label;
    for (size_t i = 0; i < log.heard.size(); ++i) {
      const StageLog::Heard& h = log.heard[i];
      const Told& told = c.stages[i];
      const size_t step = told.step;
      const std::string where = std::string(c.label) + ", stage " + std::to_string(i);
      EXPECT_EQ(h.stage.kind, told.kind) << where;
      EXPECT_EQ(h.stage.step, step) << where;
      EXPECT_EQ(h.stage.steps, 2u) << where;
      EXPECT_EQ(h.stage.writes_result, step == 2) << where;
      // Every row of the stage is counted, none twice: the share done
      // reaches all, and no more.
      EXPECT_EQ(h.rows, h.stage.total) << where;
      EXPECT_GT(h.stage.total, 0u) << where;
      // The rows of each relation joined, and the tuples before the first.
      const uint64_t through =
          3000 * (step - told.first + 1) + counts_alone[told.first - 1].produced;
      if (h.stage.kind == Kind::kJoining) {
        EXPECT_EQ(h.stage.parts, 0u) << where;
        EXPECT_EQ(h.stage.total, through) << where;
      } else {
        EXPECT_GT(h.stage.parts, 1u) << where;
      }
      if (h.stage.kind == Kind::kSplitting) {
        EXPECT_EQ(h.stage.total, through) << where;
      }
      if (h.stage.kind == Kind::kMerging) {
        EXPECT_EQ(h.stage.total, counts_alone[step].produced) << where;
      }
      EXPECT_EQ(h.parts, h.stage.kind == Kind::kJoiningParts ? h.stage.parts : 0) << where;
      // In batches and once a part, not a call a row.
      EXPECT_LE(h.calls, h.rows / RowsDoneCounter::kBatch + h.stage.parts + 2) << where;
    }
  }
}

}  // namespace
