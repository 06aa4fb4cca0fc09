#include "run/output/sql_script.h"

#include <charconv>
#include <cstring>
#include <map>
#include <random>
#include <string_view>

#include "engine/join_chain.h"
#include "run/output/sql_data_dir.h"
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
    // NUL is left out of this range on purpose. It matches none of the ranges below either, so its
    // length stays 0 and it is reported, as are 0x80 to 0xC1 and 0xF5 to 0xFF as first bytes.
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
    // The length is tested before p[1] is read, so a sequence cut off by the end of the text is
    // not read past it. ED A0 80 fails here, since A0 lies above the 9F allowed after ED.
    if (length == 0 || static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) {
      return reinterpret_cast<const char*>(p);
    }
    // Here the result is the wrong byte itself, not the start of its sequence: E2 82 41 gives the
    // 41.
    for (size_t k = 2; k < length; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return reinterpret_cast<const char*>(p + k);
    }
    p += length;
  }
  return nullptr;
}

std::string Problem(const char* bad) {
  // Looks at the byte itself, so `bad` must be a non-null result of FirstBadByte whose text still
  // exists.
  return *bad == '\0' ? "a NUL byte" : "bytes that are not UTF-8";
}

// Calls `each(r)` for every row r of `relation`, with r's values loaded.
template <typename Each>
void ForEachRow(const PackedRelation& relation, Each&& each) {
  for (size_t r = 0; r < relation.rows; ++r) {
    // With 5000 rows the windows start at rows 0 and 4096; the second is asked for at full size
    // though 904 rows remain.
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
  return std::nullopt;
}

// The first obstacle in the values of `relation`, the k-th; rows too long
// for PostgreSQL with `postgres_rows`.
std::optional<SqlObstacle> FindValueObstacle(size_t k, const PackedRelation& relation,
                                             bool postgres_rows) {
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
    if (postgres_rows && row_bytes > kPostgresRowBytes) {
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
    const std::vector<std::vector<std::string_view>>& names, const JoinChainPlan& plan) {
  std::map<std::string_view, std::string_view> kept;  // what PostgreSQL keeps -> the name
  for (ColumnRef ref : plan.columns) {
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

bool UsesPostgresLimits(SqlDialect dialect) {
  return dialect == SqlDialect::kPortable || dialect == SqlDialect::kPostgres;
}

// The first of PostgreSQL's or SQLite's limits, as `dialect` has them,
// that the script of `relations` would pass.
std::optional<SqlObstacle> FindLimitObstacle(
    const std::vector<const PackedRelation*>& relations,
    const std::vector<std::vector<std::string_view>>& names, const JoinChainPlan& plan,
    SqlDialect dialect) {
  if (UsesPostgresLimits(dialect)) {
    for (size_t k = 0; k < relations.size(); ++k) {
      if (relations[k]->width() + 1 > kPostgresTableColumns) {
        return SqlObstacle{
            Where(k, *relations[k]) + " has " + std::to_string(relations[k]->width()) +
            " columns; a PostgreSQL table holds at most " + std::to_string(kPostgresTableColumns) +
            ", and the sql format adds a row number to them"};
      }
    }
    if (std::optional<SqlObstacle> found = FindResultNameObstacle(names, plan)) return found;
    const size_t entries = MostSelectEntries(plan, relations.size());
    if (entries > kPostgresSelectEntries) {
      return SqlObstacle{"a SELECT of the script would list " + std::to_string(entries) +
                         " columns and ORDER BY keys; PostgreSQL takes at most " +
                         std::to_string(kPostgresSelectEntries)};
    }
  }
  if (dialect == SqlDialect::kSqlite) {
    for (size_t k = 0; k < relations.size(); ++k) {
      if (relations[k]->width() + 1 > kSqliteColumns) {
        return SqlObstacle{
            Where(k, *relations[k]) + " has " + std::to_string(relations[k]->width()) +
            " columns; a SQLite table holds at most " + std::to_string(kSqliteColumns) +
            ", and the sql format adds a row number to them"};
      }
    }
    const size_t entries = MostSelectEntries(plan, relations.size());
    if (entries > kSqliteColumns) {
      return SqlObstacle{"a SELECT of the script would list " + std::to_string(entries) +
                         " columns and ORDER BY keys; SQLite takes at most " +
                         std::to_string(kSqliteColumns)};
    }
  }
  if (dialect == SqlDialect::kSpark) {
    for (size_t k = 0; k < relations.size(); ++k) {
      for (size_t c = 0; c < relations[k]->width(); ++c) {
        if (relations[k]->oszlopok[c].nev.find("${") != std::string::npos) {
          return SqlObstacle{"the name of column " + std::to_string(c + 1) + " of " +
                             Where(k, *relations[k]) +
                             " holds \"${\", which Spark may replace with a variable"};
        }
      }
    }
  }
  return std::nullopt;
}

// The first value of `relation`, the k-th, that holds a line break.
std::optional<SqlObstacle> FindLineBreak(const PackedRelation& relation) {
  std::optional<SqlObstacle> found;
  ForEachRow(relation, [&](size_t r) {
    for (size_t c = 0; c < relation.width() && !found; ++c) {
      const std::string_view value = relation.Value(r, c);
      const size_t at = value.find_first_of("\r\n");
      if (at != std::string_view::npos) {
        found = SqlObstacle{
            "a value holds a carriage return, which Trino's CSV tables read as the end of a row",
            value.data() + at};
      }
    }
  });
  return found;
}

// ---------------------------------------------------------------------------
// The tables of a script

// Each relation's load table, and the names the relation file gives its
// columns.
struct Loads {
  std::vector<std::vector<std::string_view>> names;
  std::vector<SqlTable> tables;
};

Loads MakeLoads(const std::vector<const PackedRelation*>& relations, const std::string& prefix) {
  Loads loads;
  for (size_t k = 0; k < relations.size(); ++k) {
    loads.names.push_back(ColumnNames(*relations[k]));
    loads.tables.push_back({prefix + std::to_string(k + 1),
                            UniqueSqlNames(loads.names[k], "column_", kTakenColumnNames)});
  }
  return loads;
}

// The table's columns, the row number first, quoted and separated by ", ".
std::string ColumnList(const SqlTable& table, SqlDialect dialect) {
  std::string list = QuotedIdentifier(kSqlRowColumn, dialect);
  for (const std::string& column : table.columns) list += ", " + QuotedIdentifier(column, dialect);
  return list;
}

// The table's columns with `row_type` and `type` after them.
std::string Declarations(const SqlTable& table, SqlDialect dialect, std::string_view row_type,
                         std::string_view type) {
  std::string list = QuotedIdentifier(kSqlRowColumn, dialect) + " " + std::string(row_type);
  for (const std::string& column : table.columns) {
    list += ", " + QuotedIdentifier(column, dialect) + " " + std::string(type);
  }
  return list;
}

// `text` as a string literal where a quote is doubled and nothing else
// is special (SQLite, DuckDB, PostgreSQL and Trino standard strings).
std::string StandardLiteral(std::string_view text) {
  std::string literal = "'";
  for (char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

// `text` as a Spark string literal: a backslash escapes, so a backslash
// and a quote are escaped, and a dollar sign is written as its code, so
// that no "${" is in the text for Spark's variable substitution to see.
void WriteSparkLiteral(std::string_view text, OutputBuffer& out) {
  out.Put('\'');
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' && c != '\'' && c != '$') continue;
    if (i > from) out.Append(text.substr(from, i - from));
    out.Append(c == '$' ? std::string_view("\\u0024") : c == '\\' ? "\\\\" : "\\'");
    from = i + 1;
  }
  if (from < text.size()) out.Append(text.substr(from));
  out.Put('\'');
}

std::string SparkLiteral(std::string_view text) {
  std::string literal;
  OutputBuffer out(&literal);
  WriteSparkLiteral(text, out);
  out.Flush();
  return literal;
}

// ---------------------------------------------------------------------------
// The data files

// What a byte asks of a CSV field: kQuote, the field goes between double
// quotes; kDouble, the byte is written twice (a double quote, and for
// Trino a backslash, which its reader takes as an escape).
constexpr unsigned char kQuote = 1, kDouble = 2;

struct CsvBytes {
  unsigned char of[256] = {};
  explicit CsvBytes(bool double_backslashes) {
    of[static_cast<unsigned char>('"')] = kQuote | kDouble;
    of[static_cast<unsigned char>(',')] = kQuote;
    of[static_cast<unsigned char>('\r')] = kQuote;
    of[static_cast<unsigned char>('\n')] = kQuote;
    if (double_backslashes) of[static_cast<unsigned char>('\\')] = kDouble;
  }
};

// Writes `value` as a CSV field at `p`, which has room for 2 * size + 2
// bytes, and returns the end: between double quotes when it is empty
// (which some readers take as NULL when bare), or holds a double quote, a
// comma or a line break; the bytes `bytes` marks kDouble written twice.
char* PutCsvField(std::string_view value, const CsvBytes& bytes, char* p) {
  unsigned char asks = 0;
  for (char c : value) asks |= bytes.of[static_cast<unsigned char>(c)];
  const bool quote = value.empty() || (asks & kQuote) != 0;
  if (quote) *p++ = '"';
  if ((asks & kDouble) == 0) {
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    p += value.size();
  } else {
    for (char c : value) {
      *p++ = c;
      if ((bytes.of[static_cast<unsigned char>(c)] & kDouble) != 0) *p++ = c;
    }
  }
  if (quote) *p++ = '"';
  return p;
}

// Writes `relation` as CSV: a header of its table's names, then per row
// its number and values. Returns the length of its longest line.
size_t WriteDataCsv(const PackedRelation& relation, const SqlTable& table, SqlDialect dialect,
                    OutputBuffer& out) {
  const CsvBytes bytes(dialect == SqlDialect::kTrino);
  std::string header(kSqlRowColumn);
  for (const std::string& column : table.columns) header += "," + column;
  header += '\n';
  out.Append(header);
  size_t longest = header.size();
  std::string long_line;  // a line longer than the buffer takes at a time
  ForEachRow(relation, [&](size_t r) {
    size_t room = 21 + 1;  // the number and the line feed
    for (size_t c = 0; c < relation.width(); ++c) room += 3 + 2 * relation.Value(r, c).size();
    char* const start = out.Reserve(room);
    char* p = start;
    if (p == nullptr) {
      long_line.resize(room);
      p = long_line.data();
    }
    char* const line = p;
    p = std::to_chars(p, p + 21, r + 1).ptr;
    for (size_t c = 0; c < relation.width(); ++c) {
      *p++ = ',';
      p = PutCsvField(relation.Value(r, c), bytes, p);
    }
    *p++ = '\n';
    const auto length = static_cast<size_t>(p - line);
    longest = std::max(longest, length);
    if (start != nullptr) {
      out.Advance(length);
    } else {
      out.Append(std::string_view(line, length));
    }
  });
  return longest;
}

// Where the script names data file `name`: in the location given, else in
// the data folder.
std::string DataPath(const SqlSettings& sql, const std::string& name) {
  const std::string& base = sql.data_location.empty() ? sql.data_dir : sql.data_location;
  return base + (base.back() == '/' ? "" : "/") + name;
}

// `path` as an argument of a dot-command of SQLite's shell: between single
// quotes, which take everything up to the next; where it holds one, between
// double quotes, inside which a backslash escapes. A path that begins with
// "|" would be a command to run: it is written "./|...".
std::string SqliteShellArgument(std::string path) {
  if (!path.empty() && path[0] == '|') path = "./" + path;
  if (path.find('\'') == std::string::npos) return "'" + path + "'";
  std::string argument = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') argument += '\\';
    argument += c;
  }
  return argument + "\"";
}

// ---------------------------------------------------------------------------
// The scripts

SqlQueryStyle StyleOf(SqlDialect dialect) {
  SqlQueryStyle style;
  style.dialect = dialect;
  return style;
}

constexpr std::string_view kPortableHead =
    "-- The relations of a relation file and their natural join, written by natjoin.\n"
    "-- Each relation is loaded into a temporary table, natjoin_load_N (N its\n"
    "-- position), which the SELECT reads; ANALYZE gives PostgreSQL their row\n"
    "-- counts, where it would guess them and take a long while to compile a join\n"
    "-- of many tables for rows it does not have. Then each is kept in a new\n"
    "-- table, natjoin_N_Name. A table of that name that exists already is left\n"
    "-- as it is, and no table is kept where the run stops at its first error\n"
    "-- (sqlite3 -bail, duckdb -bail) or in PostgreSQL, which rolls them all back.\n";

// The kept tables, in a transaction of their own after the result, so that
// a table that cannot be made (one of that name is there, or the user may
// not create tables) costs the copies and not the result.
void WriteKeptTables(const std::vector<const PackedRelation*>& relations, const Loads& loads,
                     OutputBuffer& out) {
  out.Append("\nBEGIN TRANSACTION;\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    out.Append("CREATE TABLE " + QuotedIdentifier(KeptTableName(k + 1, relations[k]->nev)) +
               " AS SELECT " + ColumnList(loads.tables[k], SqlDialect::kPortable) + " FROM " +
               QuotedIdentifier(loads.tables[k].name) + ";\n");
  }
  out.Append("COMMIT;\n");
}

void WritePortableScript(const std::vector<const PackedRelation*>& relations,
                         const JoinChainPlan& plan, OutputBuffer& out) {
  const Loads loads = MakeLoads(relations, "natjoin_load_");
  out.Append(kPortableHead);
  out.Append(
      "BEGIN TRANSACTION;\n\n"
      "-- A backslash in the strings below is a character like any other. Where it\n"
      "-- is not (PostgreSQL with standard_conforming_strings off), this divides by\n"
      "-- zero, and nothing is loaded.\n"
      "CREATE TEMPORARY TABLE \"natjoin_check\" AS SELECT 1 / (LENGTH('\\\\') - 1) AS \"ok\";\n");

  for (size_t k = 0; k < relations.size(); ++k) {
    const PackedRelation& relation = *relations[k];
    const std::string table = QuotedIdentifier(loads.tables[k].name);
    out.Append("\nCREATE TEMPORARY TABLE " + table + " (" +
               Declarations(loads.tables[k], SqlDialect::kPortable, "BIGINT NOT NULL",
                            "VARCHAR NOT NULL") +
               ");\n");
    const std::string insert = "INSERT INTO " + table + " (" +
                               ColumnList(loads.tables[k], SqlDialect::kPortable) + ") VALUES\n(";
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
  }

  out.Append("COMMIT;\n\n");
  out.Append(JoinQuery(loads.tables, loads.names, plan));
  WriteKeptTables(relations, loads, out);
}

// Writes each relation's data file into sql.files; returns the length of
// the longest line of them all.
size_t WriteDataFiles(const std::vector<const PackedRelation*>& relations, const Loads& loads,
                      const SqlSettings& sql) {
  size_t longest = 0;
  for (size_t k = 0; k < relations.size(); ++k) {
    if (sql.dialect == SqlDialect::kTrino) {
      sql.files->MakeFolder(KeptTableName(k + 1, relations[k]->nev));
    }
    OutputBuffer& file = sql.files->Create(SqlDataCsvName(k + 1, relations[k]->nev, sql.dialect));
    longest = std::max(longest, WriteDataCsv(*relations[k], loads.tables[k], sql.dialect, file));
    sql.files->CommitFile();
  }
  return longest;
}

// Lines longer than this need DuckDB's max_line_size raised.
constexpr size_t kDuckDbLineBytes = 2000000;

// SQLite, DuckDB and PostgreSQL: temporary tables loaded from the files.
void WriteBulkScript(const std::vector<const PackedRelation*>& relations, const JoinChainPlan& plan,
                     const SqlSettings& sql, OutputBuffer& out) {
  const Loads loads = MakeLoads(relations, "natjoin_load_");
  const size_t longest = WriteDataFiles(relations, loads, sql);
  const SqlDialect dialect = sql.dialect;
  out.Append(
      dialect == SqlDialect::kSqlite
          ? "-- The relations of a relation file and their natural join, written by natjoin\n"
            "-- for the sqlite3 shell. Each relation is loaded from its CSV file in the\n"
            "-- data folder with the shell's .import into a temporary table,\n"
      : dialect == SqlDialect::kDuckDb
          ? "-- The relations of a relation file and their natural join, written by natjoin\n"
            "-- for DuckDB. Each relation is loaded from its CSV file in the data folder\n"
            "-- with read_csv into a temporary table,\n"
          : "-- The relations of a relation file and their natural join, written by natjoin\n"
            "-- for psql. Each relation is loaded from its CSV file in the data folder\n"
            "-- with psql's \\copy into a temporary table,\n");
  out.Append(
      "-- natjoin_load_N (N its position), and its rows are counted against the file's\n"
      "-- (a CHECK that fails where a file is not the one natjoin wrote); the SELECT\n"
      "-- reads them. Then each is kept in a new table, natjoin_N_Name. A table of\n"
      "-- that name that exists already is left as it is.\n"
      "BEGIN TRANSACTION;\n\n"
      "CREATE TEMPORARY TABLE \"natjoin_rows\" (\"relation\" BIGINT, \"rows\" BIGINT, "
      "\"expected\" BIGINT, CHECK (\"rows\" = \"expected\"));\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    const SqlTable& load = loads.tables[k];
    const std::string table = QuotedIdentifier(load.name);
    const std::string path = DataPath(sql, SqlDataCsvName(k + 1, relations[k]->nev, dialect));
    out.Append("\nCREATE TEMPORARY TABLE " + table + " (" +
               Declarations(load, dialect, "BIGINT NOT NULL", "VARCHAR NOT NULL") + ");\n");
    if (dialect == SqlDialect::kSqlite) {
      out.Append(".import --csv --skip 1 --schema temp " + SqliteShellArgument(path) + " " +
                 load.name + "\n");
    } else if (dialect == SqlDialect::kDuckDb) {
      std::string columns = StandardLiteral(kSqlRowColumn) + ": 'BIGINT'";
      for (const std::string& column : load.columns) {
        columns += ", " + StandardLiteral(column) + ": 'VARCHAR'";
      }
      std::string options =
          "auto_detect = false, header = true, delim = ',', quote = '\"', escape = '\"', "
          "allow_quoted_nulls = false, strict_mode = true";
      if (longest > kDuckDbLineBytes) {
        options += ", max_line_size = " + std::to_string(longest + 1) +
                   ", buffer_size = " + std::to_string(4 * (longest + 1));
      }
      out.Append("INSERT INTO " + table + " SELECT * FROM read_csv(" + StandardLiteral(path) +
                 ", " + options + ",\n  columns = {" + columns + "});\n");
    } else {
      // psql takes the rest of the line as \copy's arguments, without
      // variables or backquotes; in the file name a quote is doubled.
      out.Append("\\copy " + table + " (" + ColumnList(load, dialect) + ") FROM " +
                 StandardLiteral(path) + " WITH (FORMAT csv, HEADER true, ENCODING 'UTF8')\n");
    }
    out.Append("INSERT INTO \"natjoin_rows\" SELECT " + std::to_string(k + 1) + ", COUNT(*), " +
               std::to_string(relations[k]->rows) + " FROM " + table + ";\n");
    // DuckDB keeps its statistics as rows are inserted, and ANALYZE would
    // take it longer than the load.
    if (dialect != SqlDialect::kDuckDb) out.Append("ANALYZE " + table + ";\n");
  }
  out.Append("COMMIT;\n\n");
  out.Append(JoinQuery(loads.tables, loads.names, plan, StyleOf(dialect)));
  WriteKeptTables(relations, loads, out);
}

constexpr std::string_view kSparkSubstitution =
    "-- Spark replaces a dollar sign and a name in braces in a statement's text\n"
    "-- with a variable's value unless this is off; no value below holds a\n"
    "-- dollar sign as it is.\n"
    "SET spark.sql.variable.substitute=false;\n";

// The kept tables of Spark SQL, made as Parquet data source tables: Spark
// 3.x makes a Hive table for a CREATE TABLE without USING, and fails where
// it has no Hive support.
void WriteSparkKeptTables(const std::vector<const PackedRelation*>& relations, const Loads& loads,
                          OutputBuffer& out) {
  out.Append("\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    out.Append("CREATE TABLE " +
               QuotedIdentifier(KeptTableName(k + 1, relations[k]->nev), SqlDialect::kSpark) +
               " USING parquet AS SELECT " + ColumnList(loads.tables[k], SqlDialect::kSpark) +
               " FROM " + QuotedIdentifier(loads.tables[k].name, SqlDialect::kSpark) + ";\n");
  }
}

void WriteSparkScript(const std::vector<const PackedRelation*>& relations,
                      const JoinChainPlan& plan, const SqlSettings& sql, OutputBuffer& out) {
  constexpr SqlDialect kSpark = SqlDialect::kSpark;
  const Loads loads = MakeLoads(relations, "natjoin_load_");
  const bool bulk = !sql.data_dir.empty();
  if (bulk) WriteDataFiles(relations, loads, sql);
  out.Append(
      "-- The relations of a relation file and their natural join, written by natjoin\n"
      "-- for Spark SQL. Each relation is a temporary view, natjoin_load_N (N its\n"
      "-- position), " +
      std::string(bulk ? "over its CSV file" : "of its rows") +
      ", which the SELECT reads; then each is kept\n"
      "-- in a new Parquet table, natjoin_N_Name, which fails where that table exists.\n");
  out.Append(kSparkSubstitution);
  for (size_t k = 0; k < relations.size(); ++k) {
    const PackedRelation& relation = *relations[k];
    const SqlTable& load = loads.tables[k];
    const std::string view = QuotedIdentifier(load.name, kSpark);
    if (bulk) {
      const std::string path = DataPath(sql, SqlDataCsvName(k + 1, relation.nev, kSpark));
      out.Append("\nCREATE TEMPORARY VIEW " + view + " (" +
                 Declarations(load, kSpark, "BIGINT", "STRING") + ")\nUSING csv\nOPTIONS (path " +
                 SparkLiteral(path) +
                 ", header 'true', sep ',', quote '\"', escape '\"', multiLine 'true', "
                 "mode 'FAILFAST', encoding 'UTF-8', nullValue '\\u0000', "
                 "ignoreLeadingWhiteSpace 'false', ignoreTrailingWhiteSpace 'false');\n");
      continue;
    }
    out.Append("\nCREATE TEMPORARY VIEW " + view + " (" + ColumnList(load, kSpark) + ") AS ");
    if (relation.rows == 0) {
      out.Append("SELECT CAST(NULL AS BIGINT)");
      for (size_t c = 0; c < relation.width(); ++c) out.Append(", CAST(NULL AS STRING)");
      out.Append(" WHERE 1 = 0;\n");
      continue;
    }
    out.Append("VALUES");
    ForEachRow(relation, [&](size_t r) {
      out.Append(r == 0 ? "\n(" : ",\n(");
      out.Append(std::to_string(r + 1));
      for (size_t c = 0; c < relation.width(); ++c) {
        out.Append(", ");
        WriteSparkLiteral(relation.Value(r, c), out);
      }
      out.Put(')');
    });
    out.Append(";\n");
  }
  out.Append("\n");
  out.Append(JoinQuery(loads.tables, loads.names, plan, StyleOf(kSpark)));
  WriteSparkKeptTables(relations, loads, out);
}

// The rows of `relation` as a Trino query: VALUES of each row's number and
// values, or a SELECT of no rows.
std::string TrinoRows(const PackedRelation& relation) {
  std::string text;
  if (relation.rows == 0) {
    text = "SELECT CAST(NULL AS BIGINT)";
    for (size_t c = 0; c < relation.width(); ++c) text += ", CAST(NULL AS VARCHAR)";
    return text + " WHERE 1 = 0";
  }
  text = "VALUES";
  ForEachRow(relation, [&](size_t r) {
    text += r == 0 ? "\n(" : ",\n(";
    text += std::to_string(r + 1);
    for (size_t c = 0; c < relation.width(); ++c) {
      text += ", ";
      text += StandardLiteral(relation.Value(r, c));
    }
    text += ')';
  });
  return text;
}

// The statements of Trino's inline script, in `*script`; or the first
// that would be longer than Trino takes. Trino has no temporary tables:
// the rows are named queries of the SELECT, and again the query of each
// kept table.
std::optional<SqlObstacle> TrinoInlineScript(const std::vector<const PackedRelation*>& relations,
                                             const JoinChainPlan& plan, std::string* script) {
  const Loads loads = MakeLoads(relations, "natjoin_load_");
  std::vector<std::string> rows;
  std::string with;
  const auto too_long = [](size_t length, const std::string& what) {
    return SqlObstacle{what + " of the trino script would take " + std::to_string(length) +
                       " bytes; Trino takes at most " + std::to_string(kTrinoStatementChars) +
                       " characters in a statement (query.max-length): use --data-dir"};
  };
  for (size_t k = 0; k < relations.size(); ++k) {
    rows.push_back(TrinoRows(*relations[k]));
    if (rows.back().size() > kTrinoStatementChars) {
      return too_long(rows.back().size(), "the rows of " + Where(k, *relations[k]));
    }
    if (k > 0) with += ",\n";
    with += QuotedIdentifier(loads.tables[k].name) + " (" +
            ColumnList(loads.tables[k], SqlDialect::kTrino) + ") AS (" + rows.back() + ")";
    if (with.size() > kTrinoStatementChars) return too_long(with.size(), "the SELECT");
  }
  SqlQueryStyle style = StyleOf(SqlDialect::kTrino);
  style.leading_with = std::move(with);
  const std::string query = JoinQuery(loads.tables, loads.names, plan, style);
  if (query.size() > kTrinoStatementChars) return too_long(query.size(), "the SELECT");
  *script =
      "-- The relations of a relation file and their natural join, written by natjoin\n"
      "-- for Trino, in a catalog and schema that take new tables (--catalog and\n"
      "-- --schema of the trino command). The SELECT names each relation's rows\n"
      "-- natjoin_load_N (N its position); then each is kept in a new table,\n"
      "-- natjoin_N_Name, which fails where that table exists. Trino takes no CREATE\n"
      "-- TABLE inside a transaction on some connectors: there is none.\n";
  *script += query + "\n";
  for (size_t k = 0; k < relations.size(); ++k) {
    std::string statement =
        "CREATE TABLE " + QuotedIdentifier(KeptTableName(k + 1, relations[k]->nev)) + " (" +
        ColumnList(loads.tables[k], SqlDialect::kTrino) + ") AS " + rows[k] + ";\n";
    if (statement.size() > kTrinoStatementChars) {
      return too_long(statement.size(), "the kept table of " + Where(k, *relations[k]));
    }
    *script += statement;
  }
  return std::nullopt;
}

// Trino's bulk script: an external Hive table in CSV over each relation's
// folder, of a name no other run takes, so that a table that is there
// already (the user's or an earlier run's) is never read, written or
// dropped; the SELECT; the kept tables; then the external tables are
// dropped, which leaves their files where they are.
void WriteTrinoBulkScript(const std::vector<const PackedRelation*>& relations,
                          const JoinChainPlan& plan, const SqlSettings& sql, OutputBuffer& out) {
  constexpr SqlDialect kTrino = SqlDialect::kTrino;
  std::random_device random;
  char run[17];
  const uint64_t token = (uint64_t{random()} << 32) | random();
  std::snprintf(run, sizeof run, "%016llx", static_cast<unsigned long long>(token));
  const Loads loads = MakeLoads(relations, "natjoin_load_" + std::string(run) + "_");
  WriteDataFiles(relations, loads, sql);
  out.Append(
      "-- The relations of a relation file and their natural join, written by natjoin\n"
      "-- for Trino's Hive connector (--catalog and --schema of the trino command).\n"
      "-- Each relation is an external CSV table over its folder at the data\n"
      "-- location, named for this run alone; the SELECT reads them; then each is\n"
      "-- kept in a new table, natjoin_N_Name, which fails where that table exists,\n"
      "-- and the external tables are dropped, which leaves their files. Hive's CSV\n"
      "-- tables hold VARCHAR columns alone, with no NOT NULL.\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    const SqlTable& load = loads.tables[k];
    const std::string folder = DataPath(sql, KeptTableName(k + 1, relations[k]->nev)) + "/";
    out.Append("\nCREATE TABLE " + QuotedIdentifier(load.name) + " (" +
               Declarations(load, kTrino, "VARCHAR", "VARCHAR") +
               ")\nWITH (format = 'CSV', external_location = " + StandardLiteral(folder) +
               ", skip_header_line_count = 1, csv_separator = ',', csv_quote = '\"', "
               "csv_escape = '\\');\n");
  }
  out.Append("\n");
  SqlQueryStyle style = StyleOf(kTrino);
  style.rows_as_text = true;
  out.Append(JoinQuery(loads.tables, loads.names, plan, style));
  out.Append("\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    std::string columns = "CAST(" + QuotedIdentifier(kSqlRowColumn) + " AS BIGINT) AS " +
                          QuotedIdentifier(kSqlRowColumn);
    for (const std::string& column : loads.tables[k].columns) {
      columns += ", " + QuotedIdentifier(column);
    }
    out.Append("CREATE TABLE " + QuotedIdentifier(KeptTableName(k + 1, relations[k]->nev)) +
               " AS SELECT " + columns + " FROM " + QuotedIdentifier(loads.tables[k].name) + ";\n");
  }
  for (size_t k = 0; k < relations.size(); ++k) {
    out.Append("DROP TABLE " + QuotedIdentifier(loads.tables[k].name) + ";\n");
  }
}

}  // namespace

std::optional<SqlObstacle> FindSqlObstacle(const std::vector<const PackedRelation*>& relations,
                                           const JoinChainPlan& plan, const SqlSettings& sql) {
  std::vector<std::vector<std::string_view>> names;
  for (size_t k = 0; k < relations.size(); ++k) {
    if (std::optional<SqlObstacle> found = FindNameObstacle(k, *relations[k])) return found;
    names.push_back(ColumnNames(*relations[k]));
  }
  if (std::optional<SqlObstacle> found = FindLimitObstacle(relations, names, plan, sql.dialect)) {
    return found;
  }
  for (size_t k = 0; k < relations.size(); ++k) {
    if (std::optional<SqlObstacle> found =
            FindValueObstacle(k, *relations[k], UsesPostgresLimits(sql.dialect))) {
      return found;
    }
  }
  if (sql.dialect == SqlDialect::kTrino) {
    if (sql.data_dir.empty()) {
      std::string script;
      return TrinoInlineScript(relations, plan, &script);
    }
    for (const PackedRelation* relation : relations) {
      if (std::optional<SqlObstacle> found = FindLineBreak(*relation)) return found;
    }
  }
  return std::nullopt;
}

void WriteSqlScript(const std::vector<const PackedRelation*>& relations, const JoinChainPlan& plan,
                    const SqlSettings& sql, OutputBuffer& out) {
  switch (sql.dialect) {
    case SqlDialect::kPortable:
    case SqlDialect::kSqlite:
    case SqlDialect::kDuckDb:
    case SqlDialect::kPostgres:
      if (sql.data_dir.empty()) {
        WritePortableScript(relations, plan, out);
      } else {
        WriteBulkScript(relations, plan, sql, out);
      }
      return;
    case SqlDialect::kSpark:
      WriteSparkScript(relations, plan, sql, out);
      return;
    case SqlDialect::kTrino:
      if (sql.data_dir.empty()) {
        std::string script;
        TrinoInlineScript(relations, plan, &script);
        out.Append(script);
      } else {
        WriteTrinoBulkScript(relations, plan, sql, out);
      }
      return;
  }
}

std::string SqlDataCsvName(size_t position, std::string_view relation_name, SqlDialect dialect) {
  const std::string kept = KeptTableName(position, relation_name);
  return dialect == SqlDialect::kTrino ? kept + "/" + kept + ".csv" : kept + ".csv";
}
