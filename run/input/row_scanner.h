#ifndef NATJOIN_RUN_INPUT_ROW_SCANNER_H_
#define NATJOIN_RUN_INPUT_ROW_SCANNER_H_

// Splitting row lines into values a vector of bytes at a time, by the same
// rules as reading them one byte at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "relation/packed_relation.h"
#include "run/input/byte_masks.h"

/// Appends the values of the row line `line` to `values`, as views into
/// `line`, and returns how many: a value stands bare or between single
/// quotes, which are dropped; a comma or quote ends a value, and the byte
/// after a closing quote is skipped; a comma at the very end of the line
/// adds no empty value, two commas in a row give an empty one.
size_t SplitValues(std::string_view line, std::vector<std::string_view>& values,
                   ScanIsa isa = ScanIsa::kBest);

/// The number of values SplitValues finds in `line`.
size_t CountRowValues(std::string_view line, ScanIsa isa = ScanIsa::kBest);

/// Where ScanRows stores the values of the rows it splits, as PackedRelation
/// keeps them: a span from `base` each, a value too long for a span in
/// `long_values`.
struct SpanSink {
  const char* base = nullptr;
  SpanVector* spans = nullptr;
  std::vector<std::string_view>* long_values = nullptr;
  /// Where the spans go, one row after another, when `spans` is null: the
  /// caller has made room for every row the scan can split, the one that
  /// stops it included.
  ValueSpan* place = nullptr;
};

/// Where ScanRows stores the rows it splits as row records
/// (PackedRelation::records): a row's record after the one before from
/// `place`, which has room for `room` of them, with the rows' offsets
/// counted from `base`. A row past the room does not fit (RowScan::unfit).
struct RecordSink {
  const char* base = nullptr;
  uint8_t* place = nullptr;
  size_t room = 0;
};

/// What ScanRows did with the rows of one block.
struct RowScan {
  /// Why the scan stopped.
  enum class Stop {
    kEmptyLine,   // at an empty line (or one holding only a carriage return)
    kEndOfText,   // the text ended: a last line without a break is no row
    kWrongWidth,  // a row has another number of values than asked for
    kMaxRows,     // it split as many rows as asked for
  };
  Stop stop = Stop::kEndOfText;
  /// Rows split, each of the asked number of values.
  size_t rows = 0;
  /// Offset just past the line break of the last row split (0 with none).
  size_t rows_end = 0;
  /// Offset just past the line the scan stopped at: past its line break,
  /// or the end of the text; rows_end for kMaxRows.
  size_t next = 0;
  /// For kWrongWidth, the number of values of the row it stopped at.
  size_t values = 0;
  /// Where the rows split may be read otherwise than they look: a count
  /// of rows that end with a comma or a ')', and of stretches of text
  /// whose quotes may not all open or close a whole value. 0 when nothing
  /// can be; above 0, CheckRowLines tells what is (perhaps nothing).
  size_t suspect = 0;
  /// With a RecordSink, whether a row split did not fit a record (a value
  /// too long or too far from the row's first, the row too far from the
  /// base, or no room left): the rows are split and counted all the same,
  /// but their records are not all written.
  bool unfit = false;
  /// Lines read, as a LineReader would count them: rows + 1, except for
  /// kMaxRows.
  size_t lines() const { return rows + (stop == Stop::kMaxRows ? 0 : 1); }
};

/// Splits the row lines at the start of `text` into values until an empty
/// line, the end of the text, a row of another width than `width`, or
/// `max_rows` rows. With `sink`, appends the values of each row split to it
/// (none of the row of the wrong width); without, only counts. Reserving the
/// span array ahead saves its growing: the scan fills it up to its capacity
/// before it asks for more.
RowScan ScanRows(std::string_view text, size_t width, size_t max_rows, const SpanSink* sink,
                 ScanIsa isa = ScanIsa::kBest);

/// ScanRows storing the rows split as row records in `sink`, for a width of
/// 1 to PackedRelation::kMostRecordWidth.
RowScan ScanRows(std::string_view text, size_t width, size_t max_rows, const RecordSink& sink,
                 ScanIsa isa = ScanIsa::kBest);

#endif  // NATJOIN_RUN_INPUT_ROW_SCANNER_H_
