#include "run/output/result_writer.h"

#include <cstring>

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
  std::vector<const Belso*> columns;
  std::vector<ColumnDecl> declarations;
  for (int32_t c = 0; c < t.oszlopSzam; ++c) {
    columns.push_back(&t.oszlopok[c]);
    declarations.push_back({t.oszlopok[c].nev, t.oszlopok[c].id, t.oszlopok[c].meret});
  }
  WriteResultHeader(declarations, out);
  if (columns.empty()) return;
  for (int32_t r = 0; r < t.sorSzam; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out.Put(',');
      WriteValue(columns[c]->ertekek[r], columns[c]->id == 'I', out);
    }
    out.Put('\n');
  }
}

namespace {

// Copies `n` bytes; for the short values most columns hold, with a few
// fixed-size moves instead of a call.
inline void CopyShort(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace

void WriteChainResultHeader(const JoinChainPlan& plan,
                            const std::vector<const PackedRelation*>& relations,
                            OutputBuffer& out) {
  std::vector<ColumnDecl> declarations;
  for (ColumnRef ref : ResultColumns(plan, relations)) {
    declarations.push_back(relations[ref.relation]->oszlopok[ref.column]);
  }
  WriteResultHeader(declarations, out);
}

ResultRowWriter::ResultRowWriter(const JoinChainPlan& plan,
                                 const std::vector<const PackedRelation*>& relations,
                                 OutputBuffer& out)
    : out_(out) {
  for (ColumnRef ref : ResultColumns(plan, relations)) {
    is_int_.push_back(relations[ref.relation]->oszlopok[ref.column].id == 'I');
  }
}

void ResultRowWriter::Row(const std::vector<std::string_view>& values) {
  for (size_t c = 0; c < values.size(); ++c) {
    if (c > 0) out_.Put(',');
    WriteValue(values[c], is_int_[c], out_);
  }
  out_.Put('\n');
}

uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations, OutputBuffer& out,
                          StepCounts* counts, const RowsWrittenHook& on_rows, bool header) {
  struct OutputColumn {
    int32_t relation;
    int32_t column;
    bool is_int;
  };
  std::vector<OutputColumn> columns;
  for (ColumnRef ref : ResultColumns(chain.plan(), relations)) {
    columns.push_back(
        {ref.relation, ref.column, relations[ref.relation]->oszlopok[ref.column].id == 'I'});
  }
  if (header) WriteChainResultHeader(chain.plan(), relations, out);
  // A result without columns has no row lines, whatever its row count.
  if (columns.empty()) return 0;

  std::vector<std::string_view> row_values(columns.size());
  auto write_row = [&](const uint64_t* rows) {
    // The row's length first, so that the whole line is written in room
    // reserved once, without a check per value.
    size_t length = columns.size();  // the commas and the line break
    for (size_t c = 0; c < columns.size(); ++c) {
      const OutputColumn& col = columns[c];
      row_values[c] = relations[col.relation]->Value(rows[col.relation], col.column);
      length += row_values[c].size() + (col.is_int ? 0 : 2);
    }
    char* p = out.Reserve(length);
    if (p == nullptr) {  // a line longer than the buffer
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) out.Put(',');
        WriteValue(row_values[c], columns[c].is_int, out);
      }
      out.Put('\n');
      return;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string_view value = row_values[c];
      if (!columns[c].is_int) *p++ = '\'';
      CopyShort(p, value.data(), value.size());
      p += value.size();
      if (!columns[c].is_int) *p++ = '\'';
      *p++ = ',';
    }
    p[-1] = '\n';
    out.Advance(length);
  };
  return RunWithRowsHook(chain, write_row, counts, on_rows);
}
