/*
 * Writes a join's result as text: a header line built from the column declarations, then one
 * comma-separated line per row. WriteResultBlock prints a table already held in memory, while
 * WriteChainResult formats each row as the chain hands it over, so the rows are not gathered here
 * first. Both go through WriteResultHeader and WriteValue, which keeps their output in one format.
 */
#include "run/result_writer.h"

#include "operators/lex_rendez.h"

void WriteResultHeader(const std::vector<const Belso*>& columns, OutputBuffer& out) {
  out.Append("result(");
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out.Append(", ");
    out.Append(columns[c]->nev);
    if (columns[c]->id == 'I') {
      out.Append(" int");
    } else {
      out.Append(" char(");
      out.Append(columns[c]->meret);
      out.Put(')');
    }
  }
  out.Append(")\n");
}

void WriteResultBlock(const Tabla& t, OutputBuffer& out) {
  std::vector<const Belso*> columns;
  for (int32_t c = 0; c < t.oszlopSzam; ++c) columns.push_back(&t.oszlopok[c]);
  WriteResultHeader(columns, out);
  // Without this return, a table with rows but no columns would put out an empty line per row.
  if (columns.empty()) return;
  for (int32_t r = 0; r < t.sorSzam; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out.Put(',');
      WriteValue(columns[c]->ertekek[r], columns[c]->id == 'I', out);
    }
    out.Put('\n');
  }
}

// When the result has no columns the chain is not run, and `rows_after` is left as it came.
uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations,
                          OutputBuffer& out, std::vector<uint64_t>* rows_after,
                          const RowsWrittenHook& on_rows) {
  const std::vector<ColumnRef>& unordered = chain.plan().columns;
  std::vector<std::string_view> names;
  for (ColumnRef ref : unordered) names.push_back(relations[ref.relation]->oszlopok[ref.column].nev);

  struct OutputColumn {
    int32_t relation;
    int32_t column;
    size_t width;
    bool is_int;
  };
  std::vector<const Belso*> declarations;
  std::vector<OutputColumn> columns;
  // `i` is a position in `unordered`: the names No, Colour, Store are taken as 1, 0, 2.
  for (int32_t i : OrderByName(names)) {
    const ColumnRef ref = unordered[i];
    const PackedRelation& relation = *relations[ref.relation];
    declarations.push_back(&relation.oszlopok[ref.column]);
    columns.push_back({ref.relation, ref.column, relation.width(),
                       relation.oszlopok[ref.column].id == 'I'});
  }
  WriteResultHeader(declarations, out);
  // A result without columns has no row lines, whatever its row count.
  if (columns.empty()) return 0;

  std::vector<const std::string_view*> values;
  for (const PackedRelation* relation : relations) values.push_back(relation->values.data());
  auto write_row = [&](const uint32_t* rows) {
    for (size_t c = 0; c < columns.size(); ++c) {
      const OutputColumn& col = columns[c];
      if (c > 0) out.Put(',');
      // Values lie row after row in one flat array: row 1, column 1 of a relation 3 columns wide
      // is at 1 * 3 + 1 = 4.
      WriteValue(values[col.relation][rows[col.relation] * col.width + col.column], col.is_int, out);
    }
    out.Put('\n');
  };
  if (!on_rows) return chain.Run(write_row, rows_after);
  // A separate loop, so that a run nobody watches pays nothing per row.
  uint64_t written = 0;
  return chain.Run(
      [&](const uint32_t* rows) {
        write_row(rows);
        // A last stretch shorter than kRowsPerHook is not reported; the full count is what Run
        // returns.
        if (++written % kRowsPerHook == 0) on_rows(written, rows[0]);
      },
      rows_after);
}
