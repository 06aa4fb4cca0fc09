#ifndef NATJOIN_RUN_OUTPUT_SQL_DIALECT_H_
#define NATJOIN_RUN_OUTPUT_SQL_DIALECT_H_

#include <optional>
#include <string>
#include <string_view>

/// The engine a SQL hand-off is written for. kPortable is the one script
/// that SQLite, DuckDB and PostgreSQL all run; each other dialect writes
/// only what its engine accepts.
enum class SqlDialect { kPortable, kSqlite, kDuckDb, kPostgres, kSpark, kTrino };

/// The dialect named `name` ("sqlite", "duckdb", "postgres", "spark" or
/// "trino"), or nothing.
std::optional<SqlDialect> ParseSqlDialect(std::string_view name);

/// The name --sql-dialect takes for `dialect`; "portable" for kPortable.
std::string_view SqlDialectName(SqlDialect dialect);

/// Whether `dialect` names an engine that reads the data files from a
/// location given by URL (Spark SQL, Trino) rather than from a local path.
inline bool ReadsDataByUrl(SqlDialect dialect) {
  return dialect == SqlDialect::kSpark || dialect == SqlDialect::kTrino;
}

class SqlDataDir;

/// How a SQL hand-off is written: its dialect, and for the bulk form the
/// folder the data files go to (empty for the inline script), where the
/// engine will find them (data_location, empty for data_dir itself) and
/// the folder's files as the run makes them (set by the run before the
/// hand-off is written).
struct SqlSettings {
  SqlDialect dialect = SqlDialect::kPortable;
  std::string data_dir;
  std::string data_location;
  SqlDataDir* files = nullptr;
};

#endif  // NATJOIN_RUN_OUTPUT_SQL_DIALECT_H_
