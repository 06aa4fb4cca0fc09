#ifndef NATJOIN_RUN_OUTPUT_CSV_WRITER_H_
#define NATJOIN_RUN_OUTPUT_CSV_WRITER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_chain.h"
#include "engine/result_rows.h"
#include "relation/packed_relation.h"
#include "run/output/result_writer.h"

/// Writes one CSV record: the fields separated by commas, then a line
/// feed. A field is written as it is, or between double quotes with each
/// double quote doubled when it holds a double quote, a comma, a carriage
/// return or a line feed, and when it is the record's only field and
/// empty (an empty line would read as no record at all).
void WriteCsvRecord(const std::vector<std::string_view>& fields, OutputBuffer& out);

/// Writes the header record WriteChainCsv writes for the chain planned as
/// `plan`: the column names.
void WriteChainCsvHeader(const JoinChainPlan& plan,
                         const std::vector<const PackedRelation*>& relations, OutputBuffer& out);

/// Writes each row it is given as a CSV record to `out`, as WriteChainCsv
/// writes it.
class CsvRowWriter : public RowSink {
 public:
  /// `out` must outlive the writer.
  explicit CsvRowWriter(OutputBuffer& out) : out_(out) {}
  void Row(const std::vector<std::string_view>& values) override { WriteCsvRecord(values, out_); }

 private:
  OutputBuffer& out_;
};

/// Runs `chain` and writes its result as CSV: a header row of the column
/// names, then one record per row, columns ordered by name as in the
/// result block and values exactly as stored. Returns the number of rows;
/// `counts`, `on_rows` and `header` as for WriteChainResult.
uint64_t WriteChainCsv(const JoinChain& chain, const std::vector<const PackedRelation*>& relations,
                       OutputBuffer& out, StepCounts* counts = nullptr,
                       const RowsWrittenHook& on_rows = nullptr, bool header = true);

#endif  // NATJOIN_RUN_OUTPUT_CSV_WRITER_H_
