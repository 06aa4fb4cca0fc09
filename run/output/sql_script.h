#ifndef NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_
#define NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "relation/packed_relation.h"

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

/// The first obstacle that `relations` put in the way of a SQL script: a
/// relation name, column name or value holding a NUL byte or bytes that
/// are not UTF-8, an empty column name (the result needs it as a column
/// alias), a relation wider than a PostgreSQL table or a row longer than
/// one of its rows, two result column names that PostgreSQL would cut to
/// one, or a SELECT longer than PostgreSQL takes.
std::optional<SqlObstacle> FindSqlObstacle(const std::vector<const PackedRelation*>& relations);

/// Rows per INSERT statement at most.
constexpr size_t kSqlRowsPerInsert = 500;
/// An INSERT statement takes no more rows once it is this long.
constexpr size_t kSqlInsertBytes = size_t{1} << 20;

/// Writes a SQL script that loads `relations` and selects their natural
/// join, touching no table but its own: in one transaction, per relation a
/// temporary table with a row-number column and the relation's columns as
/// text, filled by INSERT statements of at most kSqlRowsPerInsert rows
/// (fewer once one reaches kSqlInsertBytes); then one SELECT over them (see
/// JoinQuery) with the result's columns under their own names in name
/// order and the rows in natjoin's order; then, in a transaction of its
/// own, a kept copy of each in a new table (see KeptTableName), made by
/// CREATE TABLE ... AS, which fails whole where that table exists. Expects
/// relations in which FindSqlObstacle finds nothing.
void WriteSqlScript(const std::vector<const PackedRelation*>& relations, OutputBuffer& out);

#endif  // NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_
