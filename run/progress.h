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

/// What the `done` and `total` of a stage count.
enum class ProgressUnit : uint8_t { kNone, kRows, kBytes };

/// What the progress line shows at one moment.
struct ProgressSnapshot {
  /// What the run is doing, e.g. "reading big.rel" or "step 2 of 4:
  /// joining part 3 of 16".
  std::string stage;
  /// The work of the stage: `done` of `total` units (total 0 when not
  /// known), shown once some is done.
  ProgressUnit unit = ProgressUnit::kNone;
  uint64_t done = 0;
  uint64_t total = 0;
  /// Whether result rows are being written: then `written` is shown, and,
  /// when `outer_rows` is not 0, how far through relation 0 (called
  /// `outer_name`) the rows come from, which is how far the stage is.
  bool writing = false;
  uint64_t written = 0;
  uint64_t outer_row = 0;
  uint64_t outer_rows = 0;
  std::string outer_name;
  /// The time since the stage began, and since the run began.
  std::chrono::milliseconds stage_elapsed{0};
  std::chrono::seconds elapsed{0};
};

/// A stage must have run this long before its rate and time left are shown.
inline constexpr std::chrono::milliseconds kProgressSettles{250};

/// The text that redraws the progress line: a carriage return, then
/// "natjoin: STAGE: AMOUNT, TIME left, RATE, ELAPSED", each part where it
/// can be told (the rate and the time left once the stage has run
/// kProgressSettles, from its average rate), counts with their digits
/// grouped; made Printable, then cut to fit `width` columns without the
/// last (so that the terminal never wraps), a column a character, by
/// leaving out first the elapsed time, then the rate, then the time left;
/// then the sequence that erases the rest of the line.
std::string ProgressLine(const ProgressSnapshot& snapshot, size_t width);

/// `n` in decimal, its digits grouped by threes with commas: "1,234,567".
std::string GroupDigits(uint64_t n);

/// The progress line of a long run, on a terminal. A thread of its own
/// draws it once `delay` has passed and redraws it every `period`; the run
/// only posts what it is doing, which is cheap: stages at their boundaries,
/// and counts (read bytes, rows done, parts done, rows written) that are
/// relaxed atomic stores and adds, never a lock. Stop, or the destructor,
/// erases the line if it was drawn, and so does a signal that ends the run
/// (see DrawErasableLine).
class Progress : public RunListener {
 public:
  /// Draws on the descriptor `fd`. Throws std::system_error when the
  /// thread cannot be started.
  Progress(int fd, std::chrono::milliseconds delay, std::chrono::milliseconds period);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Stops drawing and erases the line. Later calls do nothing.
  void Stop();

  void Reading(const std::string& name) override;
  void ReadBytes(uint64_t bytes) override;
  /// Takes the names of the relations, to show them in the line.
  void Joining(const RelationFile& file) override;
  void Indexing(size_t k, size_t n) override;
  void Indexed(const JoinChain& chain) override;
  void JoiningByParts(uint64_t budget) override;
  void Streaming() override;
  void StageBegins(const JoinStage& stage) override;
  void RowsDone(uint64_t rows) override;
  void PartDone() override;
  void RowsWritten(uint64_t written, uint64_t outer_row) override;
  void Finished(const StepCounts& counts) override;

 private:
  // What a stage shows, set at its boundary; its counts start from 0.
  struct Stage {
    std::string text;
    ProgressUnit unit = ProgressUnit::kNone;
    uint64_t total = 0;
    bool writing = false;
    // A stage that joins parts shows the part under way, after `text`.
    size_t parts = 0;
  };
  void Begin(Stage stage);
  // The name of relation k, for the line.
  std::string RelationName(size_t k) const;
  void Loop(std::stop_token stop);
  // What to draw now; called with mutex_ held.
  ProgressSnapshot Snapshot(std::chrono::steady_clock::time_point now) const;

  using Clock = std::chrono::steady_clock;
  const int fd_;
  const Clock::time_point start_;
  const std::chrono::milliseconds delay_;
  const std::chrono::milliseconds period_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Guarded by mutex_; set on the run's thread, at stage boundaries.
  Stage stage_;
  Clock::time_point stage_start_;
  uint64_t outer_rows_ = 0;
  std::string outer_name_;
  // Set before the join, on the run's thread.
  std::vector<std::string> names_;
  bool by_parts_ = false;
  bool indexed_ = false;
  // The counts of the stage under way, from any thread.
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> parts_done_{0};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> outer_row_{0};
  BackgroundTask drawer_;
};

#endif  // NATJOIN_RUN_PROGRESS_H_
