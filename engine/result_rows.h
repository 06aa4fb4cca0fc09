#ifndef NATJOIN_ENGINE_RESULT_ROWS_H_
#define NATJOIN_ENGINE_RESULT_ROWS_H_

// The rows of a chain's result as the engine hands them on: the order of
// their columns, a hook told how far they have got, and the sink that
// takes them a row at a time, whichever way the join runs. How a row is
// written (the result block, CSV) is the output's business.

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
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
/// The output's row writers (one a format) are final classes with Row
/// defined in their header: WriteChainRows calls it on the writer's own
/// type, so that it is inlined into the join's loop, while a caller that
/// only knows a RowSink pays a call a row.
class RowSink {
 public:
  virtual ~RowSink() = default;
  /// Writes one row: `values` holds a value for each result column, and
  /// the result has one column at least.
  virtual void Row(const std::vector<std::string_view>& values) = 0;
};

/// Runs `chain` and hands each result row to `sink` (a final RowSink, with
/// `Row(values, value_bytes)` for values whose sizes add up to
/// `value_bytes`), its values in the order of `columns` (the chain's
/// ResultColumns). A result without columns has no rows to hand on: the
/// chain is not run, `counts` is left as it is and 0 is returned.
/// Otherwise returns the number of rows; `counts` and `on_rows` as for
/// RunWithRowsHook.
template <typename Sink>
uint64_t WriteChainRows(const JoinChain& chain, const std::vector<ColumnRef>& columns, Sink& sink,
                        StepCounts* counts = nullptr, const RowsWrittenHook& on_rows = nullptr) {
  static_assert(std::is_final_v<Sink>, "a row written through a base class costs a call");
  if (columns.empty()) return 0;
  std::vector<std::string_view> values(columns.size());
  auto write_row = [&](const uint64_t* rows) {
    size_t value_bytes = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      values[c] = chain.Value(rows, columns[c]);
      value_bytes += values[c].size();
    }
    sink.Row(values, value_bytes);
  };
  return RunWithRowsHook(chain, write_row, counts, on_rows);
}

#endif  // NATJOIN_ENGINE_RESULT_ROWS_H_
