#ifndef NATJOIN_RUN_INPUT_LINE_COUNT_H_
#define NATJOIN_RUN_INPUT_LINE_COUNT_H_

#include <cstddef>
#include <string_view>
#include <vector>

/// The number of lines LineReader reads from the start of `text` before an
/// empty one (a line break alone, or after one carriage return), counting
/// only lines ended by a line break. Looks at sixteen bytes at a time. Sets
/// `*found_empty`, when given, to whether an empty line ended the count.
size_t LinesBeforeEmptyLine(std::string_view text, bool* found_empty = nullptr);

/// One piece of a text cut at line breaks, for threads to work on side by
/// side: the lines that start in its share of the text's bytes.
struct LinePiece {
  size_t begin = 0;  // the start of a line
  size_t end = 0;    // just past a line break, or the end of the text
  /// Its lines before an empty one (LinesBeforeEmptyLine), and whether it
  /// holds an empty line.
  size_t lines = 0;
  bool empty_line = false;
};

/// Piece `number` of `text` cut into pieces of about `piece_bytes`: the
/// lines that start in bytes [number * piece_bytes, (number + 1) *
/// piece_bytes), the whole of the last of them included. Its lines are not
/// counted. Empty (begin == end) where no line starts there. Cutting a
/// piece looks at its own bytes and at the line that runs past its end,
/// not at the pieces before it, so that pieces can be cut on many threads
/// at once.
LinePiece CutPiece(std::string_view text, size_t piece_bytes, size_t number);

/// LinesBeforeEmptyLine of `text`, counted on up to `threads` threads: the
/// text is cut into pieces (CutPiece), handed out in order, each counted on
/// its own; no piece after one holding an empty line is handed out, so that
/// at most a piece for each thread is counted past the end of the count.
/// Returns the pieces up to the one holding the first empty line, or to the
/// end of the text, none empty, in order, each counted: their lines summed
/// are the count.
std::vector<LinePiece> CountLinesInPieces(std::string_view text, size_t piece_bytes,
                                          size_t threads);

#endif  // NATJOIN_RUN_INPUT_LINE_COUNT_H_
