#ifndef NATJOIN_RUN_ROW_LINE_H_
#define NATJOIN_RUN_ROW_LINE_H_

#include <string_view>
#include <vector>

/// Splits one row line into its values and appends them to `values` as
/// views into `line`. A value stands bare or between single quotes, which
/// are dropped; a comma or quote ends a value; a comma at the very end of
/// the line adds no empty value, two commas in a row give an empty one.
inline void SplitRow(std::string_view line, std::vector<std::string_view>& values) {
  const char* s = line.data();
  const size_t n = line.size();
  size_t p = 0;
  while (p < n) {
    if (s[p] == '\'') ++p;
    const size_t start = p;
    while (p < n && s[p] != '\'' && s[p] != ',') ++p;
    values.emplace_back(s + start, p - start);
    if (p < n && s[p] == '\'') ++p;
    ++p;  // past the comma
  }
}

/// SplitRow into a new sequence.
std::vector<std::string_view> SplitRow(std::string_view line);

#endif  // NATJOIN_RUN_ROW_LINE_H_
