#ifndef NATJOIN_RUN_OUTPUT_SQL_JOIN_QUERY_H_
#define NATJOIN_RUN_OUTPUT_SQL_JOIN_QUERY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/join_plan.h"
#include "run/output/sql_dialect.h"

/// Tables one SELECT joins at most: SQLite takes no more than 64.
inline constexpr size_t kSqlTablesPerSelect = 64;

/// Conditions written one after the other before they are put in
/// parentheses in groups: SQLite nests each AND one level deeper, and
/// takes expressions at most 1000 levels deep.
inline constexpr size_t kSqlConditionsPerGroup = 32;

/// Name of the row-number column of every table.
inline constexpr std::string_view kSqlRowColumn = "natjoin_row";

/// One relation as the script holds it: its table and the SQL names of
/// its columns, one per column of the relation file, in its order.
struct SqlTable {
  std::string name;
  std::vector<std::string> columns;
};

/// How JoinQuery writes for an engine.
struct SqlQueryStyle {
  /// Identifiers are quoted as this dialect quotes them; the steps of a
  /// WITH clause end in a LIMIT that every row passes (which keeps SQLite
  /// from merging them into the last SELECT) except in Spark SQL, which
  /// takes no LIMIT past 2^31 - 1, and Trino.
  SqlDialect dialect = SqlDialect::kPortable;
  /// Whether the tables hold their row numbers as text (Trino's CSV
  /// tables): they are then cast to BIGINT for the order.
  bool rows_as_text = false;
  /// Named queries that the statement's WITH clause begins with, separated
  /// by ",\n" (Trino's relations given inline); empty for none.
  std::string leading_with;
};

/// The SELECT statement (ending in ";\n") that gives the natural join of
/// `tables`, whose columns have the relation file's names `names`, as the
/// run's `plan` joins them: the result's columns under those names in byte
/// order, the join's conditions step by step, and the rows in natjoin's
/// order (by the row of the first relation, then of the second, ...). Up to
/// kSqlTablesPerSelect tables it is one SELECT; beyond, the join goes
/// through steps of a WITH clause, each joining the step before it and the
/// next relations, at most that many tables in all, in the chain's order.
std::string JoinQuery(const std::vector<SqlTable>& tables,
                      const std::vector<std::vector<std::string_view>>& names,
                      const JoinChainPlan& plan, const SqlQueryStyle& style = {});

/// The most entries that one SELECT of JoinQuery lists for `plan`'s chain
/// of `relations` relations, ORDER BY keys included (PostgreSQL counts
/// them against the same limit).
size_t MostSelectEntries(const JoinChainPlan& plan, size_t relations);

#endif  // NATJOIN_RUN_OUTPUT_SQL_JOIN_QUERY_H_
