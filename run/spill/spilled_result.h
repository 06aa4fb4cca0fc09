#ifndef NATJOIN_RUN_SPILL_SPILLED_RESULT_H_
#define NATJOIN_RUN_SPILL_SPILLED_RESULT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "relation/packed_relation.h"
#include "run/output/output_buffer.h"
#include "run/output/output_format.h"
#include "run/output/result_writer.h"
#include "run/spill/spill_join.h"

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

#endif  // NATJOIN_RUN_SPILL_SPILLED_RESULT_H_
