#ifndef NATJOIN_RUN_OUTPUT_SQL_IDENTIFIERS_H_
#define NATJOIN_RUN_OUTPUT_SQL_IDENTIFIERS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "run/output/sql_dialect.h"

/// The most bytes of a name that PostgreSQL keeps: it cuts longer names,
/// in every place they occur, to their first 63 (NAMEDATALEN - 1).
inline constexpr size_t kSqlNameBytes = 63;

/// `name` as a delimited SQL identifier: between double quotes, each double
/// quote in it doubled.
std::string QuotedIdentifier(std::string_view name);

/// `name` as a delimited identifier of `dialect`: as QuotedIdentifier,
/// but in Spark SQL between backticks, each backtick in it doubled.
std::string QuotedIdentifier(std::string_view name, SqlDialect dialect);

/// Whether `name` is a plain identifier every engine keeps as it is: a
/// letter or underscore, then letters, digits and underscores, at most
/// kSqlNameBytes in all.
bool IsPlainIdentifier(std::string_view name);

/// What PostgreSQL keeps of the UTF-8 name `name`: all of it up to
/// kSqlNameBytes, else its longest start within kSqlNameBytes that ends
/// between two characters.
std::string_view PostgresKeptName(std::string_view name);

/// The name of the table that keeps relation `position` (from 1) after
/// the script: "natjoin_" and the position, then "_" and the relation's
/// name when that is made of ASCII letters, digits and underscores only
/// (cut to kSqlNameBytes in all). The prefix keeps it apart from every
/// system table and from the user's own; the position from each other.
std::string KeptTableName(size_t position, std::string_view relation_name);

/// One SQL name per entry of `names`, unique within the list and beside
/// `reserved` when letter case is ignored (engines that fold case would
/// see "Id" and "ID" as one name). A plain identifier that is still free
/// stays as it is; any other name becomes `fallback` followed by its
/// position from 1; a name taken by then gets "_2", "_3", ... added.
std::vector<std::string> UniqueSqlNames(const std::vector<std::string_view>& names,
                                        std::string_view fallback,
                                        const std::vector<std::string_view>& reserved = {});

#endif  // NATJOIN_RUN_OUTPUT_SQL_IDENTIFIERS_H_
