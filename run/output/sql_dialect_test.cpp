/*
 * Checks that the five engine names survive the trip to text and back, and which dialects read by
 * URL.
 */
#include "run/output/sql_dialect.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlDialect, EachNameParsesToItsDialectAndBack) {
  for (const SqlDialect dialect : {SqlDialect::kSqlite, SqlDialect::kDuckDb, SqlDialect::kPostgres,
                                   SqlDialect::kSpark, SqlDialect::kTrino}) {
    EXPECT_EQ(ParseSqlDialect(SqlDialectName(dialect)), dialect) << SqlDialectName(dialect);
  }
  // Matching is exact, so another case, a longer spelling or a trailing space fails, as does the
  // name of kPortable.
  for (const char* other : {"portable", "", "SQLite", "postgresql", "mysql", "spark "}) {
    EXPECT_FALSE(ParseSqlDialect(other)) << other;
  }
  EXPECT_TRUE(ReadsDataByUrl(SqlDialect::kSpark));
  EXPECT_TRUE(ReadsDataByUrl(SqlDialect::kTrino));
  EXPECT_FALSE(ReadsDataByUrl(SqlDialect::kDuckDb));
}

}  // namespace
