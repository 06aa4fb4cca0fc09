#include "run/input/streamed_row_lines.h"

#include "run/input/line_reader.h"
#include "run/input/row_line.h"

void StreamedRowLines::Load(size_t first, size_t count, const PackedRelation& into) {
  if (first < cursor_row_) {
    cursor_row_ = 0;
    cursor_offset_ = 0;
  }
  std::string_view line;
  auto next_line = [&] {
    const size_t after = NextLine(lines_, cursor_offset_, line);
    if (after == std::string_view::npos) throw TextChanged();
    cursor_offset_ = after;
    ++cursor_row_;
  };
  while (cursor_row_ < first) next_line();
  for (size_t r = 0; r < count; ++r) {
    next_line();
    if (ForEachValue(line, [&](std::string_view value) { into.Append(value); }) != into.width()) {
      throw TextChanged();
    }
  }
}
