#ifndef NATJOIN_ENGINE_SPILL_SPILL_JOIN_H_
#define NATJOIN_ENGINE_SPILL_SPILL_JOIN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/join_listener.h"
#include "engine/join_plan.h"
#include "engine/step_counts.h"
#include "relation/packed_relation.h"

/// How much memory a spilling join may use, where it puts the rest, and
/// how many threads it runs on.
struct SpillSettings {
  /// Bytes for its tables and buffers, those of all its threads together.
  uint64_t budget = 0;
  /// The directory of its temporary files.
  std::string temp_dir;
  /// Threads in all, the calling one included.
  unsigned threads = 1;
};

/// The least budget a spilling join runs in: a few buffers and a table of
/// a few rows.
constexpr uint64_t kMinSpillBudget = 64 * 1024;

/// The budget a thread of a spilling join takes at least: its batches of
/// tuples and rows and its parts are cut from it, and much smaller ones
/// would cost more to hand to a thread, and in pages, than they hold.
constexpr uint64_t kSpillThreadShare = uint64_t{4} << 20;

/// What a spilling join held and wrote, over all its steps.
struct SpillReport {
  /// Rows of the relations after the first that were held for their
  /// step, and that were written to temporary files for it.
  uint64_t rows_held = 0;
  uint64_t rows_spilled = 0;
  /// Steps whose tuples flowed into the next step in memory, in one pass
  /// with it, instead of being written.
  uint64_t steps_flowed = 0;
};

/// Takes a result row as the offsets in the input text of the lines of the
/// rows it comes from, one per relation.
using SpilledRowSink = std::function<void(const uint64_t* offsets)>;

/// Joins `relations` left-deep in list order, as planned in `plan`, finding
/// their rows as lines of `text` (PackedRelation::row_text, split by their
/// StreamedRows) instead of holding them. Each step splits its relation's
/// rows by a hash of the key into parts; the parts that fit
/// settings.budget are held and indexed (RowIndex), the others written to
/// temporary files with the tuples that look them up, and joined one at a
/// time afterwards (a part still too large, such as the rows of one key, a
/// block of rows at a time); their results are merged back into order. A
/// relation that fits is held whole and nothing of its step is written.
/// What a step keeps of a joined tuple is the tuple it extends, its own
/// row and the values later steps compare, not the rows of every relation
/// before it, so that a long chain does not write the square of its
/// length; each result row is put together from the steps' files at the
/// end. Consecutive steps whose relations fit the budget together are
/// one pass: their relations are held at once and each step's tuples flow
/// into the next a batch at a time, not written. Splitting, partitioning
/// and probing run on settings.threads
/// threads, for the same rows in the same order. Calls `emit` (on the
/// calling thread) for each result row in the order JoinChain::Run gives
/// and returns their number; hands what each step did to `counts` (when
/// given), as JoinChain::Run does: every tuple of a level is joined with
/// the next relation, none dropped early or narrowed. Tells `listener`
/// (when given) each stage of each step as it begins and the rows it goes
/// through: a step whose relation fits is one stage, kJoining; one split
/// into parts is kSplitting (the relation's rows, then the tuples before
/// it, the held parts joined as they come), then, where some parts were
/// not held, kJoiningParts and kMerging. Tells `report` (when given) what
/// was held and what written. Throws
/// std::runtime_error when a temporary file cannot be made, written or
/// read, and TextChanged when rows no longer split as they were read.
uint64_t RunSpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
                      const JoinChainPlan& plan, const SpillSettings& settings,
                      const SpilledRowSink& emit, StepCounts* counts = nullptr,
                      JoinListener* listener = nullptr, SpillReport* report = nullptr);

#endif  // NATJOIN_ENGINE_SPILL_SPILL_JOIN_H_
