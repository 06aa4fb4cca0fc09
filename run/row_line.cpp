/*
 * Cuts a row line into values in one pass from left to right, without copying: the views stay
 * valid only as long as the bytes behind `line`.
 */
#include "run/row_line.h"

void SplitRow(std::string_view line, std::vector<std::string_view>& values) {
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

std::vector<std::string_view> SplitRow(std::string_view line) {
  std::vector<std::string_view> values;
  SplitRow(line, values);
  return values;
}
