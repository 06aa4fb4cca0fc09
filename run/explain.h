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
class Explain : public RunListener {
 public:
  /// Explains the pass over the relations of `file`, which must outlive
  /// this object.
  explicit Explain(const RelationFile& file);

  void Indexed(const JoinChain& chain) override;
  void JoiningByParts(uint64_t budget) override { by_parts_budget_ = budget; }
  void Streaming() override;
  void Finished(const StepCounts& counts) override;

  /// The report: one line per join step, each followed by its notes, then
  /// one for the streaming pass; every line starts "natjoin: ", and names
  /// are shown Printable.
  std::string Report() const;

 private:
  using Clock = std::chrono::steady_clock;
  const RelationFile& file_;
  std::vector<Clock::duration> index_time_;  // [k] indexing relation k; [0] unused
  std::vector<size_t> narrowed_by_;          // [k] JoinChain::narrowed_by(k)
  Clock::time_point mark_;                   // when the current stage started
  Clock::duration stream_time_{};
  StepCounts counts_;
  uint64_t by_parts_budget_ = 0;  // the budget of a join by parts; 0 for one in memory
};

/// A duration as people read it: "850 us", "12.5 ms", "3.25 s".
std::string FormatDuration(std::chrono::nanoseconds duration);

#endif  // NATJOIN_RUN_EXPLAIN_H_
