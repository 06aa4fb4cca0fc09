#ifndef NATJOIN_RUN_STREAMED_ROW_LINES_H_
#define NATJOIN_RUN_STREAMED_ROW_LINES_H_

#include <cstddef>
#include <string_view>

#include "relation/packed_relation.h"

/// The rows of a streamed relation as the reader left them: row lines in
/// the input text, split again a window at a time as the join asks for them.
class StreamedRowLines : public StreamedRows {
 public:
  /// Serves the rows of `lines`, each ended by a line break; the text must
  /// outlive this object.
  explicit StreamedRowLines(std::string_view lines) : lines_(lines) {}

  /// Splits rows [first, first + count) of the lines into `into`; cheapest
  /// when windows follow each other in order. Throws TextChanged when a line
  /// is missing or holds other than `into.width()` values.
  void Load(size_t first, size_t count, const PackedRelation& into) override;
  /// Splits the whole row lines `lines`, cut from the lines served, into
  /// `into`; throws TextChanged when they do not split into whole rows of
  /// `into.width()` values. It keeps no state: calls on several threads at
  /// once are safe.
  size_t LoadLines(std::string_view lines, const PackedRelation& into) override;

 private:
  std::string_view lines_;
  size_t cursor_row_ = 0;  // the row that starts at cursor_offset_
  size_t cursor_offset_ = 0;
};

#endif  // NATJOIN_RUN_STREAMED_ROW_LINES_H_
