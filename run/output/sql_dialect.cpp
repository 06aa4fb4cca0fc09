/*
 * Maps dialect names to dialects and back; the two functions must spell each engine's name alike
 * for a name to survive the round trip.
 */
#include "run/output/sql_dialect.h"

std::optional<SqlDialect> ParseSqlDialect(std::string_view name) {
  if (name == "sqlite") return SqlDialect::kSqlite;
  if (name == "duckdb") return SqlDialect::kDuckDb;
  if (name == "postgres") return SqlDialect::kPostgres;
  if (name == "spark") return SqlDialect::kSpark;
  if (name == "trino") return SqlDialect::kTrino;
  // "portable" ends here too: it is the default in SqlSettings, not a name the parser accepts.
  return std::nullopt;
}

std::string_view SqlDialectName(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::kPortable:
      return "portable";
    case SqlDialect::kSqlite:
      return "sqlite";
    case SqlDialect::kDuckDb:
      return "duckdb";
    case SqlDialect::kPostgres:
      return "postgres";
    case SqlDialect::kSpark:
      return "spark";
    case SqlDialect::kTrino:
      return "trino";
  }
  return "portable";
}
