#include "relation/packed_relation.h"

#include <cstring>
#include <stdexcept>

#include "relation/row_values.h"

void PackedRelation::LoadWindow(size_t first, size_t count) const {
  if (!streamed) return;
  if (first < cursor_row_) {
    cursor_row_ = 0;
    cursor_offset_ = 0;
  }
  auto next_line = [&](std::string_view* line) {
    const char* start = row_lines.data() + cursor_offset_;
    const auto* end = static_cast<const char*>(
        std::memchr(start, '\n', row_lines.size() - cursor_offset_));
    if (end == nullptr) throw TextChanged();
    size_t length = static_cast<size_t>(end - start);
    cursor_offset_ += length + 1;
    ++cursor_row_;
    if (length > 0 && start[length - 1] == '\r') --length;
    if (line != nullptr) *line = std::string_view(start, length);
  };
  while (cursor_row_ < first) next_line(nullptr);
  spans.clear();
  long_values.clear();
  window_first_ = first;
  std::string_view line;
  for (size_t r = 0; r < count && cursor_row_ < rows; ++r) {
    next_line(&line);
    if (ForEachValue(line, [&](std::string_view value) { Append(value); }) != width()) {
      throw TextChanged();
    }
  }
}

PackedRelation PackedView(const Tabla& t) {
  PackedRelation packed;
  packed.rows = static_cast<size_t>(t.sorSzam);
  size_t bytes = 0;
  for (int32_t c = 0; c < t.oszlopSzam; ++c) {
    const Belso& column = t.oszlopok[c];
    packed.oszlopok.push_back(DeclarationOf(column));
    for (size_t r = 0; r < packed.rows; ++r) bytes += column.ertekek[r].size();
  }
  // Each value's bytes, row after row, in one buffer that moves with the
  // relation.
  packed.owned_text.reserve(bytes);
  const size_t width = packed.oszlopok.size();
  for (size_t r = 0; r < packed.rows; ++r) {
    for (size_t c = 0; c < width; ++c) {
      const std::string& value = t.oszlopok[c].ertekek[r];
      packed.owned_text.insert(packed.owned_text.end(), value.begin(), value.end());
    }
  }
  packed.text = packed.owned_text.data();
  packed.spans.reserve(packed.rows * width);
  size_t offset = 0;
  for (size_t r = 0; r < packed.rows; ++r) {
    for (size_t c = 0; c < width; ++c) {
      const size_t size = t.oszlopok[c].ertekek[r].size();
      packed.Append(std::string_view(packed.text + offset, size));
      offset += size;
    }
  }
  return packed;
}
