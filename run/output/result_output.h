#ifndef NATJOIN_RUN_OUTPUT_RESULT_OUTPUT_H_
#define NATJOIN_RUN_OUTPUT_RESULT_OUTPUT_H_

// The result part of the output, whichever way the join runs: its header,
// then its rows through the one row writer of the format (ResultRowWriter,
// CsvRowWriter), columns ordered by name as ResultColumns orders them.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_chain.h"
#include "engine/morsel_join.h"
#include "engine/result_rows.h"
#include "relation/packed_relation.h"
#include "run/output/output_format.h"

/// Writes the header of the result of the chain planned as `plan` over
/// `relations` in `format`: the result block's header line (kRelation), or
/// a record of the column names (kCsv).
void WriteChainHeader(OutputFormat format, const JoinChainPlan& plan,
                      const std::vector<const PackedRelation*>& relations, OutputBuffer& out);

/// Writes the header of the result of `plan` over `relations` in `format`,
/// then hands `write_rows` the row writer of the format, writing to `out`,
/// for the rows; returns what it returns. For rows that come from
/// elsewhere than a JoinChain: each costs a call.
uint64_t WriteResultRows(OutputFormat format, const JoinChainPlan& plan,
                         const std::vector<const PackedRelation*>& relations, OutputBuffer& out,
                         const std::function<uint64_t(RowSink& rows)>& write_rows);

/// Runs `chain` over `relations` and writes its result in `format`: the
/// header, then a row line or record a row. With `threads.threads` above
/// one, the rows are joined and written morsel by morsel on that many
/// threads (see WriteMorsels), for the same bytes. Returns the number of
/// rows written, 0 for a result without columns. When given, `counts`
/// receives what each step of the chain did (summed over the morsels;
/// nothing when the result has no columns and the chain is not run) and
/// `on_rows` is called about every kRowsPerHook rows, in order.
uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations, OutputFormat format,
                          const JoinThreads& threads, OutputBuffer& out,
                          StepCounts* counts = nullptr, const RowsWrittenHook& on_rows = nullptr);

#endif  // NATJOIN_RUN_OUTPUT_RESULT_OUTPUT_H_
