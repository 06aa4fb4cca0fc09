#ifndef NATJOIN_RUN_OUTPUT_SQL_IDENTIFIERS_H_
#define NATJOIN_RUN_OUTPUT_SQL_IDENTIFIERS_H_

#include <string>
#include <string_view>
#include <vector>

/// `name` as a delimited SQL identifier: between double quotes, each double
/// quote in it doubled.
std::string QuotedIdentifier(std::string_view name);

/// Whether `name` is a plain identifier every engine keeps as it is: a
/// letter or underscore, then letters, digits and underscores, at most 63
/// bytes in all.
bool IsPlainIdentifier(std::string_view name);

/// One SQL name per entry of `names`, unique within the list and beside
/// `reserved` when letter case is ignored (engines that fold case would
/// see "Id" and "ID" as one name). A plain identifier that is still free
/// stays as it is; any other name becomes `fallback` followed by its
/// position from 1; a name taken by then gets "_2", "_3", ... added.
std::vector<std::string> UniqueSqlNames(const std::vector<std::string_view>& names,
                                        std::string_view fallback,
                                        const std::vector<std::string_view>& reserved = {});

#endif  // NATJOIN_RUN_OUTPUT_SQL_IDENTIFIERS_H_
