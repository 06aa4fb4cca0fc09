#include "run/run_plan.h"

#include <algorithm>
#include <stdexcept>

#include "base/cpu_count.h"
#include "base/memory_limit.h"
#include "base/temp_file.h"
#include "engine/spill/spill_join.h"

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
    // Indexes beyond one a relation, which a cycle may want, take what the
    // held relations leave of the budget.
    join.index_bytes = hold_budget;
    for (size_t k = 1; k < file.relations.size(); ++k) {
      const PackedRelation& relation = file.relations[k];
      const uint64_t held = HeldBytes(relation.rows, relation.width());
      join.index_bytes = join.index_bytes > held ? join.index_bytes - held : 0;
    }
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
