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

/// How much memory a spilling join may use, and where it puts the rest.
struct SpillSettings {
  /// Bytes for its tables and buffers.
  uint64_t budget = 0;
  /// The directory of its temporary files.
  std::string temp_dir;
};

/// The least budget a spilling join runs in: a few buffers and a table of
/// a few rows.
constexpr uint64_t kMinSpillBudget = 64 * 1024;

/// Takes a result row as the offsets in the input text of the lines of the
/// rows it comes from, one per relation.
using SpilledRowSink = std::function<void(const uint64_t* offsets)>;

/// Joins `relations` left-deep in list order, as planned in `plan`, finding
/// their rows as lines of `text` (PackedRelation::row_text) instead of
/// holding them. A step whose relation does not fit settings.budget is done
/// by parts: both sides are split by a hash of the key into temporary
/// files, the parts are joined one at a time (a part still too large, such
/// as the rows of one key, a block of rows at a time), and their results
/// are merged back into order. What a step writes for a joined tuple is the
/// tuple it extends, its own row and the rows later steps compare, not the
/// rows of every relation before it, so that a long chain does not write
/// the square of its length; each result row is put together from the
/// steps' files at the end. Calls `emit` for each result row in the
/// order JoinChain::Run gives and returns their number; hands what each
/// step did to `counts` (when given), as JoinChain::Run does: every tuple
/// of a level is joined with the next relation, none dropped early or
/// narrowed. Tells `listener` (when given) each stage of each step as it
/// begins and the rows it goes through. Throws std::runtime_error when a
/// temporary file cannot be made, written or read.
uint64_t RunSpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
                      const JoinChainPlan& plan, const SpillSettings& settings,
                      const SpilledRowSink& emit, StepCounts* counts = nullptr,
                      JoinListener* listener = nullptr);

#endif  // NATJOIN_ENGINE_SPILL_SPILL_JOIN_H_
