#include "run/input/block_scan.h"

#include <cstring>
#include <exception>
#include <span>
#include <thread>
#include <vector>

#include "relation/huge_pages.h"

namespace {

// One piece of text scanned on its own.
struct Piece {
  size_t begin = 0;  // offset in the block's text, at the start of a line
  size_t end = 0;    // just past a line break, or the end of the text
  SpanVector spans;
  std::vector<std::string_view> long_values;
  RowScan scan;
  std::exception_ptr failure;
};

// Scans `piece` of `text` into its own arrays, or straight into `direct`
// when given.
void ScanPiece(std::string_view text, size_t width, const char* base, bool store, Piece& piece,
               const PackedRelation* direct = nullptr) {
  try {
    const std::string_view part = text.substr(piece.begin, piece.end - piece.begin);
    if (!store) {
      piece.scan = ScanRows(part, width, SIZE_MAX, nullptr);
      return;
    }
    if (direct != nullptr) {
      const SpanSink sink{direct->text, &direct->spans, &direct->long_values};
      piece.scan = ScanRows(part, width, SIZE_MAX, &sink);
      return;
    }
    // A row of `width` values takes at least `width` bytes with its break.
    // The reserved memory is only touched as values are stored.
    piece.spans.clear();
    piece.long_values.clear();
    ReserveHuge(piece.spans, part.size() / (width + 1) * width + width);
    const SpanSink sink{base, &piece.spans, &piece.long_values};
    piece.scan = ScanRows(part, width, SIZE_MAX, &sink);
  } catch (...) {
    piece.failure = std::current_exception();
  }
}

// Appends the values of `piece` to `into`, their long values renumbered.
void Append(const Piece& piece, const PackedRelation& into) {
  // An empty piece may have no array at all: memcpy must not see its null.
  if (piece.spans.empty()) return;
  const size_t long_base = into.long_values.size();
  const size_t old = into.spans.size();
  into.spans.resize(old + piece.spans.size());
  std::memcpy(into.spans.data() + old, piece.spans.data(), piece.spans.size() * sizeof(ValueSpan));
  if (piece.long_values.empty()) return;
  for (size_t i = old; i < into.spans.size(); ++i) {
    const ValueSpan span = into.spans[i];
    if (span.length() == PackedRelation::kLongValue) {
      into.spans[i] = ValueSpan::Make(span.offset() + long_base, PackedRelation::kLongValue);
    }
  }
  into.long_values.insert(into.long_values.end(), piece.long_values.begin(),
                          piece.long_values.end());
}

RowScan ScanSerial(std::string_view text, size_t width, const PackedRelation* into) {
  if (into == nullptr) return ScanRows(text, width, SIZE_MAX, nullptr);
  const SpanSink sink{into->text, &into->spans, &into->long_values};
  return ScanRows(text, width, SIZE_MAX, &sink);
}

}  // namespace

RowScan ScanBlock(std::string_view text, size_t width, const PackedRelation* into, size_t threads,
                  size_t piece_bytes) {
  // The pieces of one round are scanned side by side; a block that ends
  // within a round wastes at most the work on the pieces after its end,
  // which run on the other threads.
  if (threads <= 1 || text.size() < 2 * piece_bytes) return ScanSerial(text, width, into);
  const char* base = into == nullptr ? nullptr : into->text;
  RowScan total;
  size_t offset = 0;
  // The pieces of every round, their arrays kept for the next.
  std::vector<Piece> kept(threads);
  while (true) {
    // Cut the next round of pieces at line breaks.
    std::span<Piece> pieces(kept.data(), 0);
    for (size_t begin = offset; pieces.size() < threads && begin < text.size();) {
      size_t end = text.size();
      if (text.size() - begin > piece_bytes) {
        const char* at = static_cast<const char*>(std::memchr(
            text.data() + begin + piece_bytes, '\n', text.size() - begin - piece_bytes));
        if (at != nullptr) end = static_cast<size_t>(at - text.data()) + 1;
      }
      pieces = std::span<Piece>(kept.data(), pieces.size() + 1);
      pieces.back().begin = begin;
      pieces.back().end = end;
      begin = end;
    }
    if (pieces.empty()) {  // the text ends with the last round
      total.stop = RowScan::Stop::kEndOfText;
      total.next = text.size();
      return total;
    }
    std::vector<std::thread> workers;
    workers.reserve(pieces.size() - 1);
    for (size_t k = 1; k < pieces.size(); ++k) {
      workers.emplace_back(ScanPiece, text, width, base, into != nullptr, std::ref(pieces[k]),
                           nullptr);
    }
    // The first piece of a round always counts: it goes straight into
    // `into`, with nothing to copy after.
    ScanPiece(text, width, base, into != nullptr, pieces[0], into);
    for (std::thread& worker : workers) worker.join();

    // A piece counts only when every piece before it ran to its end without
    // stopping: then it starts where one scan from the start would be.
    for (Piece& piece : pieces) {
      if (piece.failure) std::rethrow_exception(piece.failure);
      if (into != nullptr && &piece != &pieces[0]) Append(piece, *into);
      total.rows += piece.scan.rows;
      if (piece.scan.rows > 0) total.rows_end = piece.begin + piece.scan.rows_end;
      if (piece.scan.stop != RowScan::Stop::kEndOfText || piece.end == text.size()) {
        total.stop = piece.scan.stop;
        total.values = piece.scan.values;
        total.next = piece.begin + piece.scan.next;
        return total;
      }
    }
    offset = pieces.back().end;
  }
}
