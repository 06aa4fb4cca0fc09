/*
 * Writes a join's result as a header followed by its rows, both into one OutputBuffer. The format
 * is tested once for the header and once to pick a row writer, so no row pays for that choice.
 * Rows then come either from a JoinChain, run on the calling thread or by morsels, or from a
 * callback that is handed the writer. The header goes out before any row is joined, so a result
 * without rows still has one.
 */
#include "run/output/result_output.h"

#include "run/output/csv_writer.h"
#include "run/output/result_writer.h"

namespace {

// Writes the rows of `chain` through `writer` (to `out`), on the calling
// thread or morsel by morsel, each morsel through a copy of the writer
// onto its thread's own buffer.
template <typename Writer>
uint64_t WriteRowsWith(Writer& writer, const JoinChain& chain,
                       const std::vector<const PackedRelation*>& relations,
                       const JoinThreads& threads, OutputBuffer& out, StepCounts* counts,
                       const RowsWrittenHook& on_rows) {
  const std::vector<ColumnRef> columns = ResultColumns(chain.plan(), relations);
  // A thread count of 0 also takes this path, where rows go straight to `out` through the caller's
  // writer.
  if (threads.threads <= 1) return WriteChainRowsTo(writer, chain, columns, counts, on_rows);
  const WriteRows write_morsel = [&](const JoinChain& morsel,
                                     const std::vector<const PackedRelation*>&,
                                     OutputBuffer& morsel_out, StepCounts* morsel_counts) {
    // A writer of its own for each call keeps threads from sharing `writer` or `out`. The hook is
    // not passed on below, since a morsel sees only its own rows; WriteMorsels gets it instead.
    Writer own(writer, morsel_out);
    return WriteChainRowsTo(own, morsel, columns, morsel_counts);
  };
  return WriteMorsels(chain, relations, out, write_morsel, threads, counts, on_rows);
}

}  // namespace

void WriteChainHeader(OutputFormat format, const JoinChainPlan& plan,
                      const std::vector<const PackedRelation*>& relations, OutputBuffer& out) {
  const std::vector<ColumnDecl> columns = ResultDeclarations(plan, relations);
  // R(K, A) joined with S(K, B) gives "result(A char(3), B int, K int)" here, but "A,B,K" as CSV.
  if (format != OutputFormat::kCsv) {
    WriteResultHeader(columns, out);
    return;
  }
  std::vector<std::string_view> names;
  for (const ColumnDecl& column : columns) names.push_back(column.nev);
  WriteCsvRecord(names, out);
}

uint64_t WriteResultRows(OutputFormat format, const JoinChainPlan& plan,
                         const std::vector<const PackedRelation*>& relations, OutputBuffer& out,
                         const std::function<uint64_t(RowSink& rows)>& write_rows) {
  WriteChainHeader(format, plan, relations, out);
  if (format == OutputFormat::kCsv) {
    CsvRowWriter writer(out);
    return write_rows(writer);
  }
  // The writer lives on this stack frame, so `write_rows` must not keep the reference after it
  // returns.
  ResultRowWriter writer(ResultDeclarations(plan, relations), out);
  return write_rows(writer);
}

uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations, OutputFormat format,
                          const JoinThreads& threads, OutputBuffer& out, StepCounts* counts,
                          const RowsWrittenHook& on_rows) {
  WriteChainHeader(format, chain.plan(), relations, out);
  if (format == OutputFormat::kCsv) {
    CsvRowWriter writer(out);
    return WriteRowsWith(writer, chain, relations, threads, out, counts, on_rows);
  }
  ResultRowWriter writer(ResultDeclarations(chain.plan(), relations), out);
  return WriteRowsWith(writer, chain, relations, threads, out, counts, on_rows);
}
