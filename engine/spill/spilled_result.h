#ifndef NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_
#define NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "engine/spill/spill_join.h"
#include "relation/packed_relation.h"
#include "run/output/output_format.h"
#include "run/output/result_writer.h"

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
/// RunSpillJoin and writes the result as WriteChainResult or WriteChainCsv
/// would (`format` is
/// kRelation or kCsv): the header, unless `header` is false, then the rows,
/// with the same bytes. `rows_after` and `on_rows` as for WriteChainResult;
/// the hook's row of relation 0 is its number. Returns the number of rows.
uint64_t WriteSpilledResult(std::string_view text,
                            const std::vector<const PackedRelation*>& relations,
                            const JoinChainPlan& plan, const SpillSettings& settings,
                            OutputFormat format, OutputBuffer& out,
                            std::vector<uint64_t>* rows_after = nullptr,
                            const RowsWrittenHook& on_rows = nullptr, bool header = true);

#endif  // NATJOIN_ENGINE_SPILL_SPILLED_RESULT_H_
