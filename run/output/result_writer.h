#ifndef NATJOIN_RUN_RESULT_WRITER_H_
#define NATJOIN_RUN_RESULT_WRITER_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/join_chain.h"
#include "relation/packed_relation.h"
#include "relation/tabla.h"
#include "run/output/output_buffer.h"

/// Writes the header line of the result block: "result(", each column as
/// its name, a space and "int" (type code 'I') or "char(" size ")",
/// separated by ", ", then ")" and a line break.
void WriteResultHeader(const std::vector<ColumnDecl>& columns, OutputBuffer& out);

/// Writes one value of a row line: bare for an int column, otherwise
/// between single quotes.
inline void WriteValue(std::string_view value, bool is_int, OutputBuffer& out) {
  if (is_int) {
    out.Append(value);
    return;
  }
  out.Put('\'');
  out.Append(value);
  out.Put('\'');
}

/// Writes the well-formed relation `t` as the result block: the header line
/// and one row line per row, values separated by ",", in stored order.
void WriteResultBlock(const Tabla& t, OutputBuffer& out);

/// Told how far the rows of a result block have got: `written` rows so far,
/// the latest of them coming from row `outer_row` of relation 0.
using RowsWrittenHook = std::function<void(uint64_t written, uint64_t outer_row)>;

/// How many rows WriteChainResult writes between two calls of its hook.
constexpr uint64_t kRowsPerHook = uint64_t{1} << 16;

/// Runs `chain`, handing each result row to `write_row`, and calls `on_rows`
/// (when set) every kRowsPerHook rows. Returns the number of rows.
template <typename WriteRow>
uint64_t RunWithRowsHook(const JoinChain& chain, WriteRow& write_row,
                         std::vector<uint64_t>* rows_after, const RowsWrittenHook& on_rows) {
  if (!on_rows) return chain.Run(write_row, rows_after);
  // A separate loop, so that a run nobody watches pays nothing per row.
  uint64_t written = 0;
  return chain.Run(
      [&](const uint64_t* rows) {
        write_row(rows);
        if (++written % kRowsPerHook == 0) on_rows(written, rows[0]);
      },
      rows_after);
}

/// The columns of the result of the chain planned as `plan` over
/// `relations`, ordered by name (byte order, equal names in chain order).
std::vector<ColumnRef> ResultColumns(const JoinChainPlan& plan,
                                     const std::vector<const PackedRelation*>& relations);

/// Writes the header line of the result block WriteChainResult writes for
/// the chain planned as `plan`.
void WriteChainResultHeader(const JoinChainPlan& plan,
                            const std::vector<const PackedRelation*>& relations, OutputBuffer& out);

/// Runs `chain` and writes its result as the result block, columns ordered
/// by name (byte order, equal names in chain order). Returns the number of
/// rows written. When given, `rows_after` receives the chain's row counts
/// per level (see JoinChain::Run) and `on_rows` is called every
/// kRowsPerHook rows. Without `header`, only the row lines are written.
uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations, OutputBuffer& out,
                          std::vector<uint64_t>* rows_after = nullptr,
                          const RowsWrittenHook& on_rows = nullptr, bool header = true);

#endif  // NATJOIN_RUN_RESULT_WRITER_H_
