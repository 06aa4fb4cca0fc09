/*
 * Tests the SQL hand-off from both ends: what FindSqlObstacle refuses and why, and the exact text
 * WriteSqlScript produces. Each test builds packed relations from plain strings; Obstacle and
 * Script then derive the join plan from the same relations and pass both to the function under
 * test. No test passes settings of its own, so what is checked is the default, portable script.
 * The checks compare text and addresses and run no database. A reported obstacle points into a
 * relation's own text, so the tests keep their relations alive until they have compared it.
 */
#include "run/output/sql_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/join_chain.h"
#include "relation/packed_view.h"
#include "tests/test_relations.h"

namespace {

using namespace std::string_literals;
using test_relations::Rows;

// A relation `name` of text columns `columns` holding `rows`.
PackedRelation Relation(const std::string& name, const std::vector<std::string>& columns,
                        const Rows& rows = {}) {
  // All columns get the same type letter and size text, so the cases differ in names and values
  // alone.
  std::vector<test_relations::ColumnSpec> declared;
  for (const std::string& column : columns) declared.push_back({column, 'S', "5"});
  PackedRelation packed = PackedView(test_relations::Rel(declared, rows));
  // The view is built from columns and rows without a name, so the name is set afterwards. It
  // shows up in obstacle messages, as in "relation 1 (R0)", and in the names of kept tables, as in
  // natjoin_1_Item.
  packed.nev = name;
  return packed;
}

// `count` names: prefix followed by 1, 2, ...
std::vector<std::string> Numbered(const std::string& prefix, size_t count) {
  // Counting starts at 1: prefix "c" and count 3 give c1, c2, c3. Different letter prefixes give
  // disjoint sets, so relations built from them share no column.
  std::vector<std::string> names;
  for (size_t i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// The pointers lead into the caller's vector, which must neither grow nor go away while they are
// in use.
std::vector<const PackedRelation*> Pointers(const std::vector<PackedRelation>& relations) {
  std::vector<const PackedRelation*> pointers;
  // The loop variable has to be a reference: with a copy, each pointer would hold the address of a
  // loop variable that is gone after its turn.
  for (const PackedRelation& relation : relations) pointers.push_back(&relation);
  return pointers;
}

// The plan natjoin's engine makes for `relations`.
JoinChainPlan PlanOf(const std::vector<PackedRelation>& relations) {
  // One list of column names per relation, in the order of the relations. The plan is made from
  // these names alone, so a test's row values cannot change it.
  std::vector<std::vector<std::string_view>> names;
  for (const PackedRelation& relation : relations) names.push_back(ColumnNames(relation));
  return PlanJoinChain(names);
}

std::optional<SqlObstacle> Obstacle(const std::vector<PackedRelation>& relations,
                                    const SqlSettings& sql = {}) {
  // The pointer list is a temporary that ends with this statement, which does no harm to the
  // result: its address lies in the relations' text, not in the list.
  return FindSqlObstacle(Pointers(relations), PlanOf(relations), sql);
}

std::string Script(const std::vector<PackedRelation>& relations, const SqlSettings& sql = {}) {
  std::string text;
  OutputBuffer out(&text);
  WriteSqlScript(Pointers(relations), PlanOf(relations), sql, out);
  // The buffer holds bytes back until it is full or flushed. Without this call, a short script
  // would come back as an empty string and a long one would lack its end.
  out.Flush();
  return text;
}

// The accepted cases sit on the edges of the valid ranges, and refused ones lie just beyond them:
// U+D7FF and U+E000 pass while the surrogates U+D800 and U+DFFF between them do not.
TEST(FindSqlObstacle, ValuesMustBeUtf8WithoutNulBytes) {
  const std::string kNotUtf8 = "a value holds bytes that are not UTF-8";
  const std::string kNul = "a value holds a NUL byte";
  const struct {
    // A value with a NUL byte needs a literal with the s suffix; from a plain literal, "x\0y"
    // would arrive as just "x" and the case would test nothing.
    std::string value;
    std::string problem;  // empty where the value is fine
    // Counted from the start of the value. "ab\x80" expects 2, the stray byte itself, and "a\xc3"
    // expects 1, where the character that is cut short begins.
    size_t at = 0;        // the byte named
  } cases[] = {
      {"plain", ""},
      {"\xc3\xa9", ""},                   // U+00E9
      {"\xe2\x82\xac", ""},               // U+20AC
      {"\xed\x9f\xbf", ""},               // U+D7FF, the last before the surrogates
      {"\xee\x80\x80", ""},               // U+E000, the first after them
      {"\xf0\x9d\x84\x9e", ""},           // U+1D11E
      {"\xf4\x8f\xbf\xbf", ""},           // U+10FFFF, the last there is
      {"x\0y"s, kNul, 1},                 //
      {"\xc0\xaf", kNotUtf8, 0},          // '/' in two bytes: overlong
      {"\xc1\xbf", kNotUtf8, 0},          // overlong
      {"\xe0\x80\x80", kNotUtf8, 0},      // U+0000 in three bytes
      {"\xe0\x9f\xbf", kNotUtf8, 0},      // U+07FF in three bytes
      {"\xf0\x8f\xbf\xbf", kNotUtf8, 0},  // U+FFFF in four bytes
      {"\xed\xa0\x80", kNotUtf8, 0},      // U+D800, a surrogate
      {"\xed\xbf\xbf", kNotUtf8, 0},      // U+DFFF
      {"\xf4\x90\x80\x80", kNotUtf8, 0},  // U+110000
      {"\xf5\x80\x80\x80", kNotUtf8, 0},  //
      {"\xff", kNotUtf8, 0},              //
      {"ab\x80", kNotUtf8, 2},            // a continuation byte alone
      {"a\xc3", kNotUtf8, 1},             // cut short
      {"\xe2\x82", kNotUtf8, 0},          //
      {"\xc3\x41", kNotUtf8, 0},          // no continuation byte
      {"\xe2\x82\x41", kNotUtf8, 2},      //
      {"\xf0\x9d\x84\x41", kNotUtf8, 3},  //
  };
  for (const auto& c : cases) {
    std::vector<PackedRelation> relations;
    // The tested value is the last of four, behind good ones, so the search has to get past the
    // first row and the first column to find it.
    relations.push_back(Relation("R", {"A", "B"}, {{"ok", "ok"}, {"ok", c.value}}));
    const std::optional<SqlObstacle> found = Obstacle(relations);
    if (c.problem.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails, that is when an
      // obstacle exists, so reading found->message here never touches an empty optional.
      EXPECT_FALSE(found) << c.value << ": " << found->message;
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the result; a missing
    // obstacle ends the whole test here.
    ASSERT_TRUE(found) << c.value;
    EXPECT_EQ(found->message, c.problem + ", which the sql format cannot carry");
    // Both sides are char pointers, so this compares addresses, not text: the obstacle must point
    // into the relation's own storage, at the expected byte.
    EXPECT_EQ(found->at, relations[0].Value(1, 1).data() + c.at) << c.value;
  }
}

// Limits are tested in pairs where possible, the largest shape that passes and the smallest that
// does not, so a bound that is off by one fails a case. For the SELECT, 1599 + 63 result columns
// and two ORDER BY keys make 1664 entries; one more column makes 1665.
TEST(FindSqlObstacle, PostgresLimitsOnTablesRowsNamesAndSelects) {
  const std::string a62(62, 'a');
  const struct {
    std::string shape;
    std::vector<std::vector<std::string>> columns;  // per relation
    // Row sizes follow from the per-value costs given below. 451 values at 18 bytes take 32 + 8118
    // = 8150 and pass, 452 take 8168 and do not; at 27 bytes, 301 values take 8159 and 302 take
    // 8186.
    std::vector<std::string> row;                   // the second row of the first relation, if any
    std::string message;                            // empty where the file goes
  } cases[] = {
      {"1599 columns", {Numbered("c", 1599)}, {}, ""},
      {"1600 columns",
       {Numbered("c", 1600)},
       {},
       "relation 1 (R0) has 1600 columns; a PostgreSQL table holds at most 1600, and the sql "
       "format adds a row number to them"},
      // Rows: 24 bytes of header and 8 of row number, then 1 + n bytes a
      // value of up to 23, 18 for one of 24 to 31, 27 for a longer one.
      {"8160 bytes",
       {Numbered("c", 339)},
       [] {
         // 32 bytes of overhead, 338 values at 24 bytes (8112) and a last one at 16 add up to
         // exactly 8160.
         std::vector<std::string> row(338, std::string(23, 'x'));
         row.push_back(std::string(15, 'x'));
         return row;
       }(),
       ""},
      {"8161 bytes",
       {Numbered("c", 339)},
       [] {
         // The same row with one more byte in its last value, 17 instead of 16, which makes 8161.
         std::vector<std::string> row(338, std::string(23, 'x'));
         row.push_back(std::string(16, 'x'));
         return row;
       }(),
       "a row of relation 1 (R0) may take 8161 bytes in a PostgreSQL table, which holds rows of at "
       "most 8160"},
      {"451 values of 24 bytes",
       {Numbered("c", 451)},
       std::vector<std::string>(451, std::string(24, 'x')),
       ""},
      {"452 values of 31 bytes",
       {Numbered("c", 452)},
       std::vector<std::string>(452, std::string(31, 'x')),
       "a row of relation 1 (R0) may take 8168 bytes in a PostgreSQL table, which holds rows of at "
       "most 8160"},
      {"301 values of 32 bytes",
       {Numbered("c", 301)},
       std::vector<std::string>(301, std::string(32, 'x')),
       ""},
      {"302 long values",
       {Numbered("c", 302)},
       std::vector<std::string>(302, std::string(5000, 'x')),
       "a row of relation 1 (R0) may take 8186 bytes in a PostgreSQL table, which holds rows of at "
       "most 8160"},
      // Result names, of which PostgreSQL keeps 63 bytes.
      {"a 64-byte name", {{std::string(64, 'n')}}, {}, ""},
      {"one long name in two relations", {{std::string(70, 'n')}, {std::string(70, 'n')}}, {}, ""},
      {"63 bytes the same",
       {{std::string(63, 'n'), std::string(63, 'n') + "y"}},
       {},
       "two result column names agree in the 63 bytes PostgreSQL keeps of a name at most: \"" +
           std::string(63, 'n') + "\""},
      {"apart from the 64th byte",
       {{std::string(63, 'n') + "x"}, {std::string(63, 'n') + "y"}},
       {},
       "two result column names agree in the 63 bytes PostgreSQL keeps of a name at most: \"" +
           std::string(63, 'n') + "\""},
      // PostgreSQL keeps no part of a character: 62 bytes of each.
      {"a character across byte 63",
       {{a62 + "\xc3\xa9", a62 + "\xc3\xa8"}},
       {},
       "two result column names agree in the 63 bytes PostgreSQL keeps of a name at most: \"" +
           a62 + "\""},
      {"a character after byte 63", {{a62 + "b\xc3\xa9", a62 + "c\xc3\xa9"}}, {}, ""},
      // A SELECT: the result's columns and one ORDER BY key a relation.
      {"1664 entries", {Numbered("a", 1599), Numbered("b", 63)}, {}, ""},
      {"1665 entries",
       {Numbered("a", 1599), Numbered("b", 64)},
       {},
       "a SELECT of the script would list 1665 columns and ORDER BY keys; PostgreSQL takes at most "
       "1664"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::vector<PackedRelation> relations;
    for (size_t k = 0; k < c.columns.size(); ++k) {
      // The first row is always short: even 1599 values of "v" take just 32 + 1599 * 2 = 3230
      // bytes, so the cases about columns and names never run into the row limit.
      Rows rows = {std::vector<std::string>(c.columns[k].size(), "v")};
      if (k == 0 && !c.row.empty()) rows.push_back(c.row);
      // Names count from 0 while messages count positions from 1, hence "relation 1 (R0)" in the
      // expected texts.
      relations.push_back(Relation("R" + std::to_string(k), c.columns[k], rows));
    }
    const std::optional<SqlObstacle> found = Obstacle(relations);
    EXPECT_EQ(found ? found->message : "", c.message);
    // A row too long is named by its first value.
    if (found && found->at != nullptr) {
      // Row 1 is the long row added after the short one, so the address also proves that the right
      // row was blamed.
      EXPECT_EQ(found->at, relations[0].Value(1, 0).data());
    }
  }
}

// Compares the whole script, so any change of its wording or layout has to be repeated here. In
// the backslash check, the C++ literal stands for two backslashes in the script: read literally,
// their length is 2 and the division is 1 / 1; read as an escape, the length is 1 and it becomes 1
// / 0.
TEST(WriteSqlScript, LoadsTemporaryTablesKeepsThemAndSelectsFromThem) {
  std::vector<PackedRelation> relations;
  relations.push_back(
      Relation("Item", {"No", "Colour", "Store"}, {{"1", "red", "7"}, {"2", "blue", "9"}}));
  // Picks awkward names: xmin is a system column of PostgreSQL and natjoin_row is the script's own
  // row-number column, so both are stored with the suffix _2 and get their real names back as
  // aliases in the SELECT. The relation name holds a space, and its kept table is called plain
  // natjoin_2.
  relations.push_back(Relation("it em", {"Store", "xmin", "natjoin_row"}, {{"7", "a", "b"}}));
  EXPECT_EQ(
      Script(relations),
      "-- The relations of a relation file and their natural join, written by natjoin.\n"
      "-- Each relation is loaded into a temporary table, natjoin_load_N (N its\n"
      "-- position), which the SELECT reads; ANALYZE gives PostgreSQL their row\n"
      "-- counts, where it would guess them and take a long while to compile a join\n"
      "-- of many tables for rows it does not have. Then each is kept in a new\n"
      "-- table, natjoin_N_Name. A table of that name that exists already is left\n"
      "-- as it is, and no table is kept where the run stops at its first error\n"
      "-- (sqlite3 -bail, duckdb -bail) or in PostgreSQL, which rolls them all back.\n"
      "BEGIN TRANSACTION;\n"
      "\n"
      "-- A backslash in the strings below is a character like any other. Where it\n"
      "-- is not (PostgreSQL with standard_conforming_strings off), this divides by\n"
      "-- zero, and nothing is loaded.\n"
      "CREATE TEMPORARY TABLE \"natjoin_check\" AS SELECT 1 / (LENGTH('\\\\') - 1) AS \"ok\";\n"
      "\n"
      "CREATE TEMPORARY TABLE \"natjoin_load_1\" (\"natjoin_row\" BIGINT NOT NULL, \"No\" "
      "VARCHAR NOT NULL, \"Colour\" VARCHAR NOT NULL, \"Store\" VARCHAR NOT NULL);\n"
      "INSERT INTO \"natjoin_load_1\" (\"natjoin_row\", \"No\", \"Colour\", \"Store\") VALUES\n"
      "(1,'1','red','7'),\n"
      "(2,'2','blue','9');\n"
      "ANALYZE \"natjoin_load_1\";\n"
      "\n"
      "CREATE TEMPORARY TABLE \"natjoin_load_2\" (\"natjoin_row\" BIGINT NOT NULL, \"Store\" "
      "VARCHAR NOT NULL, \"xmin_2\" VARCHAR NOT NULL, \"natjoin_row_2\" VARCHAR NOT NULL);\n"
      "INSERT INTO \"natjoin_load_2\" (\"natjoin_row\", \"Store\", \"xmin_2\", "
      "\"natjoin_row_2\") VALUES\n"
      "(1,'7','a','b');\n"
      "ANALYZE \"natjoin_load_2\";\n"
      "COMMIT;\n"
      "\n"
      "SELECT\n"
      "  r1.\"Colour\" AS \"Colour\",\n"
      "  r1.\"No\" AS \"No\",\n"
      "  r1.\"Store\" AS \"Store\",\n"
      "  r2.\"natjoin_row_2\" AS \"natjoin_row\",\n"
      "  r2.\"xmin_2\" AS \"xmin\"\n"
      "FROM \"natjoin_load_1\" AS r1\n"
      "JOIN \"natjoin_load_2\" AS r2 ON r1.\"Store\" = r2.\"Store\"\n"
      "ORDER BY r1.\"natjoin_row\", r2.\"natjoin_row\";\n"
      "\n"
      "BEGIN TRANSACTION;\n"
      "CREATE TABLE \"natjoin_1_Item\" AS SELECT \"natjoin_row\", \"No\", \"Colour\", "
      "\"Store\" FROM \"natjoin_load_1\";\n"
      "CREATE TABLE \"natjoin_2\" AS SELECT \"natjoin_row\", \"Store\", \"xmin_2\", "
      "\"natjoin_row_2\" FROM \"natjoin_load_2\";\n"
      "COMMIT;\n");
}

// Engines that treat a backslash as an escape read backslashes in pairs, so an even run before the
// closing quote leaves the quote intact. After an odd run, the script puts a space before the
// quote and takes it off again with RTRIM; the space inside the last case's value is not at the
// end and stays.
TEST(WriteSqlScript, AStringEndsAtItsQuoteHoweverBackslashesRead) {
  const struct {
    std::string value;
    std::string literal;
  } cases[] = {
      {"", "''"},
      {"a\\b", "'a\\b'"},
      {"a\\\\", "'a\\\\'"},
      // An odd number of backslashes at the end would escape the quote.
      {"\\", "RTRIM('\\ ')"},
      {"a\\", "RTRIM('a\\ ')"},
      {"a \\\\\\", "RTRIM('a \\\\\\ ')"},
  };
  for (const auto& c : cases) {
    std::vector<PackedRelation> relations;
    relations.push_back(Relation("R", {"A"}, {{c.value}}));
    const std::string script = Script(relations);
    // The search text includes the row number before the literal and the statement's end after it,
    // so a literal with anything extra around it does not match.
    EXPECT_NE(script.find("VALUES\n(1," + c.literal + ");\n"), std::string::npos) << c.value << "\n"
                                                                                  << script;
  }
}

// Long rows show the byte limit: three rows of 300,000 bytes stay below 1,048,576 and a fourth
// passes it, so nine rows split into 4, 4 and 1. A row of 2,000,000 bytes still goes out whole, in
// a statement of its own.
TEST(WriteSqlScript, InsertsAtMostFiveHundredRowsAndLittlePastAMebibyte) {
  const struct {
    std::string shape;
    size_t rows;
    size_t value_bytes;
    std::vector<size_t> statements;  // rows per INSERT
  } cases[] = {
      {"short rows", 1001, 1, {500, 500, 1}},
      {"exactly 500", 500, 1, {500}},
      {"no rows", 0, 1, {}},
      // A statement reaches 1 MiB with its fourth row of 300,000 bytes.
      {"long rows", 9, 300000, {4, 4, 1}},
      {"a row longer than a statement", 2, 2000000, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::vector<PackedRelation> relations;
    // Makes c.rows copies of a row with one value; zero copies give an empty relation, for which
    // no INSERT is expected at all.
    relations.push_back(Relation("R", {"A"}, Rows(c.rows, {std::string(c.value_bytes, 'v')})));
    const std::string script = Script(relations);
    std::vector<size_t> statements;
    // The values consist of the letter v alone, so the markers searched for here and below can
    // come only from the script's own syntax.
    for (size_t at = script.find("INSERT INTO"); at != std::string::npos;
         at = script.find("INSERT INTO", at + 1)) {
      const size_t end = script.find(";\n", at);
      size_t rows = 0;
      // A search that finds nothing returns npos, the largest size_t, which is not below end, so
      // the loop also stops after the last row of the script.
      for (size_t row = script.find("\n(", at); row < end; row = script.find("\n(", row + 1)) {
        // No row starts a line once the statement is 1 MiB long.
        EXPECT_LT(row - at, kSqlInsertBytes);
        ++rows;
      }
      statements.push_back(rows);
    }
    // Comparing the lists checks the number of statements as well as the rows in each, in order.
    EXPECT_EQ(statements, c.statements);
  }
}

}  // namespace
