#ifndef NATJOIN_RUN_EXPLAIN_H_
#define NATJOIN_RUN_EXPLAIN_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "run/run_listener.h"

/// The --explain report of a join pass. Listens to the pass as it runs and
/// afterwards tells, per join step, which inputs met on which columns, how
/// many rows went in and came out and how long the step's index took to
/// build, with a note for column names that differ only in case; then how
/// long the one streaming pass of all steps took. It only listens: the
/// rows it reports are those the run counts anyway (see StepCount), so a
/// run explained does the same work as one that is not.
///
/// Listening to a whole run, from Reading to Ended, it also times the run's
/// phases as its own thread goes through them (see Times): the wall time,
/// and the CPU time every thread of the process spent meanwhile, so that
/// the share of the threads' time left idle in each can be read off. It
/// reads the clocks at each phase's start and end only.
class Explain : public RunListener {
 public:
  /// Explains a run on `threads` threads from now on, over the relations
  /// the pass is Joining.
  explicit Explain(unsigned threads);
  /// Explains the pass over the relations of `file`, which must outlive
  /// this object, on `threads` threads.
  explicit Explain(const RelationFile& file, unsigned threads = 1);

  void Reading(const std::string& name) override;
  void Joining(const RelationFile& file) override;
  void Indexing(size_t k, size_t n) override;
  void Indexed(const JoinChain& chain) override;
  void JoiningByParts(uint64_t budget) override;
  void Streaming() override;
  void Finished(const StepCounts& counts) override;
  /// The run is over, its output in place: the last phase ends.
  void Ended();

  /// The report: one line per join step, each followed by its notes, then
  /// one for the streaming pass; every line starts "natjoin: ", and names
  /// are shown Printable.
  std::string Report() const;
  /// One line per phase of the run, in the order the run went through
  /// them, then one for the whole run from Reading to Ended, each
  /// "natjoin: time of PHASE: WALL wall, CPU CPU (USER user, SYSTEM
  /// system): BUSY% of N threads busy", where BUSY is the CPU time over the
  /// wall time of all N threads. The phases are reading (the input read,
  /// its rows split, and the indexes built ahead meanwhile), indexing (the
  /// wait for the indexes built ahead, and those left to build), the echo (what of it was still to
  /// write), joining and writing (or joining by parts and writing, or writing the script) and
  /// committing (the output flushed and put in place). Nothing for a phase the run did not go
  /// through.
  std::string Times() const;

 private:
  using Clock = std::chrono::steady_clock;
  // What a phase took.
  struct Phase {
    std::string name;
    Clock::duration wall{};
    std::chrono::microseconds user{};
    std::chrono::microseconds system{};
  };
  // Where the clocks stood when the current phase started.
  struct Mark {
    Clock::time_point wall;
    std::chrono::microseconds user{};
    std::chrono::microseconds system{};
    static Mark Now();
  };
  // Ends the current phase, if any, and starts the one called `name`; a
  // phase started again adds to its time.
  void Begin(const char* name);
  // Begins the phase `name`, or, where the pass built no index, gives the
  // time since Joining to it.
  void Rename(const char* name);
  void Know(const RelationFile& file);

  const RelationFile* file_ = nullptr;
  unsigned threads_ = 1;
  std::vector<Clock::duration> index_time_;  // [k] indexing relation k; [0] unused
  std::vector<size_t> narrowed_by_;          // [k] JoinChain::narrowed_by(k)
  Clock::time_point mark_;                   // when the current stage started
  Clock::duration stream_time_{};
  StepCounts counts_;
  uint64_t by_parts_budget_ = 0;  // the budget of a join by parts; 0 for one in memory
  bool indexed_ = false;          // whether the chain's indexes were built
  std::vector<Phase> phases_;     // in the order first begun
  size_t current_ = SIZE_MAX;     // phases_[current_]; none before the first and after Ended
  Mark phase_start_;
  Mark run_start_;
  Phase run_;  // the whole run, once Ended
};

/// A duration as people read it: "850 us", "12.5 ms", "3.25 s".
std::string FormatDuration(std::chrono::nanoseconds duration);

#endif  // NATJOIN_RUN_EXPLAIN_H_
