#include "run/run_plan.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/memory_limit.h"
#include "engine/spill/spill_join.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// A machine of `cpus` CPUs and 1 GiB of usable memory.
Machine Box(unsigned cpus) { return {cpus, 1024 * kMiB, "/scratch"}; }

CommandLine Line(const std::string& input, const std::string& output) {
  CommandLine line;
  line.input = input;
  line.output = output;
  return line;
}

TEST(PlanRun, ThreadsAndBudgetFromTheCommandLineOrTheMachine) {
  const struct {
    const char* what;
    unsigned threads_option;
    uint64_t memory_option;
    unsigned cpus;
    unsigned threads;
    uint64_t budget;
  } cases[] = {
      {"the machine's CPUs and memory", 0, 0, 6, 6, DefaultMemoryBudget(1024 * kMiB)},
      {"one CPU", 0, 0, 1, 1, DefaultMemoryBudget(1024 * kMiB)},
      {"--threads over the CPUs", 3, 0, 8, 3, DefaultMemoryBudget(1024 * kMiB)},
      {"--threads above the CPUs", 16, 0, 2, 16, DefaultMemoryBudget(1024 * kMiB)},
      {"--memory-limit", 0, 5 * kMiB, 4, 4, 5 * kMiB},
      {"--memory-limit above the memory", 0, 4096 * kMiB, 4, 4, 4096 * kMiB},
      {"--memory-limit of a byte", 1, 1, 4, 1, 1},
  };
  for (const auto& c : cases) {
    CommandLine line = Line("in.rel", "out.rel");
    line.threads = c.threads_option;
    line.memory_limit = c.memory_option;
    const RunPlan plan = PlanRun(line, Box(c.cpus));
    EXPECT_EQ(plan.threads, c.threads) << c.what;
    EXPECT_EQ(plan.join.threads.threads, c.threads) << c.what;
    EXPECT_EQ(plan.budget, c.budget) << c.what;
    // An input that cannot be mapped is spooled past half the budget.
    EXPECT_EQ(plan.spool_above, c.budget / 2) << c.what;
  }
}

TEST(PlanRun, WhatRunsBesideTheJoin) {
  const struct {
    const char* what;
    unsigned threads;
    OutputFormat format;
    bool echo;
    bool indexes_ahead, early_echo, echo_beside, flush_behind;
  } cases[] = {
      {"one thread", 1, OutputFormat::kRelation, true, false, false, false, false},
      // One thread beside the workers: the indexes ahead's. The echo is
      // written on the run's thread before the first row, so that the
      // indexes are built on both threads.
      {"two threads", 2, OutputFormat::kRelation, true, true, false, false, true},
      {"two threads, no echo", 2, OutputFormat::kRelation, false, true, false, false, true},
      {"two threads, csv", 2, OutputFormat::kCsv, true, true, false, false, true},
      {"two threads, a SQL script", 2, OutputFormat::kSql, true, false, false, false, true},
      {"three threads", 3, OutputFormat::kRelation, true, true, true, true, true},
      {"one thread, a SQL script", 1, OutputFormat::kSql, true, false, false, false, false},
      {"one thread, csv", 1, OutputFormat::kCsv, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    CommandLine line = Line("in.rel", "out.rel");
    line.threads = c.threads;
    line.format = c.format;
    line.echo = c.echo;
    const RunPlan plan = PlanRun(line, Box(8));
    EXPECT_EQ(plan.indexes_ahead, c.indexes_ahead) << c.what;
    EXPECT_EQ(plan.early_echo, c.early_echo) << c.what;
    EXPECT_EQ(plan.join.echo_beside, c.echo_beside) << c.what;
    EXPECT_EQ(plan.flush_behind, c.flush_behind) << c.what;
    EXPECT_EQ(plan.join.form.format, c.format) << c.what;
    EXPECT_EQ(plan.join.form.echo, c.echo) << c.what;
  }
}

// Every thread that works beside a phase's workers (the echo's writer, the
// builder of the indexes ahead) takes a worker's place: no phase has more
// threads working than the machine has CPUs, and none fewer, on machines
// of a few sizes and for every form of output. The flusher and the
// progress line, which wait, are counted apart.
TEST(PlanRun, NoPhaseHasMoreThreadsWorkingThanCpus) {
  const struct {
    OutputFormat format;
    bool echo;
  } forms[] = {{OutputFormat::kRelation, true},
               {OutputFormat::kRelation, false},
               {OutputFormat::kCsv, false},
               {OutputFormat::kSql, false}};
  for (const unsigned cpus : {1u, 2u, 3u, 4u, 8u, 15u, 64u}) {
    for (const auto& form : forms) {
      for (const bool progress : {false, true}) {
        CommandLine line = Line("in.rel", "out.rel");
        line.format = form.format;
        line.echo = form.echo;
        RunPlan plan = PlanRun(line, Box(cpus), progress);
        plan.reading = PlanReading(plan, 0);
        const std::string what = std::to_string(cpus) + " CPUs, format " +
                                 std::to_string(static_cast<int>(form.format)) +
                                 (form.echo ? " with the echo" : "") +
                                 (progress ? ", progress drawn" : "");
        for (const RunPhase phase : {RunPhase::kReading, RunPhase::kIndexing, RunPhase::kJoining}) {
          EXPECT_EQ(BusyThreads(plan, phase), cpus)
              << what << ", phase " << static_cast<int>(phase);
        }
        EXPECT_EQ(plan.waiting_threads, (plan.flush_behind ? 1u : 0u) + (progress ? 1u : 0u))
            << what;
        // With three CPUs or more, both threads beside the workers run.
        if (cpus >= 3 && form.format != OutputFormat::kSql) {
          EXPECT_TRUE(plan.indexes_ahead) << what;
          EXPECT_EQ(plan.early_echo, form.echo && form.format == OutputFormat::kRelation) << what;
        }
      }
    }
  }
}

TEST(PlanRun, NamesStandardInputAndOutput) {
  const struct {
    const char* input;
    const char* output;
    const char* input_name;
    const char* output_name;
    bool from_stdin, to_stdout;
  } cases[] = {
      {"in.rel", "out.rel", "in.rel", "out.rel", false, false},
      {"-", "-", "standard input", "standard output", true, true},
      {"-", "out.rel", "standard input", "out.rel", true, false},
      {"./-", "./-", "./-", "./-", false, false},
  };
  for (const auto& c : cases) {
    const RunPlan plan = PlanRun(Line(c.input, c.output), Box(1));
    EXPECT_EQ(plan.input_name, c.input_name) << c.input;
    EXPECT_EQ(plan.output_name, c.output_name) << c.output;
    EXPECT_EQ(plan.from_stdin, c.from_stdin) << c.input;
    EXPECT_EQ(plan.to_stdout, c.to_stdout) << c.output;
  }
}

// The input held in memory (read from a pipe rather than mapped) takes
// its bytes from what the relations may be held in.
TEST(PlanReading, TheInputHeldInMemoryComesOffTheBudget) {
  const struct {
    uint64_t budget;
    uint64_t held_input;
    uint64_t hold_budget;
  } cases[] = {
      {10 * kMiB, 0, 10 * kMiB},
      {10 * kMiB, 4 * kMiB, 6 * kMiB},
      {10 * kMiB, 10 * kMiB, 0},
      {10 * kMiB, 11 * kMiB, 0},
  };
  for (const auto& c : cases) {
    CommandLine line = Line("in.rel", "out.rel");
    line.threads = 3;
    line.memory_limit = c.budget;
    const RunPlan plan = PlanRun(line, Box(8));
    const ReadSettings reading = PlanReading(plan, c.held_input);
    EXPECT_EQ(reading.hold_budget, c.hold_budget) << c.held_input;
    EXPECT_TRUE(reading.stream_first);
    // A thread fewer than --threads: the echo is written beside.
    EXPECT_EQ(reading.threads, 2u);
  }
}

// Three relations of two columns: 10 rows streamed first, then 1000 and 2000.
// The text outlives the tests: the relations' values lie in it.
RelationFile ThreeRelations() {
  static const std::string kText = [] {
    std::string text = "JOIN(R0,R1,R2)\n\n";
    const size_t rows[] = {10, 1000, 2000};
    for (size_t k = 0; k < 3; ++k) {
      text += "R" + std::to_string(k) + "(A int, B int)\n";
      for (size_t r = 0; r < rows[k]; ++r) text += std::to_string(r) + ",1\n";
      text += "\n";
    }
    return text;
  }();
  return ReadRelationFile(kText, "t.rel", ReadSettings(/*stream_first=*/true));
}

TEST(PlanJoin, TheModeAfterReading) {
  const RelationFile file = ThreeRelations();
  const uint64_t held = file.held_bytes;
  const uint64_t big = held + kMinSpillBudget;
  const struct {
    const char* what;
    OutputFormat format;
    uint64_t hold_budget;
    JoinMode mode;
    uint64_t index_bytes;   // for kInMemory
    uint64_t spill_budget;  // for kByParts
    // The threads of a join in memory: one where the budget has no room
    // for the morsels the others would keep waiting for their turn.
    unsigned threads;
  } cases[] = {
      {"held, with nothing to spare", OutputFormat::kRelation, held, JoinMode::kInMemory, 0, 0, 1},
      {"held, with room to spare", OutputFormat::kCsv, big, JoinMode::kInMemory, big - held, 0, 1},
      {"held, no limit", OutputFormat::kRelation, UINT64_MAX, JoinMode::kInMemory,
       UINT64_MAX - held, 0, 2},
      {"held, with room for the morsels", OutputFormat::kRelation, uint64_t{1} << 30,
       JoinMode::kInMemory, (uint64_t{1} << 30) - held, 0, 2},
      {"by parts, a byte short", OutputFormat::kRelation, kMinSpillBudget, JoinMode::kByParts, 0,
       kMinSpillBudget, 2},
      {"by parts, as csv", OutputFormat::kCsv, kMinSpillBudget + 1, JoinMode::kByParts, 0,
       kMinSpillBudget + 1, 2},
      {"a SQL script that fits", OutputFormat::kSql, big, JoinMode::kSqlScript, 0, 0, 2},
      {"a SQL script that does not", OutputFormat::kSql, kMinSpillBudget, JoinMode::kSqlScript, 0,
       0, 2},
  };
  // The budget below the relations needs to be at least the least a join by
  // parts takes, or the cases above test nothing.
  ASSERT_GT(held, kMinSpillBudget + 1);
  for (const auto& c : cases) {
    CommandLine line = Line("in.rel", "out.rel");
    line.threads = 2;
    line.format = c.format;
    RunPlan plan = PlanRun(line, Box(8));
    plan.reading.hold_budget = c.hold_budget;
    const JoinSettings join = PlanJoin(plan, file);
    EXPECT_EQ(join.mode, c.mode) << c.what;
    EXPECT_EQ(join.form.format, c.format) << c.what;
    EXPECT_EQ(join.threads.threads, c.threads) << c.what;
    if (c.mode == JoinMode::kInMemory) {
      EXPECT_EQ(join.index_bytes, c.index_bytes) << c.what;
    }
    if (c.mode == JoinMode::kByParts) {
      EXPECT_EQ(join.spill.budget, c.spill_budget) << c.what;
      EXPECT_EQ(join.spill.temp_dir, "/scratch") << c.what;
    }
  }
}

// A join by parts runs on the run's threads, as many as have their share
// of the budget: a small budget on fewer.
TEST(PlanJoin, EachThreadOfAJoinByPartsHasItsShareOfTheBudget) {
  RelationFile file = ThreeRelations();
  // Relations that no budget here holds.
  file.held_bytes = uint64_t{1} << 40;
  const struct {
    unsigned threads;
    uint64_t hold_budget;
    unsigned spill_threads;
  } cases[] = {
      {8, kMinSpillBudget, 1},       {8, 3 * kSpillThreadShare - 1, 2},
      {8, 3 * kSpillThreadShare, 3}, {2, 8 * kSpillThreadShare, 2},
      {1, 8 * kSpillThreadShare, 1}, {16, uint64_t{1} << 30, 16},
  };
  for (const auto& c : cases) {
    CommandLine line = Line("in.rel", "out.rel");
    line.threads = c.threads;
    RunPlan plan = PlanRun(line, Box(8));
    plan.reading.hold_budget = c.hold_budget;
    const JoinSettings join = PlanJoin(plan, file);
    ASSERT_EQ(join.mode, JoinMode::kByParts);
    EXPECT_EQ(join.spill.threads, c.spill_threads)
        << c.threads << " threads, a budget of " << c.hold_budget;
  }
}

// Relations that do not fit a budget too small to join them by parts in
// are an error, in every format; ones that fit are joined in any budget.
TEST(PlanJoin, ABudgetTooSmallToJoinByParts) {
  const RelationFile file = ThreeRelations();
  const struct {
    const char* what;
    uint64_t budget;
    uint64_t hold_budget;
    OutputFormat format;
    bool fails;
  } cases[] = {
      {"a byte below the least", kMinSpillBudget, kMinSpillBudget - 1, OutputFormat::kRelation,
       true},
      {"the least", kMinSpillBudget, kMinSpillBudget, OutputFormat::kRelation, false},
      {"nothing left", 1000, 0, OutputFormat::kCsv, true},
      {"a SQL script", 1000, 0, OutputFormat::kSql, true},
      {"fits a small budget", 1000, file.held_bytes, OutputFormat::kRelation, false},
  };
  for (const auto& c : cases) {
    CommandLine line = Line("-", "out.rel");
    line.memory_limit = c.budget;
    line.format = c.format;
    RunPlan plan = PlanRun(line, Box(1));
    plan.reading.hold_budget = c.hold_budget;
    if (!c.fails) {
      EXPECT_NO_THROW(PlanJoin(plan, file)) << c.what;
      continue;
    }
    try {
      PlanJoin(plan, file);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "a memory limit of " + std::to_string(c.budget) +
                    " bytes is too small for standard input: its relations do not fit, and "
                    "joining them by parts needs at least 65536 bytes")
          << c.what;
    }
  }
}

}  // namespace
