/*
 * Gathers one line's values, still views into it, in a new vector.
 */
#include "relation/row_line.h"

std::vector<std::string_view> SplitRow(std::string_view line) {
  std::vector<std::string_view> values;
  SplitRow(line, values);
  return values;
}
