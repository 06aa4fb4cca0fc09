/*
 * Derives the number of relations from the commas in the first line's list, without checking the
 * names themselves.
 */
#include "run/input/first_line.h"

#include <cstdint>

#include "run/input/input_error.h"

int32_t CountRelations(std::string_view first_line) {
  constexpr size_t kNamesStart = 5;
  if (first_line.size() <= kNamesStart) {
    throw LineError{0,
                    "the first line should name the relations to join, as in JOIN(A,B), "
                    "but it has fewer than six characters"};
  }
  const size_t close = first_line.find(')', kNamesStart);
  if (close == std::string_view::npos) {
    throw LineError{kNamesStart + 1,
                    "the list of relation names on the first line has no closing ')'"};
  }
  // Starts at 1 because n commas separate n + 1 names, so an empty list counts as 1. The 64-bit
  // count allows the range check before narrowing.
  int64_t count = 1;
  for (size_t p = kNamesStart; p < close; ++p) count += first_line[p] == ',';
  if (count > INT32_MAX) throw LineError{0, "the first line names too many relations"};
  return static_cast<int32_t>(count);
}
