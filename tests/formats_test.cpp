// The output formats on random relation files: the result block without
// the echo, the CSV read back with a CSV reader, and the SQL script run on
// SQLite, DuckDB and PostgreSQL all give the result's header and rows in
// the same order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/binary_run.h"
#include "tests/sql_engines.h"
#include "tests/xorshift.h"

namespace {

using namespace std::string_literals;

using Records = std::vector<std::vector<std::string>>;

// Reads RFC 4180 CSV: fields between double quotes may hold commas, line
// breaks and doubled double quotes; a record ends at LF or CRLF.
Records ParseCsv(const std::string& text) {
  Records records;
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          break;
        }
      }
      ++i;  // the closing quote
      continue;
    }
    if (text[i] == ',') {
      record.push_back(std::move(field));
      field.clear();
      ++i;
    } else if (text[i] == '\n' || text.compare(i, 2, "\r\n") == 0) {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      i += text[i] == '\n' ? 1 : 2;
    } else {
      field += text[i++];
    }
  }
  EXPECT_TRUE(record.empty() && field.empty()) << "a last record without a line break";
  return records;
}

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
// values and values with spaces, double quotes, a carriage return or
// bytes beyond ASCII.
std::string GenerateFile(Xorshift& random) {
  static const std::vector<std::string> kColumnNames = {
      "A",   "a",    "B",      "Id",          "ID",  "x\"y", "it's", "\xc3\xa9t\xc3\xa9",
      "1st", "Zeta", "select", "natjoin_row", "a.b", "c1",   "A_2"};
  static const std::vector<std::string> kRelationNames = {"R", "r", "Item", "it em", "1x", "T\"q"};
  static const std::vector<std::string> kValues = {"1",    "01",        "x",          "a b",
                                                   " x ",  "",          "say \"hi\"", "\"",
                                                   "a\\b", "tab\there", "\xc3\xa9",   "a\rb"};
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
    EXPECT_EQ(full.out, text + "\n" + tail.out);
    const Records expected = ParseResultBlock(tail.out);

    const RunResult csv = RunNatjoin(dir.path(), {"--format=csv", "in.rel", "out.csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(ParseCsv(ReadFile(dir / "out.csv").value_or("")), expected);

    const RunResult sql = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
    ASSERT_EQ(sql.status, 0) << sql.err;
    EXPECT_NE(sql.out, "");
  }
}

// Each engine, run on the script of each random file, prints what natjoin's
// CSV holds, byte for byte.
class SqlScripts : public SqlEngineTest {};

TEST_P(SqlScripts, RandomFilesGiveNatjoinsCsvOnTheEngine) {
  ScratchDir dir;
  Xorshift random(kFilesSeed);
  std::vector<std::string> files, scripts, csvs;
  for (int round = 0; round < kRandomFiles; ++round) {
    files.push_back(GenerateFile(random));
    dir.Write("in.rel", files.back());
    const RunResult csv = RunNatjoin(dir.path(), {"--format=csv", "in.rel", "-"});
    const RunResult sql = RunNatjoin(dir.path(), {"--format=sql", "in.rel", "-"});
    ASSERT_EQ(csv.status, 0) << csv.err << "file:\n" << files.back();
    ASSERT_EQ(sql.status, 0) << sql.err << "file:\n" << files.back();
    csvs.push_back(csv.out);
    scripts.push_back(sql.out);
  }
  std::string problem;
  const auto runs = RunEachOnAFreshDatabase(GetParam(), scripts, &problem);
  ASSERT_TRUE(runs) << problem;
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i) + ", file:\n" + files[i] + "script:\n" + scripts[i]);
    const SqlRun& run = (*runs)[i];
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.csv, ExpectedCsv(csvs[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlScripts, ::testing::ValuesIn(kSqlEngines), SqlEngineTestName);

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
