#include "run/output/sql_identifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QuotedIdentifier, DoublesDoubleQuotes) {
  EXPECT_EQ(QuotedIdentifier("Id"), "\"Id\"");
  EXPECT_EQ(QuotedIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuotedIdentifier("select"), "\"select\"");
}

TEST(IsPlainIdentifier, LettersDigitsAndUnderscoresUpToWhatPostgresKeeps) {
  EXPECT_TRUE(IsPlainIdentifier("_x1"));
  EXPECT_TRUE(IsPlainIdentifier(std::string(63, 'x')));
  EXPECT_FALSE(IsPlainIdentifier(std::string(64, 'x')));
  for (std::string_view name : {"", "1x", "a b", "a-b", "\xc3\xa9"}) {
    EXPECT_FALSE(IsPlainIdentifier(name)) << name;
  }
}

TEST(PostgresKeptName, CutsToSixtyThreeBytesBetweenCharacters) {
  const std::string a62(62, 'a');
  const struct {
    std::string name;
    std::string kept;
  } cases[] = {
      {"Id", "Id"},
      {std::string(63, 'x'), std::string(63, 'x')},
      {std::string(64, 'x'), std::string(63, 'x')},
      {std::string(200, 'x'), std::string(63, 'x')},
      // A two-byte character at bytes 63 and 64 goes whole.
      {a62 + "\xc3\xa9", a62},
      {a62 + "b\xc3\xa9", a62 + "b"},
      // A four-byte character from byte 61 on.
      {std::string(60, 'a') + "\xf0\x9f\x98\x80", std::string(60, 'a')},
      {std::string(59, 'a') + "\xf0\x9f\x98\x80", std::string(59, 'a') + "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(PostgresKeptName(c.name), c.kept) << c.name;
}

TEST(KeptTableName, PrefixPositionAndThePlainPartOfTheName) {
  const struct {
    size_t position;
    std::string relation;
    std::string table;
  } cases[] = {
      {1, "Item", "natjoin_1_Item"},
      {12, "pg_authid", "natjoin_12_pg_authid"},
      {2, "sqlite_master", "natjoin_2_sqlite_master"},
      {3, "1x", "natjoin_3_1x"},
      // Names a table name could only hold quoted keep the position alone.
      {4, "it em", "natjoin_4"},
      {5, "T\"q", "natjoin_5"},
      {6, "\xc3\xa9t\xc3\xa9", "natjoin_6"},
      {7, "", "natjoin_7"},
      {8, std::string(80, 'x'), "natjoin_8_" + std::string(53, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(KeptTableName(c.position, c.relation), c.table);
}

TEST(UniqueSqlNames, KeepsPlainFreeNamesAndRenamesTheRest) {
  const std::string long_name(63, 'x');
  // The names are strings of the cases' own: a view of the temporary
  // long_name + "y" would dangle once the cases are made.
  const struct {
    std::vector<std::string> names;
    std::vector<std::string_view> reserved;
    std::vector<std::string> unique;
  } cases[] = {
      {{"No", "Colour", "_x1"}, {}, {"No", "Colour", "_x1"}},
      // A repeated name, also one that differs only in case.
      {{"A", "B", "A", "a"}, {}, {"A", "B", "A_2", "a_3"}},
      // Names that are no plain identifiers.
      {{"1st", "a b", "é", "", "a-b"}, {}, {"c1", "c2", "c3", "c4", "c5"}},
      // A fallback name that a later plain name already had.
      {{"c2", "x y"}, {}, {"c2", "c2_2"}},
      {{"row", "ROW", "x"}, {"row"}, {"row_2", "ROW_3", "x"}},
      {{long_name, long_name}, {}, {long_name, std::string(56, 'x') + "_2"}},
      {{long_name + "y"}, {}, {"c1"}},
      // PostgreSQL's system columns, as the script reserves them.
      {{"xmin", "ctid", "K"}, {"xmin", "ctid"}, {"xmin_2", "ctid_2", "K"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> names(c.names.begin(), c.names.end());
    EXPECT_EQ(UniqueSqlNames(names, "c", c.reserved), c.unique);
  }
}

}  // namespace
