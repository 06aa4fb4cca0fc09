#ifndef NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_
#define NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_plan.h"
#include "relation/packed_relation.h"
#include "run/output/sql_dialect.h"

/// A name or value that a SQL script cannot carry, or a limit of an engine
/// that the file's script would pass.
struct SqlObstacle {
  /// What is wrong, e.g. "a value holds a NUL byte".
  std::string message;
  /// The offending byte of a value (or the first value of a row), in the
  /// text the value lies in; nullptr for a name or a limit of the file.
  const char* at = nullptr;
};

/// Columns a PostgreSQL table holds at most; the script's tables hold a
/// row-number column beside the relation's.
constexpr size_t kPostgresTableColumns = 1600;
/// Entries one PostgreSQL SELECT lists at most, its ORDER BY keys included.
constexpr size_t kPostgresSelectEntries = 1664;
/// Bytes a PostgreSQL table row takes at most, once its long values are
/// moved out of it.
constexpr size_t kPostgresRowBytes = 8160;

/// Columns a SQLite table or SELECT holds at most (SQLITE_MAX_COLUMN).
constexpr size_t kSqliteColumns = 2000;
/// Characters one Trino statement may have at most (query.max-length).
constexpr size_t kTrinoStatementChars = 1000000;

/// The first obstacle that `relations`, joined as `plan` says, put in the
/// way of a SQL hand-off as `sql` asks for it: in every dialect, a relation
/// name, column name or value holding a NUL byte or bytes that are not
/// UTF-8, or an empty column name (the result needs it as a column alias);
/// for the portable script and PostgreSQL, a relation wider than a
/// PostgreSQL table or a row longer than one of its rows, two result column
/// names that PostgreSQL would cut to one, or a SELECT longer than
/// PostgreSQL takes; for SQLite, a table or SELECT wider than SQLite's; for
/// Spark SQL, a column name holding "${", which Spark may replace; for
/// Trino, a statement longer than Trino takes (the inline script) or a
/// value holding a line break (the data files, whose lines Trino splits).
std::optional<SqlObstacle> FindSqlObstacle(const std::vector<const PackedRelation*>& relations,
                                           const JoinChainPlan& plan, const SqlSettings& sql = {});

/// Rows per INSERT statement at most.
constexpr size_t kSqlRowsPerInsert = 500;
/// An INSERT statement takes no more rows once it is this long.
constexpr size_t kSqlInsertBytes = size_t{1} << 20;

/// Writes a SQL script that loads `relations` and selects their natural
/// join as the run's `plan` joins them, touching no table but its own.
/// The portable script (SQLite, DuckDB and PostgreSQL, and their dialects
/// without a data folder): in one transaction, per relation a temporary
/// table with a row-number column and the relation's columns as text,
/// filled by INSERT statements of at most kSqlRowsPerInsert rows (fewer
/// once one reaches kSqlInsertBytes); then one SELECT over them (see
/// JoinQuery) with the result's columns under their own names in name
/// order and the rows in natjoin's order; then, in a transaction of its
/// own, a kept copy of each in a new table (see KeptTableName), made by
/// CREATE TABLE ... AS, which fails whole where that table exists.
/// With sql.data_dir, each relation goes to a CSV file of sql.files
/// (SqlDataCsvName) first, and the script loads it with the engine's own
/// bulk reader and checks its row count. Spark SQL and Trino, which have no
/// transactions, get temporary views (Spark) or named queries and external
/// tables of a name no other run takes (Trino) in place of the temporary
/// tables. Expects relations in which FindSqlObstacle finds nothing.
void WriteSqlScript(const std::vector<const PackedRelation*>& relations, const JoinChainPlan& plan,
                    const SqlSettings& sql, OutputBuffer& out);

/// The data file of relation `position` (from 1) named `relation_name`
/// in the data folder: its kept table's name and ".csv", inside a folder
/// of that name for Trino, whose tables each read a folder.
std::string SqlDataCsvName(size_t position, std::string_view relation_name, SqlDialect dialect);

#endif  // NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_
