/*
 * Turns relations and join results into one text block, a header line followed by a line per row.
 * WriteResultBlock derives column declarations from a stored relation, writes the header from them
 * and feeds its rows to a ResultRowWriter. For a join, ResultDeclarations gives the declarations
 * in result order and WriteChainRowsTo hands the same kind of writer to the chain. The text goes
 * to the caller's buffer, which is not flushed here.
 */
#include "run/output/result_writer.h"

void WriteResultHeader(const std::vector<ColumnDecl>& columns, OutputBuffer& out) {
  out.Append("result(");
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out.Append(", ");
    out.Append(columns[c].nev);
    if (columns[c].id == 'I') {
      out.Append(" int");
    } else {
      out.Append(" char(");
      out.Append(columns[c].meret);
      out.Put(')');
    }
  }
  out.Append(")\n");
}

void WriteResultBlock(const Tabla& t, OutputBuffer& out) {
  std::vector<ColumnDecl> declarations;
  for (int32_t c = 0; c < t.oszlopSzam; ++c) {
    declarations.push_back({t.oszlopok[c].nev, t.oszlopok[c].id, t.oszlopok[c].meret});
  }
  WriteResultHeader(declarations, out);
  // Row turns its last comma into the line break and so needs at least one value; a relation
  // without columns ends with its header, whatever sorSzam says.
  if (declarations.empty()) return;
  ResultRowWriter writer(declarations, out);
  std::vector<std::string_view> values(declarations.size());
  for (int32_t r = 0; r < t.sorSzam; ++r) {
    for (size_t c = 0; c < values.size(); ++c) values[c] = t.oszlopok[c].ertekek[r];
    writer.Row(values);
  }
}

std::vector<ColumnDecl> ResultDeclarations(const JoinChainPlan& plan,
                                           const std::vector<const PackedRelation*>& relations) {
  std::vector<ColumnDecl> declarations;
  for (ColumnRef ref : ResultColumns(plan, relations)) {
    declarations.push_back(relations[ref.relation]->oszlopok[ref.column]);
  }
  return declarations;
}

ResultRowWriter::ResultRowWriter(const std::vector<ColumnDecl>& columns, OutputBuffer& out)
    : out_(out) {
  for (const ColumnDecl& column : columns) {
    is_int_.push_back(column.id == 'I' ? 1 : 0);
    // An int column adds its separator, a char column its separator and two quotes; the last
    // separator is the line break. Char, int and char columns give 3 + 1 + 3 = 7.
    marks_ += column.id == 'I' ? 1 : 3;
  }
}

void ResultRowWriter::LongRow(const std::vector<std::string_view>& values) {
  for (size_t c = 0; c < values.size(); ++c) {
    if (c > 0) out_.Put(',');
    WriteValue(values[c], is_int_[c] != 0, out_);
  }
  out_.Put('\n');
}

// Each format's join loop is made in a file of its own: beside the other
// format's, the compiler inlines less of the chain's run into it.
uint64_t WriteChainRowsTo(ResultRowWriter& writer, const JoinChain& chain,
                          const std::vector<ColumnRef>& columns, StepCounts* counts,
                          const RowsWrittenHook& on_rows) {
  return WriteChainRows(chain, columns, writer, counts, on_rows);
}
