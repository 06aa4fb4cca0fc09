#include "run/run_plan.h"

#include <algorithm>
#include <stdexcept>

#include "base/cpu_count.h"
#include "base/memory_limit.h"
#include "base/temp_file.h"
#include "engine/spill/spill_join.h"

Machine Machine::Probe() { return {AvailableCpus(), UsableMemory(), TempDirectory()}; }

RunPlan PlanRun(const CommandLine& line, const Machine& machine) {
  RunPlan plan;
  plan.from_stdin = line.input == "-";
  plan.to_stdout = line.output == "-";
  plan.input_name = plan.from_stdin ? std::string("standard input") : line.input;
  plan.output_name = plan.to_stdout ? std::string("standard output") : line.output;
  plan.threads = line.threads != 0 ? line.threads : machine.cpus;
  plan.budget =
      line.memory_limit != 0 ? line.memory_limit : DefaultMemoryBudget(machine.usable_memory);
  plan.spool_above = plan.budget / 2;
  const bool spare_thread = plan.threads > 1;
  plan.indexes_ahead = spare_thread && line.format != OutputFormat::kSql;
  plan.early_echo = spare_thread && line.format == OutputFormat::kRelation && line.echo;
  plan.flush_behind = spare_thread;
  plan.join.form = {line.format, line.echo};
  plan.join.threads.threads = plan.threads;
  plan.join.echo_beside = spare_thread;
  plan.join.spill.temp_dir = machine.temp_dir;
  return plan;
}

ReadSettings PlanReading(const RunPlan& plan, uint64_t held_input) {
  ReadSettings reading;
  // The first relation is streamed: the join reads it once, in order.
  reading.stream_first = true;
  reading.threads = plan.threads;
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
