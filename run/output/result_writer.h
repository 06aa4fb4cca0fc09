#ifndef NATJOIN_RUN_RESULT_WRITER_H_
#define NATJOIN_RUN_RESULT_WRITER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_chain.h"
#include "engine/result_rows.h"
#include "relation/packed_relation.h"
#include "relation/tabla.h"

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

/// Writes the header line of the result block WriteChainResult writes for
/// the chain planned as `plan`.
void WriteChainResultHeader(const JoinChainPlan& plan,
                            const std::vector<const PackedRelation*>& relations, OutputBuffer& out);

/// Writes each row it is given as a row line of the result block to `out`,
/// as WriteChainResult writes it.
class ResultRowWriter : public RowSink {
 public:
  /// For the result of the chain planned as `plan` over `relations`; `out`
  /// must outlive the writer.
  ResultRowWriter(const JoinChainPlan& plan, const std::vector<const PackedRelation*>& relations,
                  OutputBuffer& out);
  void Row(const std::vector<std::string_view>& values) override;

 private:
  std::vector<bool> is_int_;
  OutputBuffer& out_;
};

/// Runs `chain` and writes its result as the result block, columns ordered
/// by name (byte order, equal names in chain order). Returns the number of
/// rows written. When given, `counts` receives what each step of the chain
/// did (see JoinChain::Run; nothing when the result has no columns and the
/// chain is not run) and `on_rows` is called every
/// kRowsPerHook rows. Without `header`, only the row lines are written.
uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations, OutputBuffer& out,
                          StepCounts* counts = nullptr, const RowsWrittenHook& on_rows = nullptr,
                          bool header = true);

#endif  // NATJOIN_RUN_RESULT_WRITER_H_
