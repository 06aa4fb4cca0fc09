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
  const struct {
    const char* label;
    uint64_t budget;
    std::vector<Kind> kinds;  // the stages of each step, in order
  } cases[] = {
      // Tables of a few hundred rows: each step by parts.
      {"by parts", 64 << 10, {Kind::kSplitting, Kind::kJoiningParts, Kind::kMerging}},
      // Each relation fits one table: each step in memory.
      {"in memory", 64 << 20, {Kind::kJoining}},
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

    ASSERT_EQ(log.heard.size(), 2 * c.kinds.size()) << c.label;
    for (size_t i = 0; i < log.heard.size(); ++i) {
      const StageLog::Heard& h = log.heard[i];
      const size_t step = i / c.kinds.size() + 1;
      const std::string where = std::string(c.label) + ", stage " + std::to_string(i);
      EXPECT_EQ(h.stage.kind, c.kinds[i % c.kinds.size()]) << where;
      EXPECT_EQ(h.stage.step, step) << where;
      EXPECT_EQ(h.stage.steps, 2u) << where;
      EXPECT_EQ(h.stage.writes_result, step == 2) << where;
      // Every row of the stage is counted, none twice: the share done
      // reaches all, and no more.
      EXPECT_EQ(h.rows, h.stage.total) << where;
      EXPECT_GT(h.stage.total, 0u) << where;
      if (h.stage.kind == Kind::kJoining) {
        EXPECT_EQ(h.stage.parts, 0u) << where;
        EXPECT_EQ(h.stage.total, 3000 + counts_alone[step - 1].produced) << where;
      } else {
        EXPECT_GT(h.stage.parts, 1u) << where;
      }
      if (h.stage.kind == Kind::kSplitting) {
        EXPECT_EQ(h.stage.total, 3000 + counts_alone[step - 1].produced) << where;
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
