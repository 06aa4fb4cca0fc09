#include "run/output/csv_writer.h"

namespace {

void WriteQuoted(std::string_view field, OutputBuffer& out) {
  out.Put('"');
  size_t from = 0;
  for (size_t quote = field.find('"'); quote != std::string_view::npos;
       quote = field.find('"', from)) {
    // Copies up to and including the quote, then adds a second one: a"b becomes "a""b".
    out.Append(field.substr(from, quote + 1 - from));
    out.Put('"');
    from = quote + 1;
  }
  out.Append(field.substr(from));
  out.Put('"');
}

}  // namespace

void WriteCsvRecord(const std::vector<std::string_view>& fields, OutputBuffer& out) {
  if (fields.size() == 1 && fields[0].empty()) {
    out.Append("\"\"\n");
    return;
  }
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) out.Put(',');
    if (CsvRowWriter::NeedsQuotes(fields[c])) {
      WriteQuoted(fields[c], out);
    } else {
      out.Append(fields[c]);
    }
  }
  out.Put('\n');
}

// Each format's join loop is made in a file of its own: beside the other
// format's, the compiler inlines less of the chain's run into it.
uint64_t WriteChainRowsTo(CsvRowWriter& writer, const JoinChain& chain,
                          const std::vector<ColumnRef>& columns, StepCounts* counts,
                          const RowsWrittenHook& on_rows) {
  return WriteChainRows(chain, columns, writer, counts, on_rows);
}
