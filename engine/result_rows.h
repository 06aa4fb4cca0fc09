#ifndef NATJOIN_ENGINE_RESULT_ROWS_H_
#define NATJOIN_ENGINE_RESULT_ROWS_H_

// The rows of a chain's result as the engine hands them on: the order of
// their columns, a hook told how far they have got, and the sink that
// takes them a row at a time. How a row is written (the result block,
// CSV) is the output's business.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/join_chain.h"
#include "engine/join_plan.h"
#include "relation/packed_relation.h"

/// Told how far the rows of a result have got: `written` rows so far, the
/// latest of them coming from row `outer_row` of relation 0.
using RowsWrittenHook = std::function<void(uint64_t written, uint64_t outer_row)>;

/// How many rows a result's writer writes between two calls of its hook.
constexpr uint64_t kRowsPerHook = uint64_t{1} << 16;

/// Runs `chain`, handing each result row to `write_row`, and calls `on_rows`
/// (when set) every kRowsPerHook rows. Returns the number of rows.
template <typename WriteRow>
uint64_t RunWithRowsHook(const JoinChain& chain, WriteRow& write_row, StepCounts* counts,
                         const RowsWrittenHook& on_rows) {
  if (!on_rows) return chain.Run(write_row, counts);
  // A separate loop, so that a run nobody watches pays nothing per row.
  uint64_t written = 0;
  return chain.Run(
      [&](const uint64_t* rows) {
        write_row(rows);
        if (++written % kRowsPerHook == 0) on_rows(written, rows[0]);
      },
      counts);
}

/// The columns of the result of the chain planned as `plan` over
/// `relations`, ordered by name (byte order, equal names in chain order).
std::vector<ColumnRef> ResultColumns(const JoinChainPlan& plan,
                                     const std::vector<const PackedRelation*>& relations);

/// Takes the rows of a result one at a time, each as its values in the
/// order of ResultColumns, and writes them in the order it is given them.
class RowSink {
 public:
  virtual ~RowSink() = default;
  /// Writes one row: `values` holds a value for each result column.
  virtual void Row(const std::vector<std::string_view>& values) = 0;
};

#endif  // NATJOIN_ENGINE_RESULT_ROWS_H_
