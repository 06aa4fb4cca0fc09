#ifndef NATJOIN_RUN_RUN_PLAN_H_
#define NATJOIN_RUN_RUN_PLAN_H_

// Every choice of how a run goes, made in one place: from the command line
// and the machine before the input is read, from the input's bytes before
// its relations are read, and from the relations before they are joined.
// The steps of a run take their choices from the plan; none tests the
// thread count or the budget again.

#include <cstdint>
#include <string>

#include "run/command_line.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/output/output_format.h"

/// The facts of the machine a run plans with.
struct Machine {
  /// The threads worth running (AvailableCpus).
  unsigned cpus = 1;
  /// The memory the process may really use (UsableMemory).
  uint64_t usable_memory = 0;
  /// Where temporary files go (TempDirectory).
  std::string temp_dir;

  /// The facts of this process's machine, as it starts.
  static Machine Probe();
};

/// How a run goes.
struct RunPlan {
  /// The input and the output as messages and listeners name them:
  /// "standard input", "standard output" or the path given.
  std::string input_name;
  std::string output_name;
  bool from_stdin = false;
  bool to_stdout = false;
  /// Threads in all, the run's own included: --threads, or the CPUs.
  unsigned threads = 1;
  /// The bytes the run's own memory stays within: --memory-limit, or
  /// DefaultMemoryBudget of the usable memory. The pages of a mapped input
  /// are the kernel's to drop and read again, and do not count.
  uint64_t budget = UINT64_MAX;
  /// An input that cannot be mapped (standard input, a named pipe) is
  /// copied to a temporary file past this many bytes, and mapped from
  /// there: half the budget.
  uint64_t spool_above = UINT64_MAX;
  /// Whether each relation held is indexed on a thread of its own while
  /// the ones after it are read: with a thread to spare, and not for a SQL
  /// script, which needs no index.
  bool indexes_ahead = false;
  /// Whether the echo is written while the input is read: with a thread to
  /// spare, for the relation format with the echo, where the output is
  /// replaced whole, so that a run that fails leaves nothing of it.
  bool early_echo = false;
  /// Whether a file that replaces another is brought to the disk as it
  /// grows, by a thread of its own (OutputFile::FlushBehind).
  bool flush_behind = false;
  /// How the relations are read; set by PlanReading.
  ReadSettings reading;
  /// How they are joined; set by PlanJoin.
  JoinSettings join;
};

/// The choices `line` and `machine` decide, before the input is read.
RunPlan PlanRun(const CommandLine& line, const Machine& machine);

/// How the relations are read once the input's bytes are known: the first
/// relation streamed, the rows split on the plan's threads, and the rest
/// held while they fit what the budget leaves past the `held_input` bytes
/// of the input held in memory (0 for a mapped input).
ReadSettings PlanReading(const RunPlan& plan, uint64_t held_input);

/// How `file`, read as plan.reading says, is joined: a SQL script for that
/// format; in memory where its relations fit plan.reading.hold_budget,
/// with what they leave of it for indexes beyond one a relation; by parts
/// within that budget otherwise, on the plan's threads, as many as have
/// kSpillThreadShare of it each. Throws std::runtime_error when they do
/// not fit and the budget is below kMinSpillBudget, for any format.
JoinSettings PlanJoin(const RunPlan& plan, const RelationFile& file);

#endif  // NATJOIN_RUN_RUN_PLAN_H_
