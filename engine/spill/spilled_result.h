#ifndef NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_
#define NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/result_rows.h"
#include "engine/spill/spill_join.h"
#include "relation/packed_relation.h"

/// The numbers of the rows of a relation from the offsets of their lines in
/// `text`, asked about in rising order: the line breaks between one offset
/// and the next are counted, in 64 bits.
class RowsByOffset {
 public:
  /// The line at `first_offset` of `text` is row `first_row`.
  RowsByOffset(std::string_view text, uint64_t first_offset, uint64_t first_row = 0)
      : text_(text), offset_(first_offset), row_(first_row) {}
  /// The number of the row whose line starts at `offset`, at or after the
  /// offset asked about before.
  uint64_t RowAt(uint64_t offset);

 private:
  std::string_view text_;
  uint64_t offset_;
  uint64_t row_;
};

/// Joins `relations` (rows as lines of `text`), planned as `plan`, with
/// RunSpillJoin and hands each result row to `out`, its values in the order
/// of ResultColumns; a result without columns hands on no rows. `counts`
/// receives what each step did (see RunSpillJoin), and
/// `on_rows` is called every kRowsPerHook rows with the number of relation
/// 0's row; `listener` hears the join's stages (see RunSpillJoin). Returns
/// the number of rows the result has, 0 without columns.
uint64_t WriteSpilledResult(std::string_view text,
                            const std::vector<const PackedRelation*>& relations,
                            const JoinChainPlan& plan, const SpillSettings& settings, RowSink& out,
                            StepCounts* counts = nullptr, const RowsWrittenHook& on_rows = nullptr,
                            JoinListener* listener = nullptr);

#endif  // NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_
