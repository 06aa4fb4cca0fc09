#ifndef NATJOIN_RUN_INPUT_BLOCK_SCAN_H_
#define NATJOIN_RUN_INPUT_BLOCK_SCAN_H_

// Splitting the rows of one relation block, on several threads when the
// text is large.

#include <cstddef>
#include <string_view>
#include <vector>

#include "relation/packed_relation.h"
#include "run/input/line_count.h"
#include "run/input/row_scanner.h"

/// ScanRows over the rows at the start of `text` with no limit on their
/// number, appending the values to `into` (whose `text` they lie in), or
/// only counting them when `into` is null. With `threads` above 1 a large
/// text is cut at line breaks into pieces of about `piece_bytes` (CutPiece)
/// scanned side by side; the result, the values and the row it stops at are
/// those of one scan from the start. For an `into` that keeps row records
/// (record_bytes above 0), the rows' records are written from the start of
/// its records, which must have room for every line before the first empty
/// one, and are cut back to the rows split; see RowScan::unfit. Storing on
/// threads counts the lines of the pieces first, to know where each
/// piece's rows go, unless `counted` gives them (CountLinesInPieces of the
/// same text and piece_bytes); each thread then maps in the pages its rows
/// are written to (PopulatePages) before it splits them, so that room
/// reserved for them need not be mapped in ahead.
RowScan ScanBlock(std::string_view text, size_t width, const PackedRelation* into,
                  size_t threads = 1, size_t piece_bytes = size_t{2} << 20,
                  const std::vector<LinePiece>* counted = nullptr);

#endif  // NATJOIN_RUN_INPUT_BLOCK_SCAN_H_
