#include "run/output/sql_script.h"

#include <map>
#include <string_view>

#include "engine/join_chain.h"
#include "run/output/sql_identifiers.h"
#include "run/output/sql_join_query.h"

namespace {

// Rows of a streamed relation loaded at a time.
constexpr size_t kWindowRows = 4096;

// Names no column of a table may take: the row number, and the system
// columns of PostgreSQL, which refuses a table that declares one.
const std::vector<std::string_view> kTakenColumnNames = {kSqlRowColumn, "tableoid", "xmin", "cmin",
                                                         "xmax",        "cmax",     "ctid"};

// The first byte of `text` that is a NUL or breaks UTF-8, or nullptr.
const char* FirstBadByte(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x01 && c < 0x80) {
      ++p;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    if (length == 0 || static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) {
      return reinterpret_cast<const char*>(p);
    }
    for (size_t k = 2; k < length; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return reinterpret_cast<const char*>(p + k);
    }
    p += length;
  }
  return nullptr;
}

std::string Problem(const char* bad) {
  return *bad == '\0' ? "a NUL byte" : "bytes that are not UTF-8";
}

// Calls `each(r)` for every row r of `relation`, with r's values loaded.
template <typename Each>
void ForEachRow(const PackedRelation& relation, Each&& each) {
  for (size_t r = 0; r < relation.rows; ++r) {
    if (r % kWindowRows == 0) relation.LoadWindow(r, kWindowRows);
    each(r);
  }
}

// Whether `value` ends in an odd number of backslashes. Where a backslash
// escapes the next character in strings (PostgreSQL with
// standard_conforming_strings off), the last would escape the closing
// quote, and the string would run on into the text after it.
bool EndsInEscape(std::string_view value) {
  size_t backslashes = 0;
  while (backslashes < value.size() && value[value.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  return backslashes % 2 == 1;
}

// `value` as a SQL string: between single quotes, or, where it ends in an
// escape, with a space before the closing quote that RTRIM takes off, so
// that the string ends at the same quote however an engine reads
// backslashes. Values never hold a single quote, but a quote would be
// doubled.
void WriteLiteral(std::string_view value, OutputBuffer& out) {
  const bool trimmed = EndsInEscape(value);
  out.Append(trimmed ? "RTRIM('" : "'");
  for (size_t quote = value.find('\''); quote != std::string_view::npos; quote = value.find('\'')) {
    out.Append(value.substr(0, quote + 1));
    out.Put('\'');
    value.remove_prefix(quote + 1);
  }
  if (!value.empty()) out.Append(value);  // an empty view may have no bytes behind it
  out.Append(trimmed ? " ')" : "'");
}

// The most bytes a value of `length` bytes takes in a PostgreSQL row: one
// of up to 23 bytes is stored in the row after a one-byte header; a longer
// one, when the row is long, is moved out of it (an 18-byte pointer stays)
// or, from 32 bytes on, compressed in place to at most 24 bytes and a
// 4-byte alignment.
size_t PostgresValueBytes(size_t length) {
  if (length <= 23) return 1 + length;
  return length < 32 ? 18 : 27;
}

// The header of a PostgreSQL row and the row number after it.
constexpr size_t kPostgresRowStart = 24 + 8;

std::string Where(size_t k, const PackedRelation& relation) {
  return "relation " + std::to_string(k + 1) + " (" + relation.nev + ")";
}

// The first obstacle in the names of `relation`, the k-th.
std::optional<SqlObstacle> FindNameObstacle(size_t k, const PackedRelation& relation) {
  if (const char* bad = FirstBadByte(relation.nev)) {
    return SqlObstacle{"the name of relation " + std::to_string(k + 1) + " holds " + Problem(bad) +
                       ", which the sql format cannot carry"};
  }
  for (size_t c = 0; c < relation.width(); ++c) {
    const std::string& name = relation.oszlopok[c].nev;
    const std::string column = "column " + std::to_string(c + 1) + " of " + Where(k, relation);
    if (name.empty()) {
      return SqlObstacle{column + " has an empty name, which the sql format cannot carry"};
    }
    if (const char* bad = FirstBadByte(name)) {
      return SqlObstacle{"the name of " + column + " holds " + Problem(bad) +
                         ", which the sql format cannot carry"};
    }
  }
  if (relation.width() + 1 > kPostgresTableColumns) {
    return SqlObstacle{Where(k, relation) + " has " + std::to_string(relation.width()) +
                       " columns; a PostgreSQL table holds at most " +
                       std::to_string(kPostgresTableColumns) +
                       ", and the sql format adds a row number to them"};
  }
  return std::nullopt;
}

// The first obstacle in the values of `relation`, the k-th.
std::optional<SqlObstacle> FindValueObstacle(size_t k, const PackedRelation& relation) {
  std::optional<SqlObstacle> found;
  ForEachRow(relation, [&](size_t r) {
    if (found) return;
    size_t row_bytes = kPostgresRowStart;
    for (size_t c = 0; c < relation.width(); ++c) {
      const std::string_view value = relation.Value(r, c);
      if (const char* bad = FirstBadByte(value)) {
        found = SqlObstacle{"a value holds " + Problem(bad) + ", which the sql format cannot carry",
                            bad};
        return;
      }
      row_bytes += PostgresValueBytes(value.size());
    }
    if (row_bytes > kPostgresRowBytes) {
      found = SqlObstacle{"a row of " + Where(k, relation) + " may take " +
                              std::to_string(row_bytes) + " bytes in a PostgreSQL table, " +
                              "which holds rows of at most " + std::to_string(kPostgresRowBytes),
                          relation.Value(r, 0).data()};
    }
  });
  return found;
}

// Two result column names that PostgreSQL would keep as one, if any.
std::optional<SqlObstacle> FindResultNameObstacle(
    const std::vector<std::vector<std::string_view>>& names) {
  std::map<std::string_view, std::string_view> kept;  // what PostgreSQL keeps -> the name
  for (ColumnRef ref : PlanJoinChain(names).columns) {
    const std::string_view name = names[ref.relation][ref.column];
    const auto [at, added] = kept.emplace(PostgresKeptName(name), name);
    if (!added && at->second != name) {
      return SqlObstacle{"two result column names agree in the " + std::to_string(kSqlNameBytes) +
                         " bytes PostgreSQL keeps of a name at most: \"" + std::string(at->first) +
                         "\""};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SqlObstacle> FindSqlObstacle(const std::vector<const PackedRelation*>& relations) {
  std::vector<std::vector<std::string_view>> names;
  for (size_t k = 0; k < relations.size(); ++k) {
    if (std::optional<SqlObstacle> found = FindNameObstacle(k, *relations[k])) return found;
    names.push_back(ColumnNames(*relations[k]));
  }
  if (std::optional<SqlObstacle> found = FindResultNameObstacle(names)) return found;
  const size_t entries = MostSelectEntries(names);
  if (entries > kPostgresSelectEntries) {
    return SqlObstacle{"a SELECT of the script would list " + std::to_string(entries) +
                       " columns and ORDER BY keys; PostgreSQL takes at most " +
                       std::to_string(kPostgresSelectEntries)};
  }
  for (size_t k = 0; k < relations.size(); ++k) {
    if (std::optional<SqlObstacle> found = FindValueObstacle(k, *relations[k])) return found;
  }
  return std::nullopt;
}

void WriteSqlScript(const std::vector<const PackedRelation*>& relations, OutputBuffer& out) {
  std::vector<std::vector<std::string_view>> names;
  std::vector<SqlTable> loads;
  for (size_t k = 0; k < relations.size(); ++k) {
    names.push_back(ColumnNames(*relations[k]));
    loads.push_back({"natjoin_load_" + std::to_string(k + 1),
                     UniqueSqlNames(names[k], "column_", kTakenColumnNames)});
  }

  out.Append(
      "-- The relations of a relation file and their natural join, written by natjoin.\n"
      "-- Each relation is loaded into a temporary table, natjoin_load_N (N its\n"
      "-- position), which the SELECT reads; ANALYZE gives PostgreSQL their row\n"
      "-- counts, where it would guess them and take a long while to compile a join\n"
      "-- of many tables for rows it does not have. Then each is kept in a new\n"
      "-- table, natjoin_N_Name. A table of that name that exists already is left\n"
      "-- as it is, and no table is kept where the run stops at its first error\n"
      "-- (sqlite3 -bail, duckdb -bail) or in PostgreSQL, which rolls them all back.\n"
      "BEGIN TRANSACTION;\n\n"
      "-- A backslash in the strings below is a character like any other. Where it\n"
      "-- is not (PostgreSQL with standard_conforming_strings off), this divides by\n"
      "-- zero, and nothing is loaded.\n"
      "CREATE TEMPORARY TABLE \"natjoin_check\" AS SELECT 1 / (LENGTH('\\\\') - 1) AS \"ok\";\n");

  std::vector<std::string> column_lists;
  for (size_t k = 0; k < relations.size(); ++k) {
    const PackedRelation& relation = *relations[k];
    const std::string table = QuotedIdentifier(loads[k].name);
    std::string declarations = QuotedIdentifier(kSqlRowColumn) + " BIGINT NOT NULL";
    std::string column_list = QuotedIdentifier(kSqlRowColumn);
    for (const std::string& column : loads[k].columns) {
      declarations += ", " + QuotedIdentifier(column) + " VARCHAR NOT NULL";
      column_list += ", " + QuotedIdentifier(column);
    }
    out.Append("\nCREATE TEMPORARY TABLE " + table + " (" + declarations + ");\n");
    const std::string insert = "INSERT INTO " + table + " (" + column_list + ") VALUES\n(";
    size_t statement_rows = 0;
    size_t statement_start = 0;
    ForEachRow(relation, [&](size_t r) {
      if (statement_rows == kSqlRowsPerInsert ||
          (statement_rows > 0 && out.written() - statement_start >= kSqlInsertBytes)) {
        out.Append(";\n");
        statement_rows = 0;
      }
      if (statement_rows == 0) {
        statement_start = out.written();
        out.Append(insert);
      } else {
        out.Append(",\n(");
      }
      ++statement_rows;
      out.Append(std::to_string(r + 1));
      for (size_t c = 0; c < relation.width(); ++c) {
        out.Put(',');
        WriteLiteral(relation.Value(r, c), out);
      }
      out.Put(')');
    });
    if (statement_rows > 0) out.Append(";\n");
    out.Append("ANALYZE " + table + ";\n");
    column_lists.push_back(std::move(column_list));
  }

  out.Append("COMMIT;\n\n");
  out.Append(JoinQuery(loads, names));

  // The kept tables come after the result, so that a table that cannot be
  // made (one of that name is there, or the user may not create tables)
  // costs the copies and not the result.
  out.Append("\nBEGIN TRANSACTION;\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    out.Append("CREATE TABLE " + QuotedIdentifier(KeptTableName(k + 1, relations[k]->nev)) +
               " AS SELECT " + column_lists[k] + " FROM " + QuotedIdentifier(loads[k].name) +
               ";\n");
  }
  out.Append("COMMIT;\n");
}
