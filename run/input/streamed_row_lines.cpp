/*
 * Splits windows of row lines into spans through ScanRows, keeping a cursor where the last window
 * ended so that the next one in order starts there without a walk from the top.
 */
#include "run/input/streamed_row_lines.h"

#include "relation/line_reader.h"
#include "run/input/row_scanner.h"

void StreamedRowLines::Load(size_t first, size_t count, const PackedRelation& into) {
  // The cursor moves only forward otherwise: after rows 0 to 3, a window from row 1 restarts at
  // the top and skips one line.
  if (first < cursor_row_) {
    cursor_row_ = 0;
    cursor_offset_ = 0;
  }
  std::string_view line;
  while (cursor_row_ < first) {
    const size_t after = NextLine(lines_, cursor_offset_, line);
    if (after == std::string_view::npos) throw TextChanged();
    cursor_offset_ = after;
    ++cursor_row_;
  }
  const SpanSink sink{into.text, &into.spans, &into.long_values};
  const RowScan scan = ScanRows(lines_.substr(cursor_offset_), into.width(), count, &sink);
  // Any other stop means fewer than `count` whole rows; throwing here leaves the cursor at row
  // `first`.
  if (scan.stop != RowScan::Stop::kMaxRows) throw TextChanged();
  cursor_offset_ += scan.rows_end;
  cursor_row_ += count;
}

size_t StreamedRowLines::LoadLines(std::string_view lines, const PackedRelation& into) {
  const SpanSink sink{into.text, &into.spans, &into.long_values};
  const RowScan scan = ScanRows(lines, into.width(), SIZE_MAX, &sink);
  if (scan.stop != RowScan::Stop::kEndOfText || scan.rows_end != lines.size()) {
    throw TextChanged();
  }
  return scan.rows;
}
