#ifndef NATJOIN_RUN_INPUT_ROW_WARNINGS_H_
#define NATJOIN_RUN_INPUT_ROW_WARNINGS_H_

// Row lines that the rules read otherwise than they look, found again a
// line at a time where the fast row scan saw that some may be there.

#include <cstddef>
#include <string>
#include <string_view>

#include "run/input/input_error.h"
#include "run/input/input_warnings.h"

/// Notes in `warnings` each row line of `rows` that is read otherwise
/// than it looks: a quote inside a value, a comma between quotes, a comma
/// at the end of the line, a line that looks like a relation header.
/// `rows` is whole row lines of relation `relation`, each ended by a line
/// break, the first being line `first_line` of the file.
void CheckRowLines(std::string_view rows, size_t first_line, const std::string& relation,
                   InputWarnings& warnings);

/// What is wrong with the row line `line` (without its line break), which
/// has `values` values where relation `relation` has `width` columns, in
/// the user's words: the line is blank but for spaces, it looks like a
/// header, a quote or a comma at its end made the count, or just the counts.
LineError WrongWidth(std::string_view line, size_t values, size_t width,
                     const std::string& relation);

#endif  // NATJOIN_RUN_INPUT_ROW_WARNINGS_H_
