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
  /// Threads in all, the run's own included: --threads, or the CPUs. The
  /// threads that work side by side in any phase of the run never add up
  /// to more (see BusyThreads): a thread that works beside a phase's
  /// workers, writing the echo or building an index ahead, takes the place
  /// of one of them.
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
  /// replaced whole, so that a run that fails leaves nothing of it. What
  /// is left of a large echo when the run waits for it is copied on all
  /// the threads, nothing else working then (EchoWriter::Finish).
  bool early_echo = false;
  /// Whether a file that replaces another is brought to the disk as it
  /// grows, by a thread of its own (OutputFile::FlushBehind). That thread
  /// waits: for a few milliseconds between looks at the file, and for the
  /// disk while it flushes; it is counted among waiting_threads.
  bool flush_behind = false;
  /// The threads the last index built ahead is built on once the relations
  /// are read, an echo still being written beside them counted.
  unsigned ahead_threads = 1;
  /// The threads a run may start that wait most of the time and work only
  /// for moments: the flusher, and the progress line, which is drawn a few
  /// times a second. They take no worker's place.
  unsigned waiting_threads = 0;
  /// How the relations are read; set by PlanReading.
  ReadSettings reading;
  /// How they are joined; set by PlanJoin.
  JoinSettings join;
};

/// The choices `line` and `machine` decide, before the input is read.
/// `progress` says whether a progress line is drawn, on a thread of its
/// own.
RunPlan PlanRun(const CommandLine& line, const Machine& machine, bool progress = false);

/// The phases of a run whose threads the plan counts.
enum class RunPhase {
  kReading,   ///< the relations split, the echo written early, indexes built ahead
  kIndexing,  ///< the indexes left built, the echo written beside them
  kJoining,   ///< the result joined and written, morsel by morsel
};

/// The most threads of a run planned as `plan`, its own among them, that
/// work at once in `phase`: its workers and the threads that work beside
/// them (the echo's writer, the builder of the indexes ahead), not the
/// waiting threads. Where plan.threads is the CPUs, no more are runnable
/// than there are CPUs, but for the waiting threads' moments.
unsigned BusyThreads(const RunPlan& plan, RunPhase phase);

/// How the relations are read once the input's bytes are known: the first
/// relation streamed, the rows split on the plan's threads, and the rest
/// held while they fit what the budget leaves past the `held_input` bytes
/// of the input held in memory (0 for a mapped input), with the buffers of
/// a join in memory beside them (an eighth of it at most).
ReadSettings PlanReading(const RunPlan& plan, uint64_t held_input);

/// How `file`, read as plan.reading says, is joined: a SQL script for that
/// format; in memory where its relations fit plan.reading.hold_budget,
/// its morsels' buffers as the reading counted them and what they leave of
/// it for indexes beyond one a relation; by parts
/// within that budget otherwise, on the plan's threads, as many as have
/// kSpillThreadShare of it each. Throws std::runtime_error when they do
/// not fit and the budget is below kMinSpillBudget, for any format.
JoinSettings PlanJoin(const RunPlan& plan, const RelationFile& file);

#endif  // NATJOIN_RUN_RUN_PLAN_H_
