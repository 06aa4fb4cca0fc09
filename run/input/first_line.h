#ifndef NATJOIN_RUN_FIRST_LINE_H_
#define NATJOIN_RUN_FIRST_LINE_H_

#include <cstdint>
#include <string_view>

/// Counts the relations a relation file's first line names: one more than
/// the number of commas from the sixth character up to the first ')' at or
/// after it. The first five characters are not examined. Throws LineError
/// when the line is shorter than six characters or has no such ')'.
int32_t CountRelations(std::string_view first_line);

#endif  // NATJOIN_RUN_FIRST_LINE_H_
