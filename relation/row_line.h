#ifndef NATJOIN_RELATION_ROW_LINE_H_
#define NATJOIN_RELATION_ROW_LINE_H_

#include <cstddef>
#include <string_view>
#include <vector>

/// Calls `take(value)` for each value of one row line, in order, with the
/// value as a view into `line`. A value stands bare or between single
/// quotes, which are dropped; a comma or quote ends a value; a comma at the
/// very end of the line adds no empty value, two commas in a row give an
/// empty one. Returns the number of values.
template <typename Take>
size_t ForEachValue(std::string_view line, Take&& take) {
  const char* s = line.data();
  const size_t n = line.size();
  size_t p = 0;
  size_t count = 0;
  while (p < n) {
    if (s[p] == '\'') ++p;
    const size_t start = p;
    while (p < n && s[p] != '\'' && s[p] != ',') ++p;
    take(std::string_view(s + start, p - start));
    ++count;
    if (p < n && s[p] == '\'') ++p;
    ++p;  // past the comma
  }
  return count;
}

/// The number of values ForEachValue finds in `line`, counted faster: a
/// line without quotes holds one value per comma, plus one unless the line
/// ends with its comma.
inline size_t CountValues(std::string_view line) {
  if (line.find('\'') != std::string_view::npos) {
    return ForEachValue(line, [](std::string_view) {});
  }
  if (line.empty()) return 0;
  size_t commas = 0;
  for (char c : line) commas += c == ',';
  return commas + (line.back() != ',' ? 1 : 0);
}

/// Splits one row line into its values (see ForEachValue) and appends them
/// to `values`.
inline void SplitRow(std::string_view line, std::vector<std::string_view>& values) {
  ForEachValue(line, [&](std::string_view value) { values.push_back(value); });
}

/// SplitRow into a new sequence.
std::vector<std::string_view> SplitRow(std::string_view line);

#endif  // NATJOIN_RELATION_ROW_LINE_H_
