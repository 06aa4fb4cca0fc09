// The output formats on random relation files: the result block without
// the echo, the CSV read back with a CSV reader, and the SQL script, inline
// and with its data files, run on SQLite, DuckDB and PostgreSQL all give the
// result's header and rows in the same order.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/binary_run.h"
#include "tests/output_difference.h"
#include "tests/sql_engines.h"
#include "tests/xorshift.h"

namespace {

using namespace std::string_literals;

using Records = std::vector<std::vector<std::string>>;

// The header names and rows of a result block "result(...)\n" followed by
// row lines. Names hold no space and values no comma or single quote, so
// the pieces split plainly; char values lose their quotes.
Records ParseResultBlock(const std::string& block) {
  Records records(1);
  std::vector<bool> quoted;
  const size_t header_end = block.find(")\n");
  std::string declarations = block.substr(7, header_end - 7);  // after "result("
  for (size_t from = 0; from <= declarations.size();) {
    size_t to = declarations.find(", ", from);
    if (to == std::string::npos) to = declarations.size();
    const std::string declaration = declarations.substr(from, to - from);
    const size_t space = declaration.rfind(' ');
    records[0].push_back(declaration.substr(0, space));
    quoted.push_back(declaration.substr(space + 1) != "int");
    from = to + 2;
  }
  for (size_t from = header_end + 2; from < block.size();) {
    const size_t end = block.find('\n', from);
    const std::string line = block.substr(from, end - from);
    std::vector<std::string> row;
    for (size_t start = 0; start <= line.size();) {
      size_t comma = line.find(',', start);
      if (comma == std::string::npos) comma = line.size();
      std::string value = line.substr(start, comma - start);
      if (quoted[row.size()]) value = value.substr(1, value.size() - 2);
      row.push_back(std::move(value));
      start = comma + 1;
    }
    records.push_back(std::move(row));
    from = end + 1;
  }
  return records;
}

// A relation file with names repeated inside a relation and across
// relations or shared by none, names no SQL identifier could be, empty
// values and values with spaces, double quotes, a carriage return, a
// variable for Spark to replace or bytes beyond ASCII.
std::string GenerateFile(Xorshift& random) {
  static const std::vector<std::string> kColumnNames = {
      "A",   "a",    "B",      "Id",          "ID",  "x\"y", "it's", "\xc3\xa9t\xc3\xa9",
      "1st", "Zeta", "select", "natjoin_row", "a.b", "c1",   "A_2"};
  static const std::vector<std::string> kRelationNames = {"R", "r", "Item", "it em", "1x", "T\"q"};
  static const std::vector<std::string> kValues = {
      "1",  "01",   "x",         "a b",      " x ",  "",           "say \"hi\"",
      "\"", "a\\b", "tab\there", "\xc3\xa9", "a\rb", "${env:HOME}"};
  std::vector<std::string> names;
  for (size_t k = 2 + random.Below(3); k > 0; --k) names.push_back(random.Pick(kColumnNames));
  std::vector<std::string> values;
  for (size_t k = 1 + random.Below(4); k > 0; --k) values.push_back(random.Pick(kValues));

  const size_t count = 1 + random.Below(4);
  std::string text = "JOIN(";
  for (size_t i = 0; i < count; ++i) text += (i > 0 ? ",R" : "R") + std::to_string(i);
  text += ")\n\n";
  for (size_t i = 0; i < count; ++i) {
    text += random.Pick(kRelationNames) + "(";
    const size_t width = 1 + random.Below(3);
    for (size_t c = 0; c < width; ++c) {
      text += (c > 0 ? ", " : "") + random.Pick(names) + (random.OneIn(2) ? " int" : " char(5)");
    }
    text += ")\n";
    for (size_t r = random.OneIn(6) ? 0 : 1 + random.Below(4); r > 0; --r) {
      for (size_t c = 0; c < width; ++c) {
        const std::string& value = random.Pick(values);
        // A bare empty value last on the line would leave no value there.
        const bool quote = random.OneIn(2) || (c + 1 == width && value.empty());
        text += (c > 0 ? "," : "") + (quote ? "'" + value + "'" : value);
      }
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

// The seed of the random files, for the formats and the SQL engines alike.
constexpr uint64_t kFilesSeed = 20250115;
constexpr int kRandomFiles = 150;

// The dialect natjoin writes a script with data files in for `engine`.
std::string DialectOf(SqlEngine engine) {
  return engine == SqlEngine::kPostgres ? "postgres" : SqlEngineName(engine);
}

// A data folder's name that each engine's script must quote as the engine
// reads a file name: quotes of both kinds, a backslash, spaces and a byte
// beyond ASCII.
const std::string kHostileFolder = "data 'q' \"d\" \\ \xc3\xa9 ";

// The script for `engine` of dir/in.rel, with its data files in a new
// folder dir/<kHostileFolder><tag>, named by its whole path; "" where
// natjoin fails, which fails the test.
std::string BulkScript(const ScratchDir& dir, SqlEngine engine, const std::string& tag) {
  const std::string folder = dir / (kHostileFolder + tag);
  const RunResult run =
      RunNatjoin(dir.path(), {"--format=sql", "--sql-dialect=" + DialectOf(engine),
                              "--data-dir=" + folder, "in.rel", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? run.out : "";
}

TEST(Formats, RandomFilesGiveTheSameResultInEveryFormat) {
  ScratchDir dir;
  Xorshift random(kFilesSeed);
  for (int round = 0; round < kRandomFiles; ++round) {
    const std::string text = GenerateFile(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", file:\n" + text);
    dir.Write("in.rel", text);

    const RunResult full = RunNatjoin(dir.path(), {"in.rel", "-"});
    const RunResult tail = RunNatjoin(dir.path(), {"--no-echo", "in.rel", "-"});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(tail.status, 0) << tail.err;
    EXPECT_EQ(DescribeDifference(full.out, text + "\n" + tail.out), "");
    const Records expected = ParseResultBlock(tail.out);

    const RunResult csv = RunNatjoin(dir.path(), {"--format=csv", "in.rel", "out.csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(ReadCsv(ReadFile(dir / "out.csv").value_or("")), std::optional<Records>(expected));

    const RunResult sql = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
    ASSERT_EQ(sql.status, 0) << sql.err;
    EXPECT_NE(sql.out, "");
  }
}

// Each engine, run on the script of each random file, prints what natjoin's
// CSV holds, byte for byte.
class SqlScripts : public SqlEngineTest {
 protected:
  void CheckRandomFiles(bool bulk) const;
};

// Runs every random file's script on a fresh database of the engine, the
// script written inline or with its data in CSV files, and checks that each
// prints natjoin's CSV.
void SqlScripts::CheckRandomFiles(bool bulk) const {
  const SqlEngine engine = GetParam();
  ScratchDir dir;
  Xorshift random(kFilesSeed);
  std::vector<std::string> files, scripts, csvs;
  for (int round = 0; round < kRandomFiles; ++round) {
    files.push_back(GenerateFile(random));
    dir.Write("in.rel", files.back());
    const RunResult csv = RunNatjoin(dir.path(), {"--format=csv", "in.rel", "-"});
    ASSERT_EQ(csv.status, 0) << csv.err << "file:\n" << files.back();
    csvs.push_back(csv.out);
    if (bulk) {
      scripts.push_back(BulkScript(dir, engine, std::to_string(round)));
      ASSERT_NE(scripts.back(), "") << "file:\n" << files.back();
    } else {
      const RunResult sql = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
      ASSERT_EQ(sql.status, 0) << sql.err << "file:\n" << files.back();
      scripts.push_back(sql.out);
    }
  }
  std::string problem;
  const auto runs = RunEachOnAFreshDatabase(engine, scripts, &problem);
  ASSERT_TRUE(runs) << problem;
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i) + ", file:\n" + files[i] + "script:\n" + scripts[i]);
    const SqlRun& run = (*runs)[i];
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.csv, ExpectedCsv(csvs[i]));
  }
}

TEST_P(SqlScripts, RandomFilesGiveNatjoinsCsvOnTheEngine) { CheckRandomFiles(false); }

// The same with the data in CSV files that the engine's bulk reader loads.
TEST_P(SqlScripts, RandomFilesGiveNatjoinsCsvFromTheirDataFiles) { CheckRandomFiles(true); }

INSTANTIATE_TEST_SUITE_P(Engines, SqlScripts, ::testing::ValuesIn(kSqlEngines), SqlEngineTestName);

// A relation block: a header of text columns, then its rows, each value
// between quotes.
std::string Block(const std::string& name, const std::vector<std::string>& columns,
                  const Records& rows) {
  std::string text = name + "(";
  for (size_t c = 0; c < columns.size(); ++c) text += (c > 0 ? ", " : "") + columns[c] + " char(9)";
  text += ")\n";
  for (const std::vector<std::string>& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) text += (c > 0 ? ",'" : "'") + row[c] + "'";
    text += "\n";
  }
  return text + "\n";
}

// A relation file of `blocks`.
std::string File(const std::vector<std::string>& blocks) {
  std::string text = "JOIN(";
  for (size_t k = 0; k < blocks.size(); ++k) text += (k > 0 ? ",R" : "R") + std::to_string(k);
  text += ")\n\n";
  for (const std::string& block : blocks) text += block;
  return text;
}

// `count` names: `prefix` followed by 1, 2, ...
std::vector<std::string> Numbered(const std::string& prefix, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// The relation file of the report that showed the script writing into
// PostgreSQL's catalog: run by a superuser, it made a superuser login.
const std::string kAuthidFile =
    File({Block("pg_authid",
                {"rolname", "rolsuper", "rolinherit", "rolcreaterole", "rolcreatedb", "rolcanlogin",
                 "rolreplication", "rolbypassrls", "rolconnlimit", "rolpassword", "rolvaliduntil"},
                {{"natjoin_evil", "t", "t", "t", "t", "t", "t", "t", "-1",
                  "SCRAM-SHA-256$4096:c2FsdA==$c3RvcmVk:c2VydmVy", "infinity"}})});

// Files that meet the names engines keep for themselves and the limits of
// their tables, rows, names, joins and statements, and stay within them.
std::vector<std::pair<std::string, std::string>> HostileFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("the catalog's pg_authid", kAuthidFile);
  std::vector<std::string> blocks;
  for (const std::string name :
       {"pg_class", "pg_namespace", "pg_description", "pg_tables", "pg_settings", "pg_user",
        "sqlite_master", "SQLITE_TEMP_MASTER", "sqlite_sequence", "sqlite_stat1", "duckdb_tables",
        "information_schema", "natjoin_load_1", "natjoin_check", "natjoin_step_1",
        "natjoin_1_R0"}) {
    blocks.push_back(Block(name, {"K", "v_" + name}, {{"k", name}, {"j", "x"}}));
  }
  files.emplace_back("system and script table names", File(blocks));
  files.emplace_back("system column names",
                     File({Block("R",
                                 {"xmin", "xmax", "cmin", "cmax", "ctid", "tableoid", "XMIN", "oid",
                                  "rowid", "_rowid_", "natjoin_row", "natjoin_row_2", "column_1"},
                                 {Numbered("v", 13)}),
                           Block("S", {"ctid", "xmin", "K"}, {{"v5", "v1", "k"}})}));
  // PostgreSQL: a table of 1,600 columns, the row number one of them.
  files.emplace_back("1599 columns",
                     File({Block("W", Numbered("c", 1599),
                                 {Records::value_type(1599, "a"), Records::value_type(1599, "b")}),
                           Block("S", {"c7", "x"}, {{"a", "1"}, {"b", "2"}})}));
  // PostgreSQL: 1,664 entries in a SELECT, two of them ORDER BY keys.
  files.emplace_back("1662 result columns",
                     File({Block("A", Numbered("a", 1599), {Records::value_type(1599, "x")}),
                           Block("B", Numbered("b", 63),
                                 {Records::value_type(63, "y"), Records::value_type(63, "z")})}));
  // PostgreSQL: 8,160 bytes a row, 24 of header and 8 of row number, 24
  // for each value of 23 bytes, 16 for the one of 15.
  {
    std::vector<std::string> row(338, std::string(23, 'x'));
    row.push_back(std::string(15, 'y'));
    files.emplace_back("a row of 8160 bytes", File({Block("R", Numbered("c", 339), {row})}));
  }
  // PostgreSQL: a result name cut to 63 bytes, a character not split.
  files.emplace_back(
      "long result names",
      File({Block("R", {std::string(64, 'n'), std::string(62, 'e') + "\xc3\xa9", "K"},
                  {{"1", "2", "k"}}),
            Block("S", {"K", std::string(300, 'L')}, {{"k", "3"}})}));
  // SQLite: 64 tables in a join.
  {
    std::vector<std::string> chain, star, repeated;
    for (int k = 0; k < 130; ++k) {
      const std::string a = "K" + std::to_string(k), b = "K" + std::to_string(k + 1);
      chain.push_back(Block("C" + std::to_string(k), {a, b}, {{"p", "q"}, {"q", "p"}}));
      star.push_back(k == 0 ? Block("F", {"K", "X"}, {{"a", "1"}, {"b", "2"}})
                            : Block("D" + std::to_string(k), {"K", "V" + std::to_string(k)},
                                    {{"a", "1"}, {"c", "3"}, {"b", "2"}}));
    }
    // Products first, so that the step with T compares the two A columns
    // of the first relation through the steps before it.
    repeated.push_back(
        Block("R", {"A", "A", "Z"}, {{"1", "1", "p"}, {"1", "2", "q"}, {"2", "2", "r"}}));
    for (int k = 1; k < 139; ++k)
      repeated.push_back(Block("P" + std::to_string(k), {"B" + std::to_string(k)}, {{"x"}}));
    repeated.push_back(Block("T", {"A", "A"}, {{"1", "1"}, {"2", "2"}, {"2", "3"}}));
    files.emplace_back("65 relations in a chain",
                       File(std::vector<std::string>(chain.begin(), chain.begin() + 65)));
    files.emplace_back("130 relations, a star", File(star));
    files.emplace_back("140 relations, repeated names", File(repeated));
  }
  // SQLite: an expression at most 1000 deep.
  files.emplace_back("999 shared names",
                     File({Block("R", Numbered("c", 999),
                                 {Records::value_type(999, "a"), Records::value_type(999, "b")}),
                           Block("S", Numbered("c", 999), {Records::value_type(999, "b")})}));
  // PostgreSQL: a JOIN needs its ON.
  files.emplace_back("products",
                     File({Block("A", {"X"}, {{"1"}, {"2"}}), Block("B", {"Y"}, {{"3"}}),
                           Block("C", {"Z"}, {{"4"}, {"5"}})}));
  // A backslash that would escape the closing quote.
  files.emplace_back("backslashes",
                     File({Block("R", {"A", "B"},
                                 {{"\\", "a\\"}, {"\\\\", "a\\b\\"}, {"C:\\dir\\", "\\x41\\n"}})}));
  // Rows that fill a statement before 500 of them.
  files.emplace_back("long rows",
                     File({Block("R", {"A", "B"}, Records(5, {std::string(300000, 'v'), "w"}))}));
  // DuckDB: a line longer than read_csv takes by default (2,097,152 bytes).
  files.emplace_back("a line of 2.5 MB",
                     File({Block("R", {"A", "B"}, {{std::string(2500000, 'v'), "w"}, {"x", "y"}}),
                           Block("S", {"B"}, {{"w"}})}));
  return files;
}

// natjoin's CSV as PostgreSQL prints it: each name of the header row cut
// to 63 bytes, as PostgreSQL cuts names, without splitting a character.
std::string PostgresCsv(const std::string& csv) {
  CsvRecords records = ReadCsv(csv).value_or(CsvRecords{});
  if (records.empty()) return csv;
  for (std::string& name : records[0]) {
    if (name.size() <= 63) continue;
    size_t end = 63;
    while ((static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return WriteCsv(records);
}

// Each hostile file, as the inline script and as the script with data
// files, runs whole and prints natjoin's CSV.
TEST_P(SqlScripts, FilesAtTheEnginesLimitsRunWhole) {
  ScratchDir dir;
  std::vector<std::string> shapes, scripts, csvs;
  const auto files = HostileFiles();
  for (const auto& [shape, text] : files) {
    dir.Write("in.rel", text);
    const RunResult csv = RunNatjoin(dir.path(), {"--format=csv", "in.rel", "-"});
    const RunResult sql = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
    ASSERT_EQ(csv.status, 0) << shape << ": " << csv.err;
    ASSERT_EQ(sql.status, 0) << shape << ": " << sql.err;
    // The same bytes whatever the threads.
    EXPECT_EQ(RunNatjoin(dir.path(), {"--format=sql", "--threads=3", "in.rel", "-"}).out, sql.out);
    for (const bool bulk : {false, true}) {
      shapes.push_back(shape + (bulk ? ", data files" : ", inline"));
      csvs.push_back(GetParam() == SqlEngine::kPostgres ? PostgresCsv(csv.out) : csv.out);
      scripts.push_back(bulk ? BulkScript(dir, GetParam(), std::to_string(shapes.size()))
                             : sql.out);
    }
  }
  std::string problem;
  const auto runs = RunEachOnAFreshDatabase(GetParam(), scripts, &problem);
  ASSERT_TRUE(runs) << problem;
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(shapes[i]);
    const SqlRun& run = (*runs)[i];
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 3000);
    EXPECT_EQ(run.csv, ExpectedCsv(csvs[i]));
  }
}

TEST(Formats, SqlRefusesWhatItCannotCarryBeforeWritingAnything) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int)\nb\0c\n"s,
       "natjoin: in.rel:7:2: a value holds a NUL byte, which the sql format cannot carry\n"},
      {"JOIN(A,B)\n\nA(X int, Y int)\n1,\xff\n\nB(Y int)\n2\n",
       "natjoin: in.rel:4:3: a value holds bytes that are not UTF-8, which the sql format cannot "
       "carry\n"},
      {"JOIN(A,B)\n\nA(X\xc3 int)\n1\n\nB(Y int)\n2\n",
       "natjoin: in.rel: the name of column 1 of relation 1 (A) holds bytes that are not UTF-8, "
       "which the sql format cannot carry\n"},
      {"JOIN(A,B)\n\nA(X int)\n1\n\nB( int)\n2\n",
       "natjoin: in.rel: column 1 of relation 2 (B) has an empty name, which the sql format cannot "
       "carry\n"},
      // Overlong forms, a surrogate and a byte past U+10FFFF: PostgreSQL
      // refuses each.
      {"JOIN(A)\n\nA(X char(2))\nok\na\xc0\xaf\n",
       "natjoin: in.rel:5:2: a value holds bytes that are not UTF-8, which the sql format cannot "
       "carry\n"},
      {"JOIN(A)\n\nA(X char(2))\n\xe0\x80\x80\n",
       "natjoin: in.rel:4:1: a value holds bytes that are not UTF-8, which the sql format cannot "
       "carry\n"},
      {"JOIN(A)\n\nA(X char(2))\n\xed\xa0\x80\n",
       "natjoin: in.rel:4:1: a value holds bytes that are not UTF-8, which the sql format cannot "
       "carry\n"},
      {"JOIN(A)\n\nA(X char(2))\nab\xf5\x80\x80\x80\n",
       "natjoin: in.rel:4:3: a value holds bytes that are not UTF-8, which the sql format cannot "
       "carry\n"},
      // PostgreSQL's limits, each one past what FilesAtTheEnginesLimitsRunWhole
      // runs.
      {File({Block("W", Numbered("c", 1600), {})}),
       "natjoin: in.rel: relation 1 (W) has 1600 columns; a PostgreSQL table holds at most 1600, "
       "and the sql format adds a row number to them\n"},
      {File({Block("A", Numbered("a", 1599), {}), Block("B", Numbered("b", 64), {})}),
       "natjoin: in.rel: a SELECT of the script would list 1665 columns and ORDER BY keys; "
       "PostgreSQL takes at most 1664\n"},
      {"JOIN(R)\n\nR(" +
           [] {
             std::string columns;
             for (int c = 1; c <= 339; ++c)
               columns += (c > 1 ? ", c" : "c") + std::to_string(c) + " char(9)";
             return columns;
           }() +
           ")\n" +
           [] {
             std::string row;
             for (int c = 1; c <= 338; ++c) row += std::string(23, 'x') + ",";
             return row + std::string(16, 'y') + "\n";
           }(),
       "natjoin: in.rel:4:1: a row of relation 1 (R) may take 8161 bytes in a PostgreSQL table, "
       "which holds rows of at most 8160\n"},
      {File({Block("R", {std::string(63, 'n') + "a", std::string(63, 'n') + "b"}, {})}),
       "natjoin: in.rel: two result column names agree in the 63 bytes PostgreSQL keeps of a name "
       "at most: \"" +
           std::string(63, 'n') + "\"\n"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    dir.Write("in.rel", c.text);
    for (const std::string output : {"out.sql", "-"}) {
      const RunResult run = RunNatjoin(dir.path(), {"--format=sql", "in.rel", output});
      EXPECT_EQ(run.status, 1) << c.message;
      EXPECT_EQ(run.err, c.message);
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(dir / "out.sql")) << c.message;
    }
    // The other formats carry such bytes as they are.
    EXPECT_EQ(RunNatjoin(dir.path(), {"--format=csv", "in.rel", "-"}).status, 0) << c.message;
  }
}

// The content of `before` with `added` beside it.
std::map<std::string, std::string> With(std::map<std::string, std::string> before,
                                        const std::map<std::string, std::string>& added) {
  before.insert(added.begin(), added.end());
  return before;
}

// A script run by a shell that goes on after an error, into a database that
// holds tables of the user's own, some named as the script's, and then
// again: it leaves them as they were, and a run that cannot make its tables
// reads and keeps nothing. The same for the inline script and the one with
// data files, each in a database of its own.
TEST_P(SqlScripts, TouchesNoTableButItsOwn) {
  ScratchDir dir;
  int scripts = 0;
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "with data files" : "inline");
    const std::unique_ptr<SqlDatabase> owned = bulk ? NewDatabase() : nullptr;
    SqlDatabase* db = bulk ? owned.get() : db_.get();
    ASSERT_TRUE(db);
    // The script of `file` in the form under test.
    const auto script_of = [&](const std::string& file) {
      dir.Write("in.rel", file);
      if (bulk) return BulkScript(dir, GetParam(), "own" + std::to_string(++scripts));
      const RunResult run = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
      EXPECT_EQ(run.status, 0) << run.err;
      return run.out;
    };
    ASSERT_EQ(db->Run("CREATE TABLE \"S\" (\"K\" VARCHAR, \"A\" VARCHAR);\n"
                      "INSERT INTO \"S\" VALUES ('mine', 'mine');\n"
                      "CREATE TABLE \"natjoin_load_1\" (\"natjoin_row\" BIGINT, \"K\" VARCHAR, "
                      "\"A\" VARCHAR);\n"
                      "INSERT INTO \"natjoin_load_1\" VALUES (7, 'mine', 'mine');\n"
                      "CREATE TABLE \"natjoin_check\" (\"ok\" VARCHAR);\n"
                      "INSERT INTO \"natjoin_check\" VALUES ('mine');\n"
                      "CREATE TABLE \"natjoin_rows\" (\"relation\" BIGINT, \"rows\" BIGINT, "
                      "\"expected\" BIGINT);\n"
                      "INSERT INTO \"natjoin_rows\" VALUES (1, 5, 5);\n")
                  .status,
              0);
    const std::map<std::string, std::string> users = db->Tables();
    ASSERT_EQ(users.size(), 4u);

    const std::string first_file = File({Block("S", {"K", "A"}, {{"k1", "a1"}, {"k2", "a2"}}),
                                         Block("T", {"K", "B"}, {{"k1", "b1"}})});
    const std::string script = script_of(first_file);
    const RunResult csv = RunNatjoin(dir.path(), {"--format=csv", "in.rel", "-"});
    const SqlRun first = db->Run(script, SqlErrors::kContinue);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.csv, ExpectedCsv(csv.out));
    const std::map<std::string, std::string> kept =
        With(users, {{"natjoin_1_S", "natjoin_row,K,A\n1,k1,a1\n2,k2,a2\n"},
                     {"natjoin_2_T", "natjoin_row,K,B\n1,k1,b1\n"}});
    EXPECT_EQ(db->Tables(), kept);

    // The same script again finds its tables there and adds nothing to them.
    const SqlRun again = db->Run(script, SqlErrors::kContinue);
    EXPECT_NE(again.status, 0);
    EXPECT_EQ(db->Tables(), kept);

    // Another file whose second table is there already: what it prints
    // comes from its own rows (none join), not from the table there, which
    // stays as it was. PostgreSQL rolls back the tables the script keeps;
    // the shells of SQLite and DuckDB go on past the failed CREATE TABLE,
    // and the COMMIT keeps the one that could be made, with the relation's
    // rows.
    const std::string other = script_of(
        File({Block("U", {"K", "C"}, {{"k1", "c1"}}), Block("T", {"K", "B"}, {{"k9", "b9"}})}));
    const SqlRun clash = db->Run(other, SqlErrors::kContinue);
    EXPECT_NE(clash.status, 0);
    EXPECT_EQ(clash.csv.find("b1"), std::string::npos) << clash.csv;
    std::map<std::string, std::string> after = db->Tables();
    const auto made = after.find("natjoin_1_U");
    if (made != after.end()) {
      EXPECT_NE(GetParam(), SqlEngine::kPostgres);
      EXPECT_EQ(made->second, "natjoin_row,K,C\n1,k1,c1\n");
      after.erase(made);
    }
    EXPECT_EQ(after, kept);

    // Stopped at its first error, the same script keeps nothing on any
    // engine.
    const auto fresh = NewDatabase();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->Run("CREATE TABLE \"natjoin_2_T\" (\"x\" VARCHAR);\n").status, 0);
    const std::map<std::string, std::string> alone = fresh->Tables();
    EXPECT_NE(fresh->Run(other, SqlErrors::kStop).status, 0);
    EXPECT_EQ(fresh->Tables(), alone);
  }
}

// A data file that is not the one natjoin wrote, a row short or a row
// more, fails the script at its load, before the SELECT, on every engine.
TEST_P(SqlScripts, DataFilesThatLostOrGainedRowsFailTheLoad) {
  ScratchDir dir;
  dir.Write("in.rel", File({Block("S", {"K", "A"}, {{"k1", "a1"}, {"k2", "a2"}}),
                            Block("T", {"K", "B"}, {{"k1", "b1"}})}));
  const struct {
    std::string change;
    std::string file;  // the first data file after the change
  } cases[] = {
      {"a row less", "natjoin_row,K,A\n1,k1,a1\n"},
      {"a row more", "natjoin_row,K,A\n1,k1,a1\n2,k2,a2\n3,k1,a3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string script = BulkScript(dir, GetParam(), c.change);
    const std::filesystem::path data =
        std::filesystem::path(dir / (kHostileFolder + c.change)) / "natjoin_1_S.csv";
    ASSERT_EQ(ReadFile(data), std::optional<std::string>("natjoin_row,K,A\n1,k1,a1\n2,k2,a2\n"));
    WriteFile(data, c.file);
    const auto db = NewDatabase();
    ASSERT_TRUE(db);
    const SqlRun run = db->Run(script);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.csv, "");
    EXPECT_EQ(db->Tables(), (std::map<std::string, std::string>{})) << run.err;
  }
}

// The report's file, and relations named as system tables, run by
// PostgreSQL's superuser: the catalog gains no role and no row.
TEST_P(SqlScripts, LeavesTheSystemTablesAsTheyWere) {
  const std::string kCounts =
      GetParam() != SqlEngine::kPostgres
          ? ""
          : "SELECT (SELECT count(*) FROM pg_catalog.pg_authid) AS roles,\n"
            // Less the schemas of temporary tables, which PostgreSQL makes
            // for a session's first.
            "  (SELECT count(*) FROM pg_catalog.pg_namespace\n"
            "   WHERE nspname NOT LIKE 'pg\\_%temp\\_%') AS schemas,\n"
            "  (SELECT count(*) FROM pg_catalog.pg_description) AS descriptions;\n";
  const std::string counts = kCounts.empty() ? "" : db_->Run(kCounts).csv;
  ScratchDir dir;
  const auto files = HostileFiles();
  size_t tables = 0;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].first);
    dir.Write("in.rel", files[i].second);
    const RunResult script = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
    ASSERT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(db_->Run(script.out, SqlErrors::kContinue).status, 0);
    // Each relation's table, and nothing else.
    for (const auto& [name, content] : db_->Tables()) EXPECT_EQ(name.rfind("natjoin_", 0), 0u);
    EXPECT_GT(db_->Tables().size(), tables);
    tables = db_->Tables().size();
    // The script with data files, into a database of its own.
    const auto bulk = NewDatabase();
    ASSERT_TRUE(bulk);
    EXPECT_EQ(
        bulk->Run(BulkScript(dir, GetParam(), std::to_string(i)), SqlErrors::kContinue).status, 0);
    for (const auto& [name, content] : bulk->Tables()) EXPECT_EQ(name.rfind("natjoin_", 0), 0u);
    if (!kCounts.empty()) {
      EXPECT_EQ(bulk->Run(kCounts).csv, counts);
    }
  }
  if (GetParam() != SqlEngine::kPostgres) return;
  EXPECT_EQ(db_->Run("SELECT count(*) AS n FROM pg_catalog.pg_authid WHERE rolname = "
                     "'natjoin_evil';\n")
                .csv,
            "n\n0\n");
  const SqlRun now = db_->Run(kCounts);
  const CsvRecords before = ReadCsv(counts).value_or(CsvRecords{});
  const CsvRecords after = ReadCsv(now.csv).value_or(CsvRecords{});
  ASSERT_EQ(after.size(), 2u) << now.err;
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(after[1][0], before[1][0]);
  EXPECT_EQ(after[1][1], before[1][1]);
  EXPECT_EQ(after[1][2], before[1][2]);
}

// Where PostgreSQL reads a backslash in a string as an escape, a value
// ending in one cannot end its string early and make the next value SQL:
// the script stops at its start and loads nothing.
TEST_P(SqlScripts, BackslashEscapesInPostgresRunNoTextOfTheFile) {
  if (GetParam() != SqlEngine::kPostgres) GTEST_SKIP() << "a setting of PostgreSQL alone";
  ScratchDir dir;
  dir.Write("in.rel",
            File({Block("R", {"A"},
                        {{"x\\"}, {");ROLLBACK;CREATE TABLE natjoin_injected (a INT);--"}})}));
  const RunResult script = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
  ASSERT_EQ(script.status, 0) << script.err;
  const SqlRun run =
      db_->Run("SET standard_conforming_strings = off;\n" + script.out, SqlErrors::kContinue);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(db_->Tables(), (std::map<std::string, std::string>{})) << run.err;
}

// The files of `folder`, each with its content; nothing when it is missing,
// "(file)" and its content when it is a file.
std::optional<std::map<std::string, std::string>> FolderContent(
    const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder)) return std::nullopt;
  std::map<std::string, std::string> files;
  if (!std::filesystem::is_directory(folder)) {
    files["(file)"] = ReadFile(folder).value_or("");
    return files;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    files[name] = entry.is_directory() ? "(folder)" : ReadFile(entry.path()).value_or("");
  }
  return files;
}

using Content = std::optional<std::map<std::string, std::string>>;

// The data folder is natjoin's own: made where it is missing, taken where it
// is empty, refused where it holds anything, and left as it was by a run
// that fails, a write that fails part-way included.
TEST(Formats, TheDataFolderHoldsTheFilesOfOneRunOrNone) {
  const std::string kRelations = File(
      {Block("R", {"K", "A"}, {{"k1", ""}, {"k2", "a \"b\""}}), Block("S x", {"K"}, {{"k1"}})});
  const Content kWritten = std::map<std::string, std::string>{
      {"natjoin_1_R.csv", "natjoin_row,K,A\n1,k1,\"\"\n2,k2,\"a \"\"b\"\"\"\n"},
      {"natjoin_2.csv", "natjoin_row,K\n1,k1\n"}};
  const std::string kHoldsFiles =
      "natjoin: the data folder data holds files already; name a new or empty folder, so that no "
      "file is overwritten\n";
  const struct {
    std::string shape;
    std::function<void(const ScratchDir&)> before;
    std::string input;
    rlim_t file_size;   // 0 for no limit
    std::string error;  // empty for a run that succeeds
    Content after;      // the folder after the run
  } cases[] = {
      {"missing", [](const ScratchDir&) {}, kRelations, 0, "", kWritten},
      {"empty", [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "data"); },
       kRelations, 0, "", kWritten},
      {"holding a file of the user's",
       [](const ScratchDir& dir) {
         std::filesystem::create_directory(dir / "data");
         dir.Write("data/natjoin_1_R.csv", "mine");
       },
       kRelations, 0, kHoldsFiles, std::map<std::string, std::string>{{"natjoin_1_R.csv", "mine"}}},
      {"holding an empty folder",
       [](const ScratchDir& dir) { std::filesystem::create_directories(dir / "data/sub"); },
       kRelations, 0, kHoldsFiles, std::map<std::string, std::string>{{"sub", "(folder)"}}},
      {"a file", [](const ScratchDir& dir) { dir.Write("data", "mine"); }, kRelations, 0,
       "natjoin: the data folder data is not a folder\n",
       std::map<std::string, std::string>{{"(file)", "mine"}}},
      {"missing, for a file the format cannot carry", [](const ScratchDir&) {},
       "JOIN(A)\n\nA(X char(2))\na\xff\n", 0,
       "natjoin: in.rel:4:2: a value holds bytes that are not UTF-8, which the sql format cannot "
       "carry\n",
       std::nullopt},
      // The first file fits the limit, the second does not: the first is
      // taken back.
      {"missing, with a write that fails", [](const ScratchDir&) {},
       File({Block("R", {"K"}, {{"k"}}), Block("S", {"K", "V"}, {{"k", std::string(9000, 'v')}})}),
       8192, "natjoin: cannot write data/natjoin_2_S.csv: File too large\n", std::nullopt},
      {"empty, with a write that fails",
       [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "data"); },
       File({Block("R", {"K"}, {{"k"}}), Block("S", {"K", "V"}, {{"k", std::string(9000, 'v')}})}),
       8192, "natjoin: cannot write data/natjoin_2_S.csv: File too large\n",
       std::map<std::string, std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    ScratchDir dir;
    dir.Write("in.rel", c.input);
    c.before(dir);
    RunOptions options;
    options.file_size = c.file_size;
    const RunResult run = RunNatjoin(
        dir.path(),
        {"--format=sql", "--sql-dialect=sqlite", "--data-dir=data", "in.rel", "out.sql"}, options);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(FolderContent(dir / "data"), c.after);
    EXPECT_EQ(std::filesystem::exists(dir / "out.sql"), c.error.empty());
    if (!c.error.empty()) continue;
    // The script names the files by the folder as given.
    const std::string script = ReadFile(dir / "out.sql").value_or("");
    EXPECT_NE(script.find(".import --csv --skip 1 --schema temp 'data/natjoin_1_R.csv' "
                          "natjoin_load_1\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("'data/natjoin_2.csv'"), std::string::npos) << script;
  }
}

// `script` with its comments, string literals and quoted identifiers
// blanked (each literal becomes '', each identifier "" or ``), as Spark SQL
// (backslash escapes in strings, backticks around names) or Trino
// (doubled quotes in both) reads them: what is left is the SQL itself.
std::string CodeOf(const std::string& script, bool spark) {
  std::string code;
  for (size_t i = 0; i < script.size();) {
    const char c = script[i];
    if (c == '-' && script.compare(i, 2, "--") == 0) {
      i = script.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    const char close = c == '\'' ? '\'' : c == '"' && !spark ? '"' : c == '`' && spark ? '`' : 0;
    if (close == 0) {
      code += c;
      ++i;
      continue;
    }
    for (++i; i < script.size(); ++i) {
      if (spark && close == '\'' && script[i] == '\\') {
        ++i;
      } else if (script[i] == close) {
        if (i + 1 < script.size() && script[i + 1] == close && !(spark && close == '\'')) {
          ++i;
        } else {
          break;
        }
      }
    }
    ++i;
    code += std::string(2, close);
  }
  return code;
}

// The statements of a script: its text split after each ";" that ends a
// line (values hold no line feed, so no literal ends so).
std::vector<std::string> Statements(const std::string& script) {
  std::vector<std::string> statements;
  for (size_t from = 0; from < script.size();) {
    size_t end = script.find(";\n", from);
    end = end == std::string::npos ? script.size() : end + 2;
    statements.push_back(script.substr(from, end - from));
    from = end;
  }
  return statements;
}

// What of the rules from Spark's and Trino's documentation that their
// grammars do not check `script` breaks; empty when it keeps them all.
std::string DialectRulesBroken(const std::string& script, bool spark) {
  std::string broken;
  const auto rule = [&broken](bool kept, const std::string& what) {
    if (!kept) broken += what + "\n";
  };
  bool first = true;
  for (const std::string& statement : Statements(script)) {
    const std::string code = CodeOf(statement, spark);
    std::string words;  // the code's words in upper case, one space apart
    for (char c : code) {
      const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      if (word) words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!word && !words.empty() && words.back() != ' ') words += ' ';
    }
    words = " " + words;
    if (words.find_first_not_of(' ') == std::string::npos) continue;
    for (const char* transaction : {" BEGIN ", " COMMIT ", " START TRANSACTION ", " ROLLBACK "}) {
      rule(words.find(transaction) == std::string::npos,
           std::string("no transaction statement:") + transaction);
    }
    if (spark) {
      // Spark 3.x makes a Hive table of a CREATE TABLE without USING.
      rule(words.rfind(" CREATE TABLE ", 0) != 0 || words.find(" USING ") != std::string::npos,
           "CREATE TABLE with USING: " + statement.substr(0, 80));
      // VARCHAR needs a length in Spark, and STRING is its text type.
      rule(words.find(" VARCHAR ") == std::string::npos, "no VARCHAR: " + statement.substr(0, 80));
      rule(code.find('"') == std::string::npos,
           "no double-quoted name: " + statement.substr(0, 80));
      // Spark's LIMIT takes an INT.
      for (size_t at = words.find(" LIMIT "); at != std::string::npos;
           at = words.find(" LIMIT ", at + 1)) {
        rule(std::strtoull(words.c_str() + at + 7, nullptr, 10) <= 2147483647ull,
             "LIMIT within an INT");
      }
      if (first) {
        rule(code.substr(code.find_first_not_of(" \n")) ==
                 "SET spark.sql.variable.substitute=false;\n",
             "variable substitution off first");
      }
    } else {
      // Hive's tables take no NOT NULL; a CSV table holds VARCHAR columns.
      rule(words.find(" NOT NULL ") == std::string::npos,
           "no NOT NULL: " + statement.substr(0, 80));
      if (statement.find("format = 'CSV'") != std::string::npos) {
        const std::string columns = code.substr(code.find('('), code.find(')') - code.find('('));
        size_t types = 0, varchars = 0;
        for (size_t at = columns.find("\"\" "); at != std::string::npos;
             at = columns.find("\"\" ", at + 1)) {
          ++types;
          varchars += columns.compare(at + 3, 7, "VARCHAR") == 0;
        }
        rule(types > 0 && types == varchars, "VARCHAR columns alone: " + statement.substr(0, 80));
      }
      rule(code.find('`') == std::string::npos, "no backticks: " + statement.substr(0, 80));
      rule(statement.size() <= 1000000, "a statement within query.max-length");
    }
    first = false;
  }
  if (spark) rule(script.find("${") == std::string::npos, "no ${ anywhere in the text");
  return broken;
}

TEST(Formats, DialectRulesCatchWhatTheEnginesRefuse) {
  const struct {
    bool spark;
    std::string script;
    std::string broken;
  } cases[] = {
      {true, "-- BEGIN a transaction? No.\nSET spark.sql.variable.substitute=false;\nSELECT 1;\n",
       ""},
      {true, "SET spark.sql.variable.substitute=false;\nBEGIN TRANSACTION;\n",
       "no transaction statement: BEGIN \n"},
      {true, "SET spark.sql.variable.substitute=false;\nCREATE TABLE `t` AS SELECT 1;\n",
       "CREATE TABLE with USING: CREATE TABLE `t` AS SELECT 1;\n\n"},
      {true, "SET spark.sql.variable.substitute=false;\nSELECT CAST('VARCHAR' AS VARCHAR);\n",
       "no VARCHAR: SELECT CAST('VARCHAR' AS VARCHAR);\n\n"},
      {true, "SET spark.sql.variable.substitute=false;\nSELECT '\\'' AS `a\"b`, \"c\";\n",
       "no double-quoted name: SELECT '\\'' AS `a\"b`, \"c\";\n\n"},
      {true, "SET spark.sql.variable.substitute=false;\nSELECT 1 LIMIT 9223372036854775807;\n",
       "LIMIT within an INT\n"},
      {true, "SELECT 1;\n", "variable substitution off first\n"},
      {true, "SET spark.sql.variable.substitute=false;\nSELECT '${env:HOME}';\n",
       "no ${ anywhere in the text\n"},
      {false, "CREATE TABLE \"t\" (\"NOT NULL\" VARCHAR) WITH (format = 'CSV');\n", ""},
      {false, "CREATE TABLE \"t\" (\"a\" VARCHAR, \"b\" BIGINT) WITH (format = 'CSV');\n",
       "VARCHAR columns alone: CREATE TABLE \"t\" (\"a\" VARCHAR, \"b\" BIGINT) WITH (format = "
       "'CSV');\n\n"},
      {false, "CREATE TABLE \"t\" (\"a\" VARCHAR NOT NULL);\n",
       "no NOT NULL: CREATE TABLE \"t\" (\"a\" VARCHAR NOT NULL);\n\n"},
      {false, "START TRANSACTION;\n", "no transaction statement: START TRANSACTION \n"},
      {false, "SELECT `a`;\n", "no backticks: SELECT `a`;\n\n"},
      {false, "SELECT '" + std::string(1000000, 'x') + "';\n",
       "a statement within query.max-length\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DialectRulesBroken(c.script, c.spark), c.broken) << c.script.substr(0, 200);
  }
}

// Every Spark SQL and Trino script, inline and with data files, of every
// random and hostile file parses in the engine's grammar and keeps the
// rules of its documentation that the grammar does not check. A file that
// a dialect cannot carry is refused for the one reason it has.
TEST(Formats, SparkAndTrinoScriptsParseAndKeepTheirEnginesRules) {
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  Xorshift random(kFilesSeed);
  for (int round = 0; round < kRandomFiles; ++round) {
    files.emplace_back("random " + std::to_string(round), GenerateFile(random));
  }
  for (const auto& file : HostileFiles()) files.push_back(file);
  const std::string kCarriageReturn =
      "a value holds a carriage return, which Trino's CSV tables read as the end of a row";
  const std::string kTooLong = "Trino takes at most 1000000 characters in a statement";
  std::map<std::string, std::vector<std::string>> scripts;  // dialect -> paths
  for (const std::string dialect : {"spark", "trino"}) {
    SCOPED_TRACE(dialect);
    std::vector<std::string>& paths = scripts[dialect];
    size_t refused = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      dir.Write("in.rel", files[i].second);
      for (const bool bulk : {false, true}) {
        const std::string tag = dialect + "-" + std::to_string(i) + (bulk ? "-bulk" : "");
        std::vector<std::string> args = {"--format=sql", "--sql-dialect=" + dialect, "in.rel",
                                         tag + ".sql"};
        if (bulk) {
          args.push_back("--data-dir=" + kHostileFolder + tag);
          args.push_back("--data-location=s3://bucket/it's/" + tag);
        }
        const RunResult run = RunNatjoin(dir.path(), args);
        if (run.status != 0) {
          ++refused;
          const std::string& reason = dialect == "trino" && bulk ? kCarriageReturn : kTooLong;
          EXPECT_NE(run.err.find(reason), std::string::npos) << files[i].first << ": " << run.err;
          EXPECT_EQ(dialect, "trino") << files[i].first << ": " << run.err;
          continue;
        }
        paths.push_back(dir / (tag + ".sql"));
        const std::string script = ReadFile(paths.back()).value_or("");
        EXPECT_EQ(DialectRulesBroken(script, dialect == "spark"), "") << files[i].first;
      }
    }
    // Trino cannot carry the carriage returns of some random files in its
    // data files, nor the long rows inline.
    EXPECT_EQ(refused > 0, dialect == "trino");
  }
  if (const auto missing = SqlGrammarMissing()) {
    if (SqlEnginesRequired()) FAIL() << *missing << " (NATJOIN_REQUIRE_ENGINES is set)";
    GTEST_SKIP() << *missing;
  }
  for (const auto& [dialect, paths] : scripts) {
    SCOPED_TRACE(dialect);
    std::string problem;
    const auto errors = SqlGrammarErrors(dialect, paths, &problem);
    ASSERT_TRUE(errors) << problem;
    EXPECT_TRUE(errors->empty()) << errors->substr(0, 3000);
  }
}

// Each reader is given the data files' names in its own quoting, and a
// name it would read as something else (a command, a pattern) or that a
// script cannot hold is refused before anything is made.
TEST(Formats, DataFileNamesAreQuotedAsEachReaderReadsThem) {
  const struct {
    std::vector<std::string> args;
    std::string written;  // in the script, or the error
  } cases[] = {
      {{"--sql-dialect=sqlite", "--data-dir=|touch x"},
       ".import --csv --skip 1 --schema temp './|touch x/natjoin_1_R.csv' natjoin_load_1\n"},
      {{"--sql-dialect=sqlite", "--data-dir=it's"},
       ".import --csv --skip 1 --schema temp \"it's/natjoin_1_R.csv\" natjoin_load_1\n"},
      {{"--sql-dialect=sqlite", "--data-dir=a\"b\\'c"},
       ".import --csv --skip 1 --schema temp \"a\\\"b\\\\'c/natjoin_1_R.csv\" natjoin_load_1\n"},
      {{"--sql-dialect=duckdb", "--data-dir=it's/"}, "read_csv('it''s/natjoin_1_R.csv', "},
      {{"--sql-dialect=postgres", "--data-dir=it's \\x"},
       " FROM 'it''s \\x/natjoin_1_R.csv' WITH (FORMAT csv, HEADER true, ENCODING 'UTF8')\n"},
      {{"--sql-dialect=spark", "--data-dir=d", "--data-location=s3://b/it's $x"},
       "OPTIONS (path 's3://b/it\\'s \\u0024x/natjoin_1_R.csv', "},
      {{"--sql-dialect=spark", "--data-dir=d"}, "OPTIONS (path 'd/natjoin_1_R.csv', "},
      {{"--sql-dialect=trino", "--data-dir=d", "--data-location=s3://b/it's"},
       "external_location = 's3://b/it''s/natjoin_1_R/', "},
      {{"--sql-dialect=duckdb", "--data-dir=d[1]"},
       "natjoin: --data-dir holds *, ? or [, which DuckDB's read_csv takes as a pattern of file "
       "names\n"},
      {{"--sql-dialect=spark", "--data-dir=d", "--data-location=s3://b/{a,b}"},
       "natjoin: --data-location holds one of *?[]{} or a backslash, which Spark takes as a "
       "pattern of file names\n"},
      {{"--sql-dialect=postgres", "--data-dir=d\nx"},
       "natjoin: --data-dir holds a control character or bytes that are not UTF-8, which a script "
       "cannot name\n"},
      {{"--sql-dialect=trino", "--data-dir=d", "--data-location=s3://b/\xff"},
       "natjoin: --data-location holds a control character or bytes that are not UTF-8, which a "
       "script cannot name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    dir.Write("in.rel", File({Block("R", {"K"}, {{"k"}})}));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format=sql", "in.rel", "out.sql"});
    const RunResult run = RunNatjoin(dir.path(), args);
    const bool refused = c.written.rfind("natjoin: ", 0) == 0;
    if (refused) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.written);
      EXPECT_EQ(FolderContent(dir.path()), Content(std::map<std::string, std::string>{
                                               {"in.rel", ReadFile(dir / "in.rel").value()}}));
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string script = ReadFile(dir / "out.sql").value_or("");
    EXPECT_NE(script.find(c.written), std::string::npos) << script;
  }
}

// What one engine cannot take is refused for its dialect alone, with one
// line, before anything is written.
TEST(Formats, EachDialectRefusesWhatItsEngineCannotTake) {
  const std::string kLongValue = std::string(1000000, 'v');
  const struct {
    std::vector<std::string> args;
    std::string file;
    std::string error;
    bool portable = true;  // whether the portable script carries the file
  } cases[] = {
      {{"--sql-dialect=spark"},
       File({Block("R", {"a${b}"}, {{"1"}})}),
       "natjoin: in.rel: the name of column 1 of relation 1 (R) holds \"${\", which Spark may "
       "replace with a variable\n"},
      {{"--sql-dialect=trino", "--data-dir=d", "--data-location=s3://b/"},
       File({Block("R", {"A"}, {{"ok"}, {"a\rb"}})}),
       "natjoin: in.rel:5:3: a value holds a carriage return, which Trino's CSV tables read as the "
       "end of a row\n"},
      {{"--sql-dialect=trino"},
       File({Block("R", {"A"}, {{kLongValue}})}),
       "natjoin: in.rel: the rows of relation 1 (R) of the trino script would take 1000014 bytes; "
       "Trino takes at most 1000000 characters in a statement (query.max-length): use "
       "--data-dir\n"},
      {{"--sql-dialect=sqlite"},
       File({Block("W", Numbered("c", 2000), {})}),
       "natjoin: in.rel: relation 1 (W) has 2000 columns; a SQLite table holds at most 2000, and "
       "the sql format adds a row number to them\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScratchDir dir;
    dir.Write("in.rel", c.file);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format=sql", "in.rel", "out.sql"});
    const RunResult run = RunNatjoin(dir.path(), args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.sql"));
    EXPECT_FALSE(std::filesystem::exists(dir / "d"));
    EXPECT_EQ(RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"}).status, c.portable ? 0 : 1);
  }
}

TEST(Formats, ExplainAndStandardStreamsHoldForEveryFormat) {
  ScratchDir dir;
  dir.Write("in.rel", kItems);
  const struct {
    std::string format;
    std::string head;  // how the output starts
  } cases[] = {
      {"--format=relation", "JOIN(Item,Store)\n"},
      {"--format=csv", "Colour,No,Store,Town\nred,1,7,north\n"},
      {"--format=sql", "-- "},
  };
  for (const auto& c : cases) {
    RunOptions from_stdin;
    from_stdin.stdin_bytes = kItems;
    const RunResult run = RunNatjoin(dir.path(), {c.format, "--explain", "-", "-"}, from_stdin);
    EXPECT_EQ(run.status, 0) << c.format << ": " << run.err;
    EXPECT_EQ(run.out.rfind(c.head, 0), 0u) << c.format << ":\n" << run.out;
    EXPECT_NE(run.err.find("Store"), std::string::npos) << c.format << ": " << run.err;
  }
}

}  // namespace
