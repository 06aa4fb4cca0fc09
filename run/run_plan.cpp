#include "run/run_plan.h"

#include <algorithm>
#include <stdexcept>

#include "base/cpu_count.h"
#include "base/memory_limit.h"
#include "base/temp_file.h"
#include "engine/spill/spill_join.h"

namespace {

// The memory a join in memory holds of its own beside the relations:
// each joining thread but the one whose morsel is next keeps its morsel
// while it waits for its turn, in blocks of a huge page
// (JoinThreads::held_bytes, rounded up to whole blocks), and the morsels
// parked for the thread ahead take half of held_bytes in all, with their
// spare blocks. They take an eighth of `budget`, on fewer threads where
// one block a thread does not fit, and none on one thread, which writes
// each morsel as it goes; the join's own default of twice as much a
// thread where a sixteenth holds that.
struct JoinBuffers {
  unsigned threads = 1;
  size_t held_bytes = 0;
  uint64_t bytes = 0;

  JoinBuffers(uint64_t budget, unsigned asked) {
    constexpr uint64_t kBlock = uint64_t{2} << 20;
    const uint64_t most = JoinThreads().held_bytes;
    threads = std::max(asked, 1u);
    uint64_t held = kBlock;
    if (threads * most + most <= budget / 16) {
      held = most;
    } else {
      const uint64_t room = budget / 8 > 2 * kBlock ? budget / 8 - 2 * kBlock : 0;
      threads = static_cast<unsigned>(std::clamp<uint64_t>(room / kBlock, 1, threads));
    }
    held_bytes = static_cast<size_t>(held);
    if (threads > 1) bytes = threads * ((held + kBlock - 1) / kBlock * kBlock) + held / 2 + kBlock;
  }
};

}  // namespace

Machine Machine::Probe() { return {AvailableCpus(), UsableMemory(), TempDirectory()}; }

RunPlan PlanRun(const CommandLine& line, const Machine& machine, bool progress) {
  RunPlan plan;
  plan.from_stdin = line.input == "-";
  plan.to_stdout = line.output == "-";
  plan.input_name = plan.from_stdin ? std::string("standard input") : line.input;
  plan.output_name = plan.to_stdout ? std::string("standard output") : line.output;
  plan.threads = line.threads != 0 ? line.threads : machine.cpus;
  plan.budget =
      line.memory_limit != 0 ? line.memory_limit : DefaultMemoryBudget(machine.usable_memory);
  plan.spool_above = plan.budget / 2;
  // Each thread that works beside the workers takes a worker's place, and
  // one worker is always left: the indexes are built ahead where a thread
  // is spare, the echo written early or beside the indexes where two are.
  // With one spare, the echo is written by the run's thread before the
  // first row: a thread of its own would leave the indexes one of two. A
  // builder ahead hands its relations to the caller's thread as the reading
  // ends, and builds beside it meanwhile.
  const unsigned spare = plan.threads - 1;
  const bool echo = line.format == OutputFormat::kRelation && line.echo;
  const bool echo_thread = spare >= 2;
  plan.indexes_ahead = spare >= 1u + (echo_thread && echo) && line.format != OutputFormat::kSql;
  plan.early_echo = echo_thread && echo;
  plan.flush_behind = spare >= 1;
  plan.waiting_threads = plan.flush_behind + progress;
  plan.join.form = {line.format, line.echo};
  plan.join.threads.threads = plan.threads;
  plan.join.echo_beside = echo_thread;
  // While the echo may be written, the indexes take a thread fewer.
  const unsigned echo_writers = echo_thread && echo;
  plan.join.index_threads = plan.threads - echo_writers;
  plan.ahead_threads = plan.threads - echo_writers;
  plan.join.spill.temp_dir = machine.temp_dir;
  plan.join.sql = line.sql;
  return plan;
}

unsigned BusyThreads(const RunPlan& plan, RunPhase phase) {
  const unsigned echo = plan.join.form.format == OutputFormat::kRelation && plan.join.form.echo;
  switch (phase) {
    case RunPhase::kReading: {
      // The reader splits on a thread fewer while the builder ahead
      // works, and on one at least; once the relations are read, the last
      // index ahead is built on ahead_threads, the echo still going.
      const auto reader = static_cast<unsigned>(plan.reading.threads);
      const unsigned splitting = plan.indexes_ahead ? std::max(reader, 2u) : std::max(reader, 1u);
      const unsigned last_ahead = plan.indexes_ahead ? plan.ahead_threads : 0;
      return std::max(splitting, last_ahead) + (plan.early_echo ? 1 : 0);
    }
    case RunPhase::kIndexing: {
      // The indexes ahead are handed over with the caller's thread building
      // beside the builder; the rest are built on index_threads.
      const unsigned builders = std::max(
          plan.join.index_threads != 0 ? plan.join.index_threads : plan.join.threads.threads,
          plan.indexes_ahead ? 2u : 1u);
      const bool echo_beside = echo && (plan.early_echo || plan.join.echo_beside);
      return builders + (echo_beside ? 1 : 0);
    }
    case RunPhase::kJoining:
      // The echo is written whole before the first row.
      return std::max(plan.join.threads.threads, 1u);
  }
  return plan.threads;
}

ReadSettings PlanReading(const RunPlan& plan, uint64_t held_input) {
  ReadSettings reading;
  // The first relation is streamed: the join reads it once, in order.
  reading.stream_first = true;
  // The rows are split on the threads the echo, written early, leaves.
  reading.threads = plan.threads - (plan.early_echo ? 1 : 0);
  reading.hold_budget = plan.budget > held_input ? plan.budget - held_input : 0;
  reading.join_bytes = JoinBuffers(reading.hold_budget, plan.join.threads.threads).bytes;
  reading.index_threads =
      std::max({plan.join.index_threads, plan.ahead_threads, plan.join.threads.threads, 1u});
  return reading;
}

JoinSettings PlanJoin(const RunPlan& plan, const RelationFile& file) {
  JoinSettings join = plan.join;
  const uint64_t hold_budget = plan.reading.hold_budget;
  const bool fits = file.held_bytes <= hold_budget;
  if (!fits && hold_budget < kMinSpillBudget) {
    throw std::runtime_error("a memory limit of " + std::to_string(plan.budget) +
                             " bytes is too small for " + plan.input_name +
                             ": its relations do not fit, and joining them by parts needs at "
                             "least " +
                             std::to_string(kMinSpillBudget) + " bytes");
  }
  if (join.form.format == OutputFormat::kSql) {
    join.mode = JoinMode::kSqlScript;
  } else if (fits) {
    join.mode = JoinMode::kInMemory;
    // The morsels' buffers as the reader counted them.
    const JoinBuffers buffers(hold_budget, join.threads.threads);
    join.threads.threads = buffers.threads;
    join.threads.held_bytes = buffers.held_bytes;
    // Indexes beyond one a relation, which a cycle may want, take what the
    // held relations leave of the budget.
    join.index_bytes = hold_budget - file.held_bytes;
  } else {
    join.mode = JoinMode::kByParts;
    join.spill.budget = hold_budget;
    // Each thread works within its share of the budget: a small budget
    // joins on fewer threads.
    join.spill.threads = static_cast<unsigned>(std::clamp<uint64_t>(
        hold_budget / kSpillThreadShare, 1, std::max<unsigned>(plan.threads, 1)));
  }
  return join;
}
