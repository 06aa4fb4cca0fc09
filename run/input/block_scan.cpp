#include "run/input/block_scan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "base/huge_pages.h"
#include "base/invariant.h"
#include "base/parallel.h"
#include "run/input/line_count.h"

namespace {

// One piece of text scanned on its own, on a cache line of its own: the
// threads write theirs side by side.
struct alignas(64) Piece {
  size_t number = 0;  // its place among the pieces
  size_t begin = 0;   // offset in the block's text, at the start of a line
  size_t end = 0;     // just past a line break, or the end of the text
  // Its lines before an empty one, and whether it holds an empty line.
  size_t lines = 0;
  bool empty_line = false;
  // The row its first line is where every piece before it holds only rows.
  size_t first_row = 0;
  std::vector<std::string_view> long_values;  // its own, numbered from 0
  RowScan scan;
  std::exception_ptr failure;
};

// The pieces of a block, cut at line breaks (CutPiece) as they are asked
// for, or counted ahead, and handed out in order. A piece found to end the
// block (at an empty line, a bad row or a failure) is the last handed out
// from then on.
class Pieces {
 public:
  Pieces(std::string_view text, size_t piece_bytes) : text_(text), piece_bytes_(piece_bytes) {}

  // Hands out `counted`, pieces of this text counted ahead, and no more.
  void Adopt(const std::vector<LinePiece>& counted) {
    for (const LinePiece& line_piece : counted) {
      Piece& piece = cut_.emplace_back();
      piece.number = cut_.size() - 1;
      piece.begin = line_piece.begin;
      piece.end = line_piece.end;
      piece.lines = line_piece.lines;
      piece.empty_line = line_piece.empty_line;
    }
    all_cut_ = true;
  }

  // The next piece, or null when none is left.
  Piece* Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_ > last_) return nullptr;
    while (taken_ == cut_.size()) {
      if (all_cut_ || next_share_ >= (text_.size() + piece_bytes_ - 1) / piece_bytes_) {
        all_cut_ = true;
        return nullptr;
      }
      // A share of the bytes where no line starts gives no piece.
      const LinePiece cut = CutPiece(text_, piece_bytes_, next_share_++);
      if (cut.begin == cut.end) continue;
      Piece& piece = cut_.emplace_back();
      piece.number = cut_.size() - 1;
      piece.begin = cut.begin;
      piece.end = cut.end;
    }
    return &cut_[taken_++];
  }
  // No piece after `piece` is handed out.
  void EndAt(const Piece& piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = std::min(last_, piece.number);
  }
  // Hands the pieces cut so far out again from the first, up to `last`.
  void Restart(size_t last) {
    taken_ = 0;
    last_ = last;
  }
  // The pieces cut so far, in order.
  std::deque<Piece>& cut() { return cut_; }
  std::string_view Text(const Piece& piece) const {
    return text_.substr(piece.begin, piece.end - piece.begin);
  }

 private:
  std::string_view text_;
  size_t piece_bytes_;
  std::mutex mutex_;
  std::deque<Piece> cut_;  // a deque: pieces stay where they are as more are cut
  size_t next_share_ = 0;  // the share of the bytes CutPiece cuts next
  bool all_cut_ = false;
  size_t taken_ = 0;
  size_t last_ = SIZE_MAX;
};

// Runs `work` on the pieces `pieces` hands out, on up to `threads` threads,
// this one among them. `work` must not throw.
template <typename Work>
void OnThreads(size_t threads, Pieces& pieces, const Work& work) {
  const auto run = [&] {
    while (Piece* piece = pieces.Take()) work(*piece);
  };
  RunOnThreads(threads, [&](size_t) { run(); });
}

RowScan ScanSerial(std::string_view text, size_t width, const PackedRelation* into) {
  if (into == nullptr) return ScanRows(text, width, SIZE_MAX, nullptr);
  if (into->record_bytes != 0) {
    RecordVector& records = into->records;
    const RecordSink sink{into->record_text, records.data(), records.size() / into->record_bytes};
    const RowScan scan = ScanRows(text, width, SIZE_MAX, sink);
    if (!scan.unfit) records.resize(scan.rows * into->record_bytes);
    return scan;
  }
  const SpanSink sink{into->text, &into->spans, &into->long_values};
  return ScanRows(text, width, SIZE_MAX, &sink);
}

}  // namespace

RowScan ScanBlock(std::string_view text, size_t width, const PackedRelation* into, size_t threads,
                  size_t piece_bytes, const std::vector<LinePiece>* counted) {
  if (threads <= 1 || text.size() < 2 * piece_bytes) return ScanSerial(text, width, into);
  Pieces pieces(text, piece_bytes);
  const bool store = into != nullptr;
  const bool records = store && into->record_bytes != 0;
  const size_t old_spans = store ? into->spans.size() : 0;
  const size_t old_long_values = store ? into->long_values.size() : 0;
  // Keeps the values of the first `rows` rows split, in records or spans.
  const auto keep_rows = [&](size_t rows) {
    if (records) {
      into->records.resize(rows * into->record_bytes);
    } else {
      into->spans.resize(old_spans + rows * width);
    }
  };
  size_t last = SIZE_MAX;  // the last piece split when storing
  if (store) {
    // Every line before an empty one is a row, unless the block ends at a
    // bad one first: counting the lines of each piece tells where its rows
    // go, so that each is split straight into its place.
    if (counted != nullptr) {
      pieces.Adopt(*counted);
    } else {
      OnThreads(threads, pieces, [&](Piece& piece) {
        piece.lines = LinesBeforeEmptyLine(pieces.Text(piece), &piece.empty_line);
        if (piece.empty_line) pieces.EndAt(piece);
      });
    }
    size_t rows = 0;
    for (Piece& piece : pieces.cut()) {
      last = piece.number;
      piece.first_row = rows;
      rows += piece.lines;
      if (piece.empty_line) break;
    }
    keep_rows(rows);
    pieces.Restart(last);
  }
  OnThreads(threads, pieces, [&](Piece& piece) {
    try {
      // The pages of the piece's rows alone, whole: a page shared with the
      // piece before or after is mapped in by whichever writes it first.
      if (records) {
        PopulatePages(into->records.data() + piece.first_row * into->record_bytes,
                      piece.lines * into->record_bytes);
      } else if (store) {
        PopulatePages(into->spans.data() + old_spans + piece.first_row * width,
                      piece.lines * width * sizeof(ValueSpan));
      }
      if (records) {
        const RecordSink sink{into->record_text,
                              into->records.data() + piece.first_row * into->record_bytes,
                              piece.lines};
        piece.scan = ScanRows(pieces.Text(piece), width, SIZE_MAX, sink);
      } else if (store) {
        const SpanSink sink{into->text, nullptr, &piece.long_values,
                            into->spans.data() + old_spans + piece.first_row * width};
        piece.scan = ScanRows(pieces.Text(piece), width, SIZE_MAX, &sink);
      } else {
        piece.scan = ScanRows(pieces.Text(piece), width, SIZE_MAX, nullptr);
      }
    } catch (...) {
      piece.failure = std::current_exception();
    }
    if (piece.failure || piece.scan.stop != RowScan::Stop::kEndOfText) pieces.EndAt(piece);
  });

  // A piece counts only when every piece before it ran to its end without
  // stopping: then it starts where one scan from the start would be, and
  // every line of the pieces before it was a row.
  RowScan total;
  for (const Piece& piece : pieces.cut()) {
    if (piece.failure) {
      if (store) keep_rows(total.rows);
      std::rethrow_exception(piece.failure);
    }
    if (store) {
      // The lines were not all rows, or the block goes on past the pieces
      // split.
      if (piece.first_row != total.rows || piece.number > last) break;
      if (!piece.long_values.empty()) {
        // Renumbered after the long values of the pieces before it.
        const size_t base = into->long_values.size();
        ValueSpan* spans = into->spans.data() + old_spans + piece.first_row * width;
        for (size_t i = 0; i < piece.scan.rows * width; ++i) {
          if (spans[i].length() == PackedRelation::kLongValue) {
            spans[i] = ValueSpan::Make(spans[i].offset() + base, PackedRelation::kLongValue);
          }
        }
        into->long_values.insert(into->long_values.end(), piece.long_values.begin(),
                                 piece.long_values.end());
      }
    }
    total.rows += piece.scan.rows;
    total.suspect += piece.scan.suspect;
    total.unfit = total.unfit || piece.scan.unfit;
    if (piece.scan.rows > 0) total.rows_end = piece.begin + piece.scan.rows_end;
    if (piece.scan.stop != RowScan::Stop::kEndOfText || piece.end == text.size()) {
      total.stop = piece.scan.stop;
      total.values = piece.scan.values;
      total.next = piece.begin + piece.scan.next;
      if (store) keep_rows(total.rows);
      return total;
    }
    if (store && piece.lines != piece.scan.rows) break;
  }
  // The counted lines and the rows split disagree, which the two scans'
  // rules never let happen; were they to, the block is split again on this
  // thread.
  D_ASSERT(!"the lines counted and the rows split disagree");
  if (!store) return ScanSerial(text, width, into);
  if (!records) into->spans.resize(old_spans);
  into->long_values.resize(old_long_values);
  return ScanSerial(text, width, into);
}
