#ifndef NATJOIN_RUN_INPUT_LINE_COUNT_H_
#define NATJOIN_RUN_INPUT_LINE_COUNT_H_

#include <cstddef>
#include <string_view>

/// The number of lines LineReader reads from the start of `text` before an
/// empty one (a line break alone, or after one carriage return), counting
/// only lines ended by a line break. Looks at sixteen bytes at a time.
size_t LinesBeforeEmptyLine(std::string_view text);

#endif  // NATJOIN_RUN_INPUT_LINE_COUNT_H_
