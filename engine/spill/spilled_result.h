#ifndef NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_
#define NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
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

/// Makes the sink that writes result rows to `out`, one for each thread
/// that formats rows.
using RowSinkMaker = std::function<std::unique_ptr<RowSink>(OutputBuffer& out)>;

/// Joins `relations` (rows as lines of `text`), planned as `plan`, with
/// RunSpillJoin and writes each result row to `out` with a sink of
/// `make_sink`, its values in the order of ResultColumns; a result without
/// columns writes no rows. With settings.threads above one, the rows are
/// formatted a batch at a time on all threads, each into a buffer of its
/// own, beside the join that makes the next batch, and reach `out` in
/// order: the bytes are those of one thread.
/// `counts` receives what each step did (see RunSpillJoin), and `on_rows`
/// is called every kRowsPerHook rows with the number of relation 0's row.
/// `listener` hears the join's stages (see RunSpillJoin). Returns the
/// number of rows the result has, 0 without columns.
uint64_t WriteSpilledResult(std::string_view text,
                            const std::vector<const PackedRelation*>& relations,
                            const JoinChainPlan& plan, const SpillSettings& settings,
                            OutputBuffer& out, const RowSinkMaker& make_sink,
                            StepCounts* counts = nullptr, const RowsWrittenHook& on_rows = nullptr,
                            JoinListener* listener = nullptr);

#endif  // NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_
