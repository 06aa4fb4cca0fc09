#ifndef NATJOIN_RUN_OUTPUT_CSV_WRITER_H_
#define NATJOIN_RUN_OUTPUT_CSV_WRITER_H_

#include <array>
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
    D_ASSERT(!values.empty());
    // Most rows need no quotes: such a row is copied into room reserved
    // once for the whole record.
    size_t length = values.size();  // the commas and the line feed
    bool plain = true;
    for (const std::string_view value : values) {
      length += value.size();
      plain = plain && !NeedsQuotes(value);
    }
    char* p = plain && !(values.size() == 1 && length == 1) ? out_.Reserve(length) : nullptr;
    if (p == nullptr) {
      WriteCsvRecord(values, out_);
      return;
    }
    for (const std::string_view value : values) {
      if (!value.empty()) std::memcpy(p, value.data(), value.size());
      p += value.size();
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

#endif  // NATJOIN_RUN_OUTPUT_CSV_WRITER_H_
