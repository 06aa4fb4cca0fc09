#ifndef NATJOIN_RUN_PROGRESS_H_
#define NATJOIN_RUN_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "run/run_listener.h"

/// What the progress line shows at one moment.
struct ProgressSnapshot {
  /// What the run is doing, e.g. "reading big.rel".
  std::string stage;
  /// Whether result rows are being written; only then are the counts shown.
  bool streaming = false;
  uint64_t written = 0;
  /// The row of relation 0 that the latest result rows come from, of how
  /// many, and that relation's name.
  uint64_t outer_row = 0;
  uint64_t outer_rows = 0;
  std::string outer_name;
  std::chrono::seconds elapsed{0};
};

/// The text that redraws the progress line: a carriage return, the line
/// made Printable and cut to fit `width` columns without its last (so the
/// terminal never wraps), a column a character, and the sequence that
/// erases the rest of the line.
std::string ProgressLine(const ProgressSnapshot& snapshot, size_t width);

/// The progress line of a long run, on a terminal. A thread of its own
/// draws it once `delay` has passed and redraws it every `period`; the run
/// only posts what it is doing, which is cheap: the row count arrives every
/// kRowsPerHook rows through RowsWritten. Stop, or the destructor, clears
/// the line if it was drawn.
class Progress : public RunListener {
 public:
  /// Draws on the descriptor `fd`. Throws std::system_error when the
  /// thread cannot be started.
  Progress(int fd, std::chrono::milliseconds delay, std::chrono::milliseconds period);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Stops drawing and clears the line. Later calls do nothing.
  void Stop();

  void Reading(const std::string& name) override;
  /// Takes the names of the relations, to show them in the line.
  void Joining(const RelationFile& file) override;
  void Indexing(size_t k, size_t n) override;
  void Indexed(const JoinChain& chain) override;
  void JoiningByParts(uint64_t budget) override;
  void Streaming() override;
  void RowsWritten(uint64_t written, uint64_t outer_row) override;
  void Finished(const StepCounts& counts) override;

 private:
  // Sets what the run is doing.
  void Stage(std::string what);
  void Loop(std::stop_token stop);

  const int fd_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds delay_;
  const std::chrono::milliseconds period_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  ProgressSnapshot shown_;          // guarded by mutex_; counts come from below
  std::vector<std::string> names_;  // relation names, set before the join
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> outer_row_{0};
  bool drawn_ = false;  // touched by the thread, then by Stop after join
  BackgroundTask drawer_;
};

#endif  // NATJOIN_RUN_PROGRESS_H_
