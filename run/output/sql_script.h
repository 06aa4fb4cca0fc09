#ifndef NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_
#define NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_plan.h"
#include "relation/packed_relation.h"

/// A name or value that a SQL script cannot carry.
struct SqlObstacle {
  /// What is wrong, e.g. "a value holds a NUL byte".
  std::string message;
  /// The offending byte of a value, in the text the value lies in; nullptr
  /// for a name.
  const char* at = nullptr;
};

/// The first relation name, column name or value of `relations` that a SQL
/// script cannot carry: one holding a NUL byte or bytes that are not UTF-8,
/// or an empty column name (the result needs it as a column alias).
std::optional<SqlObstacle> FindSqlObstacle(const std::vector<const PackedRelation*>& relations);

/// Rows per INSERT statement.
constexpr size_t kSqlRowsPerInsert = 500;

/// Writes a SQL script that loads `relations` and selects their natural
/// join: per relation a table with a row-number column and its columns as
/// text, its rows in INSERT statements of at most kSqlRowsPerInsert rows,
/// then one SELECT with the join's conditions, the result's columns under
/// their own names in name order, and the rows in the order natjoin writes
/// them. `plan` is the chain's plan over `relations`. Expects relations in
/// which FindSqlObstacle finds nothing.
void WriteSqlScript(const std::vector<const PackedRelation*>& relations, const JoinChainPlan& plan,
                    OutputBuffer& out);

#endif  // NATJOIN_RUN_OUTPUT_SQL_SCRIPT_H_
