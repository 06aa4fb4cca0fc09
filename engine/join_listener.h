#ifndef NATJOIN_ENGINE_JOIN_LISTENER_H_
#define NATJOIN_ENGINE_JOIN_LISTENER_H_

#include <cstddef>
#include <cstdint>

/// A stage of a join step, as a JoinListener hears of it.
struct JoinStage {
  enum class Kind : uint8_t {
    /// Relation `step` is joined in memory with the tuples before it: a
    /// table of its rows is built, and the tuples look it up.
    kJoining,
    /// Both sides of the step are split by a hash of the key into `parts`
    /// parts in temporary files.
    kSplitting,
    /// The parts are joined one at a time; PartDone counts them.
    kJoiningParts,
    /// What the parts gave is merged back into order.
    kMerging,
  };
  Kind kind = Kind::kJoining;
  /// Join step `step` of `steps` (1 <= step <= steps): the step that joins
  /// relation `step`.
  size_t step = 0;
  size_t steps = 0;
  /// The parts the step is split into; 0 for a step joined in memory.
  size_t parts = 0;
  /// The rows the stage goes through (relation rows, tuples and records
  /// alike), which RowsDone adds up to; 0 when not known.
  uint64_t total = 0;
  /// Whether the rows the stage makes are the result's, written as they
  /// come: the last step's.
  bool writes_result = false;

  bool operator==(const JoinStage&) const = default;
};

/// Hears, stage by stage, how a join goes, for whoever shows its progress.
/// Hearing changes nothing of how the join goes. StageBegins comes at the
/// boundaries, on the thread that runs the join, while no other thread
/// works on it. RowsDone and PartDone may come from any thread of the stage
/// under way, at most once per morsel, block or part, never per row: they
/// must be cheap, a relaxed atomic add, and take no lock.
class JoinListener {
 public:
  virtual ~JoinListener() = default;
  /// `stage` begins; the work done in the stage before it is over.
  virtual void StageBegins(const JoinStage& /*stage*/) {}
  /// `rows` more of the stage's total are done.
  virtual void RowsDone(uint64_t /*rows*/) {}
  /// One more part is joined (JoinStage::Kind::kJoiningParts).
  virtual void PartDone() {}
};

/// Counts rows done for a listener that may be null, handing them on a
/// batch at a time: Add is a local add, and every kBatch rows (and at
/// Flush, or when the counter goes) one call reaches the listener. One
/// counter per thread: threads that work side by side count apart.
class RowsDoneCounter {
 public:
  static constexpr uint64_t kBatch = 4096;

  explicit RowsDoneCounter(JoinListener* listener) : listener_(listener) {}
  ~RowsDoneCounter() { Flush(); }
  RowsDoneCounter(const RowsDoneCounter&) = delete;
  RowsDoneCounter& operator=(const RowsDoneCounter&) = delete;

  void Add(uint64_t rows = 1) {
    pending_ += rows;
    if (pending_ >= kBatch) Flush();
  }
  /// Hands on what is counted and not yet told.
  void Flush() {
    if (listener_ != nullptr && pending_ > 0) listener_->RowsDone(pending_);
    pending_ = 0;
  }

 private:
  JoinListener* listener_;
  uint64_t pending_ = 0;
};

#endif  // NATJOIN_ENGINE_JOIN_LISTENER_H_
