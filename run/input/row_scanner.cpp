#include "run/input/row_scanner.h"

#include <algorithm>
#include <cstdint>

namespace {

// Bytes classified at a time: their masks stay in the first-level cache
// next to the bytes themselves.
constexpr size_t kChunk = 4096;
constexpr size_t kWords = kChunk / 64;

// The first marked byte at or after `from` and before `limit`, or `limit`.
inline size_t NextMark(const uint64_t* bits, size_t from, size_t limit) {
  if (from >= limit) return limit;
  size_t w = from / 64;
  uint64_t m = bits[w] & (~uint64_t{0} << (from % 64));
  const size_t last = (limit - 1) / 64;
  while (m == 0) {
    if (++w > last) return limit;
    m = bits[w];
  }
  return std::min(64 * w + static_cast<size_t>(__builtin_ctzll(m)), limit);
}

// Calls `take(value, length)` for each value of the row line [begin, end)
// of `s`, whose commas and quotes `delimiters` marks, and returns their
// number. Byte for byte the rule of a scan that reads every byte: an
// opening quote is dropped, a comma or quote ends the value, and past a
// closing quote one more byte is skipped.
template <typename Take>
inline size_t WalkValues(const char* s, const uint64_t* delimiters, size_t begin, size_t end,
                         Take& take) {
  size_t p = begin;
  size_t count = 0;
  while (p < end) {
    if (s[p] == '\'') ++p;
    const size_t start = p;
    const size_t d = NextMark(delimiters, p, end);
    take(s + start, d - start);
    ++count;
    p = d + 1 + (d < end && s[d] == '\'' ? 1 : 0);
  }
  return count;
}

// Masks for one stretch of text: on the stack up to a chunk, else on the
// heap, kept for the next long stretch.
class MaskBuffer {
 public:
  // Room for the masks of `n` bytes.
  void Fit(size_t n) {
    const size_t words = (n + 63) / 64;
    if (words <= kWords) {
      breaks_ = stack_breaks_;
      delimiters_ = stack_delimiters_;
      return;
    }
    if (heap_.size() < 2 * words) heap_.resize(2 * words);
    breaks_ = heap_.data();
    delimiters_ = heap_.data() + words;
  }
  uint64_t* breaks() { return breaks_; }
  uint64_t* delimiters() { return delimiters_; }

 private:
  uint64_t stack_breaks_[kWords];
  uint64_t stack_delimiters_[kWords];
  std::vector<uint64_t> heap_;
  uint64_t* breaks_ = stack_breaks_;
  uint64_t* delimiters_ = stack_delimiters_;
};

// Splits the one line `line` with the rule of WalkValues.
template <typename Take>
size_t WalkLine(std::string_view line, ScanIsa isa, Take& take) {
  MaskBuffer masks;
  masks.Fit(line.size());
  ByteScannerFor(isa).classify(line.data(), line.size(), masks.breaks(), masks.delimiters());
  return WalkValues(line.data(), masks.delimiters(), 0, line.size(), take);
}

// Only counts the values of rows.
struct CountOnly {
  void BeginRow() {}
  void DropRow() {}
  void operator()(const char*, size_t) {}
};

// Stores the values of rows in a SpanSink, at most `width` of a row.
class StoreSpans {
 public:
  StoreSpans(const SpanSink& sink, size_t width) : sink_(sink), width_(width) {}
  void BeginRow() {
    row_spans_ = sink_.spans->size();
    row_long_values_ = sink_.long_values->size();
    taken_ = 0;
  }
  // Takes back the values of the row begun last.
  void DropRow() {
    sink_.spans->resize(row_spans_);
    sink_.long_values->resize(row_long_values_);
  }
  void operator()(const char* value, size_t length) {
    // A row of too many values is dropped; storing the extra ones would
    // only grow the array for nothing.
    if (taken_++ >= width_) return;
    if (length < PackedRelation::kLongValue) {
      sink_.spans->push_back(ValueSpan::Make(static_cast<uint64_t>(value - sink_.base), length));
      return;
    }
    sink_.spans->push_back(
        ValueSpan::Make(sink_.long_values->size(), PackedRelation::kLongValue));
    sink_.long_values->emplace_back(value, length);
  }

 private:
  const SpanSink& sink_;
  size_t width_;
  size_t row_spans_ = 0;
  size_t row_long_values_ = 0;
  size_t taken_ = 0;
};

template <typename Store>
RowScan ScanRowsWith(std::string_view text, size_t width, size_t max_rows, Store& store,
                     const ByteScanner& scanner) {
  RowScan scan;
  if (max_rows == 0) {
    scan.stop = RowScan::Stop::kMaxRows;
    return scan;
  }
  const size_t size = text.size();
  // Handles the line [begin, end) of `s`, whose break is at `end`; `next`
  // is the offset in `text` past that break. False when the scan stops.
  auto row = [&](const char* s, const uint64_t* delimiters, size_t begin, size_t end,
                 size_t next) -> bool {
    if (end > begin && s[end - 1] == '\r') --end;
    scan.next = next;
    if (end == begin) {
      scan.stop = RowScan::Stop::kEmptyLine;
      return false;
    }
    store.BeginRow();
    const size_t got = WalkValues(s, delimiters, begin, end, store);
    if (got != width) {
      store.DropRow();
      scan.stop = RowScan::Stop::kWrongWidth;
      scan.values = got;
      return false;
    }
    ++scan.rows;
    scan.rows_end = next;
    if (scan.rows == max_rows) {
      scan.stop = RowScan::Stop::kMaxRows;
      return false;
    }
    return true;
  };
  auto end_of_text = [&]() {
    scan.stop = RowScan::Stop::kEndOfText;
    scan.next = size;
    return scan;
  };

  MaskBuffer masks;
  size_t pos = 0;  // where the chunk starts: always at the start of a line
  while (pos < size) {
    const char* s = text.data() + pos;
    const size_t n = std::min(kChunk, size - pos);
    masks.Fit(n);
    scanner.classify(s, n, masks.breaks(), masks.delimiters());
    size_t begin = 0;
    while (true) {
      const size_t end = NextMark(masks.breaks(), begin, n);
      if (end < n) {
        if (!row(s, masks.delimiters(), begin, end, pos + end + 1)) return scan;
        begin = end + 1;
        continue;
      }
      // No break in the rest of the chunk.
      if (pos + n == size) return end_of_text();
      if (begin > 0) break;  // the next chunk starts with this line
      // A line longer than a chunk gets masks of its own.
      const size_t length = scanner.find_break(s, size - pos);
      if (length == size - pos) return end_of_text();
      masks.Fit(length);
      scanner.classify(s, length, masks.breaks(), masks.delimiters());
      if (!row(s, masks.delimiters(), 0, length, pos + length + 1)) return scan;
      begin = length + 1;
      break;
    }
    pos += begin;
  }
  return end_of_text();
}

}  // namespace

LineAt NextLine(std::string_view text, size_t from, ScanIsa isa) {
  LineAt at;
  if (from >= text.size()) {
    at.line = std::string_view(text.data() + text.size(), 0);
    at.next = text.size();
    return at;
  }
  const char* s = text.data() + from;
  const size_t left = text.size() - from;
  size_t length = ByteScannerFor(isa).find_break(s, left);
  at.has_break = length < left;
  at.next = at.has_break ? from + length + 1 : text.size();
  if (length > 0 && s[length - 1] == '\r') --length;
  at.line = std::string_view(s, length);
  return at;
}

size_t SplitValues(std::string_view line, std::vector<std::string_view>& values, ScanIsa isa) {
  auto take = [&](const char* value, size_t length) { values.emplace_back(value, length); };
  return WalkLine(line, isa, take);
}

size_t CountRowValues(std::string_view line, ScanIsa isa) {
  CountOnly count;
  return WalkLine(line, isa, count);
}

RowScan ScanRows(std::string_view text, size_t width, size_t max_rows, const SpanSink* sink,
                 ScanIsa isa) {
  const ByteScanner& scanner = ByteScannerFor(isa);
  if (sink == nullptr) {
    CountOnly count;
    return ScanRowsWith(text, width, max_rows, count, scanner);
  }
  StoreSpans store(*sink, width);
  return ScanRowsWith(text, width, max_rows, store, scanner);
}
