#ifndef NATJOIN_RUN_OUTPUT_CSV_WRITER_H_
#define NATJOIN_RUN_OUTPUT_CSV_WRITER_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/invariant.h"
#include "base/output_buffer.h"
#include "engine/result_rows.h"

/// Writes one CSV record: the fields separated by commas, then a line
/// feed. A field is written as it is, or between double quotes with each
/// double quote doubled when it holds a double quote, a comma, a carriage
/// return or a line feed, and when it is the record's only field and
/// empty (an empty line would read as no record at all).
void WriteCsvRecord(const std::vector<std::string_view>& fields, OutputBuffer& out);

/// Writes each row it is given as a CSV record, as WriteCsvRecord writes
/// it. The one writer of CSV records, whichever way the join runs.
class CsvRowWriter final : public RowSink {
 public:
  /// `out` must outlive the writer.
  explicit CsvRowWriter(OutputBuffer& out) : out_(out) {}
  /// The writer `other` is, writing to `out` instead.
  CsvRowWriter(const CsvRowWriter&, OutputBuffer& out) : out_(out) {}

  void Row(const std::vector<std::string_view>& values) override {
    size_t value_bytes = 0;
    for (const std::string_view value : values) value_bytes += value.size();
    Row(values, value_bytes);
  }
  /// Row, for `values` whose sizes add up to `value_bytes`.
  void Row(const std::vector<std::string_view>& values, size_t value_bytes) {
    D_ASSERT(!values.empty());
    // Most rows need no quotes: such a row is copied into room reserved
    // once for the whole record. What the loops read is held in locals:
    // the bytes they store could otherwise be where the vector keeps its
    // ends.
    const std::string_view* const begin = values.data();
    const std::string_view* const end = begin + values.size();
    const size_t length = values.size() + value_bytes;  // the commas and the line feed
    bool plain = true;
    for (const std::string_view* value = begin; value != end && plain; ++value) {
      plain = !NeedsQuotes(*value);
    }
    char* p = plain && length > 1 ? out_.Reserve(length) : nullptr;
    if (p == nullptr) {
      WriteCsvRecord(values, out_);
      return;
    }
    for (const std::string_view* value = begin; value != end; ++value) {
      if (!value->empty()) std::memcpy(p, value->data(), value->size());
      p += value->size();
      *p++ = ',';
    }
    p[-1] = '\n';
    out_.Advance(length);
  }

  /// Whether `field` holds a byte that makes it need quotes.
  static bool NeedsQuotes(std::string_view field) {
    for (const char c : field) {
      if (kNeedsQuotes[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  }

 private:
  // The bytes that make a field need quotes.
  static constexpr std::array<bool, 256> kNeedsQuotes = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'"', ',', '\r', '\n'}) table[c] = true;
    return table;
  }();

  OutputBuffer& out_;
};

/// Runs `chain` and writes its rows through `writer` (WriteChainRows on the
/// writer's own type), its values in the order of `columns`. Returns the
/// number of rows; `counts` and `on_rows` as for WriteChainRows.
uint64_t WriteChainRowsTo(CsvRowWriter& writer, const JoinChain& chain,
                          const std::vector<ColumnRef>& columns, StepCounts* counts = nullptr,
                          const RowsWrittenHook& on_rows = nullptr);

#endif  // NATJOIN_RUN_OUTPUT_CSV_WRITER_H_
