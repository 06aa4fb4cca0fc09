#ifndef NATJOIN_RUN_OUTPUT_SQL_JOIN_QUERY_H_
#define NATJOIN_RUN_OUTPUT_SQL_JOIN_QUERY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

/// The SELECT statement (ending in ";\n") that gives the natural join of
/// `tables`, whose columns have the relation file's names `names`: the
/// result's columns under those names in byte order, the join's
/// conditions step by step, and the rows in natjoin's order (by the row of
/// the first relation, then of the second, ...). Up to
/// kSqlTablesPerSelect tables it is one SELECT; beyond, the join goes
/// through steps of a WITH clause, each joining the step before it and the
/// next relations, at most that many tables in all, in the chain's order.
std::string JoinQuery(const std::vector<SqlTable>& tables,
                      const std::vector<std::vector<std::string_view>>& names);

/// The most entries that one SELECT of JoinQuery lists, ORDER BY keys
/// included (PostgreSQL counts them against the same limit).
size_t MostSelectEntries(const std::vector<std::vector<std::string_view>>& names);

#endif  // NATJOIN_RUN_OUTPUT_SQL_JOIN_QUERY_H_
