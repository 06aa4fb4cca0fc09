#include "run/output/csv_writer.h"

#include <array>
#include <cstring>

namespace {

// The bytes that make a field need quotes.
constexpr std::array<bool, 256> kNeedsQuotes = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'"', ',', '\r', '\n'}) table[c] = true;
  return table;
}();

bool NeedsQuotes(std::string_view field) {
  for (char c : field) {
    if (kNeedsQuotes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

void WriteQuoted(std::string_view field, OutputBuffer& out) {
  out.Put('"');
  size_t from = 0;
  for (size_t quote = field.find('"'); quote != std::string_view::npos;
       quote = field.find('"', from)) {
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
    if (NeedsQuotes(fields[c])) {
      WriteQuoted(fields[c], out);
    } else {
      out.Append(fields[c]);
    }
  }
  out.Put('\n');
}

void WriteChainCsvHeader(const JoinChainPlan& plan,
                         const std::vector<const PackedRelation*>& relations, OutputBuffer& out) {
  std::vector<std::string_view> names;
  for (ColumnRef ref : ResultColumns(plan, relations)) {
    names.push_back(relations[ref.relation]->oszlopok[ref.column].nev);
  }
  WriteCsvRecord(names, out);
}

uint64_t WriteChainCsv(const JoinChain& chain, const std::vector<const PackedRelation*>& relations,
                       OutputBuffer& out, StepCounts* counts, const RowsWrittenHook& on_rows,
                       bool header) {
  const std::vector<ColumnRef> columns = ResultColumns(chain.plan(), relations);
  if (header) WriteChainCsvHeader(chain.plan(), relations, out);
  // A result without columns has no records, as it has no row lines.
  if (columns.empty()) return 0;

  std::vector<std::string_view> row_values(columns.size());
  auto write_row = [&](const uint64_t* rows) {
    // Most rows need no quotes: such a row is copied into room reserved
    // once for the whole record.
    size_t length = columns.size();  // the commas and the line feed
    bool plain = true;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string_view value = chain.Value(rows, columns[c]);
      row_values[c] = value;
      length += value.size();
      plain = plain && !NeedsQuotes(value);
    }
    char* p = plain && !(columns.size() == 1 && length == 1) ? out.Reserve(length) : nullptr;
    if (p == nullptr) {
      WriteCsvRecord(row_values, out);
      return;
    }
    for (const std::string_view value : row_values) {
      if (!value.empty()) std::memcpy(p, value.data(), value.size());
      p += value.size();
      *p++ = ',';
    }
    p[-1] = '\n';
    out.Advance(length);
  };
  return RunWithRowsHook(chain, write_row, counts, on_rows);
}
