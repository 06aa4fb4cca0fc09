#ifndef NATJOIN_RUN_INPUT_LINE_COUNT_H_
#define NATJOIN_RUN_INPUT_LINE_COUNT_H_

#include <cstddef>
#include <string_view>

/// The number of lines LineReader reads from the start of `text` before an
/// empty one (a line break alone, or after one carriage return), counting
/// only lines ended by a line break. Looks at sixteen bytes at a time. Sets
/// `*found_empty`, when given, to whether an empty line ended the count.
size_t LinesBeforeEmptyLine(std::string_view text, bool* found_empty = nullptr);

#endif  // NATJOIN_RUN_INPUT_LINE_COUNT_H_
