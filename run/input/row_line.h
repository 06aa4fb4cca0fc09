#ifndef NATJOIN_RUN_ROW_LINE_H_
#define NATJOIN_RUN_ROW_LINE_H_

#include <string_view>
#include <vector>

#include "relation/row_values.h"

/// Splits one row line into its values (see ForEachValue) and appends them
/// to `values`.
inline void SplitRow(std::string_view line, std::vector<std::string_view>& values) {
  ForEachValue(line, [&](std::string_view value) { values.push_back(value); });
}

/// SplitRow into a new sequence.
std::vector<std::string_view> SplitRow(std::string_view line);

#endif  // NATJOIN_RUN_ROW_LINE_H_
