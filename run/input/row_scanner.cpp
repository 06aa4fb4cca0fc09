#include "run/input/row_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/invariant.h"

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
// closing quote one more byte is skipped. Adds to `suspect` each quote that
// ends a value it did not open, each comma that ends one a quote opened,
// and each closing quote followed by a byte other than a comma.
template <typename Take>
inline size_t WalkValues(const char* s, const uint64_t* delimiters, size_t begin, size_t end,
                         Take& take, size_t& suspect) {
  size_t p = begin;
  size_t count = 0;
  while (p < end) {
    const bool opened = s[p] == '\'';
    p += opened ? 1 : 0;
    const size_t start = p;
    const size_t d = NextMark(delimiters, p, end);
    take(s + start, d - start);
    ++count;
    const bool quote = d < end && s[d] == '\'';
    suspect += (d < end && quote != opened) ? 1 : 0;
    if (quote && opened && d + 1 < end && s[d + 1] != ',') ++suspect;
    p = d + 1 + (quote ? 1 : 0);
  }
  return count;
}

// Whether `bits` marks a byte in [begin, end), for begin < end.
inline bool AnyMark(const uint64_t* bits, size_t begin, size_t end) {
  return NextMark(bits, begin, end) < end;
}

// Calls `at(offset)` for each byte `bits` marks in [begin, end), in order,
// for begin < end.
template <typename At>
inline void ForEachMark(const uint64_t* bits, size_t begin, size_t end, At&& at) {
  size_t w = begin / 64;
  const size_t last = (end - 1) / 64;
  uint64_t m = bits[w] & (~uint64_t{0} << (begin % 64));
  while (true) {
    if (w == last && end % 64 != 0) m &= ~uint64_t{0} >> (64 - end % 64);
    for (; m != 0; m &= m - 1) at(64 * w + static_cast<size_t>(__builtin_ctzll(m)));
    if (++w > last) return;
    m = bits[w];
  }
}

// WalkValues, faster on a line without quotes: there every comma ends a
// value, so the values follow from the commas' bits alone, with no byte
// read and no search from each value's start.
template <typename Take>
inline size_t WalkRow(const char* s, const uint64_t* delimiters, const uint64_t* quotes,
                      size_t begin, size_t end, Take& take, size_t& suspect) {
  if (begin == end || AnyMark(quotes, begin, end)) {
    return WalkValues(s, delimiters, begin, end, take, suspect);
  }
  size_t p = begin;
  size_t count = 0;
  ForEachMark(delimiters, begin, end, [&](size_t comma) {
    take(s + p, comma - p);
    ++count;
    p = comma + 1;
  });
  // A comma at the very end adds no empty value.
  if (p < end) {
    take(s + p, end - p);
    ++count;
  }
  return count;
}

// The number of bytes `bits` marks in [begin, end), for begin < end.
inline size_t CountMarks(const uint64_t* bits, size_t begin, size_t end) {
  size_t w = begin / 64;
  const size_t last = (end - 1) / 64;
  uint64_t m = bits[w] & (~uint64_t{0} << (begin % 64));
  size_t count = 0;
  while (true) {
    if (w == last && end % 64 != 0) m &= ~uint64_t{0} >> (64 - end % 64);
    count += CountBits(m);
    if (++w > last) return count;
    m = bits[w];
  }
}

// The number of values WalkRow finds in the line [begin, end) of `s`, for
// begin < end, without walking them where it can: on a line without
// quotes every comma ends a value, and the text after the last one is one
// more unless the line ends with the comma.
inline size_t CountRow(const char* s, const uint64_t* delimiters, const uint64_t* quotes,
                       size_t begin, size_t end, size_t& suspect) {
  if (AnyMark(quotes, begin, end)) {
    auto take = [](const char*, size_t) {};
    return WalkValues(s, delimiters, begin, end, take, suspect);
  }
  return CountMarks(delimiters, begin, end) + (s[end - 1] != ',' ? 1 : 0);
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
      quotes_ = stack_quotes_;
      return;
    }
    if (heap_.size() < 3 * words) heap_.resize(3 * words);
    breaks_ = heap_.data();
    delimiters_ = heap_.data() + words;
    quotes_ = heap_.data() + 2 * words;
  }
  // Classifies the `n` bytes at `p`, which Fit made room for.
  void Classify(const ByteScanner& scanner, const char* p, size_t n) {
    scanner.classify(p, n, breaks_, delimiters_, quotes_);
  }
  const uint64_t* breaks() const { return breaks_; }
  const uint64_t* delimiters() const { return delimiters_; }
  const uint64_t* quotes() const { return quotes_; }

 private:
  uint64_t stack_breaks_[kWords];
  uint64_t stack_delimiters_[kWords];
  uint64_t stack_quotes_[kWords];
  std::vector<uint64_t> heap_;
  uint64_t* breaks_ = stack_breaks_;
  uint64_t* delimiters_ = stack_delimiters_;
  uint64_t* quotes_ = stack_quotes_;
};

// Splits the one line `line` with the rule of WalkValues.
template <typename Take>
size_t WalkLine(std::string_view line, ScanIsa isa, Take& take) {
  MaskBuffer masks;
  masks.Fit(line.size());
  masks.Classify(ByteScannerFor(isa), line.data(), line.size());
  size_t suspect = 0;
  return WalkRow(line.data(), masks.delimiters(), masks.quotes(), 0, line.size(), take, suspect);
}

// Only counts the values of rows (see CountRow).
struct CountOnly {};

// Stores the values of rows in a SpanSink. The span array is grown ahead
// of the rows and written through a plain pointer, which the compiler keeps
// in a register; Finish cuts it back to the values stored. A sink without
// an array is written at its place and never grown.
class StoreSpans {
 public:
  StoreSpans(const SpanSink& sink, size_t width)
      : sink_(sink), width_(width), used_(sink.spans == nullptr ? 0 : sink.spans->size()) {}

  // Splits one row with `split(take)`, keeps its values when there are
  // `width` of them, and returns their number.
  template <typename Split>
  size_t Row(Split&& split) {
    ValueSpan* out;
    if (sink_.spans == nullptr) {
      out = sink_.place + used_;
    } else {
      SpanVector& spans = *sink_.spans;
      if (spans.size() < used_ + width_) {
        // Room ahead within the capacity, but not so far that reserved
        // memory is written (and faulted in) long before it holds values.
        spans.resize(std::max(used_ + width_, std::min(spans.capacity(), used_ + kAhead)));
      }
      out = spans.data() + used_;
    }
    const size_t long_values = sink_.long_values->size();
    size_t taken = 0;
    auto take = [&](const char* value, size_t length) {
      // The values past `width` belong to a row that is dropped anyway.
      if (taken++ >= width_) return;
      if (length < PackedRelation::kLongValue) [[likely]] {
        *out++ = ValueSpan::Make(static_cast<uint64_t>(value - sink_.base), length);
      } else {
        *out++ = ValueSpan::Make(sink_.long_values->size(), PackedRelation::kLongValue);
        sink_.long_values->emplace_back(value, length);
      }
    };
    const size_t got = split(take);
    if (got == width_) {
      used_ += width_;
    } else {
      sink_.long_values->resize(long_values);
    }
    return got;
  }
  void Finish() {
    if (sink_.spans != nullptr) sink_.spans->resize(used_);
  }

 private:
  static constexpr size_t kAhead = 8192;  // spans made room for at a time

  const SpanSink& sink_;
  size_t width_;
  size_t used_;  // spans holding values; the rest of the array is room ahead
};

// Stores the values of rows as row records in a RecordSink. A row that
// does not fit a record is noted, and the scan goes on.
class StoreRecords {
 public:
  StoreRecords(const RecordSink& sink, size_t width)
      : sink_(sink), width_(width), bytes_(PackedRelation::RecordBytes(width)) {
    D_ASSERT(width >= 1 && width <= PackedRelation::kMostRecordWidth);
  }

  // Splits one row with `split(take)`, keeps its values when there are
  // `width` of them, and returns their number.
  template <typename Split>
  size_t Row(Split&& split) {
    const char* starts[PackedRelation::kMostRecordWidth];
    size_t lengths[PackedRelation::kMostRecordWidth];
    size_t taken = 0;
    auto take = [&](const char* value, size_t length) {
      // The values past `width` belong to a row that is dropped anyway.
      if (taken < width_) {
        starts[taken] = value;
        lengths[taken] = length;
      }
      ++taken;
    };
    const size_t got = split(take);
    if (got != width_) return got;
    if (rows_ == sink_.room) {
      unfit_ = true;
      return got;
    }
    uint8_t* out = sink_.place + rows_ * bytes_;
    ++rows_;
    const auto first = static_cast<uint64_t>(starts[0] - sink_.base);
    bool fits = first <= UINT32_MAX;
    uint8_t* value = out + sizeof(uint32_t);
    for (size_t c = 0; c < width_; ++c, value += 2) {
      const auto from = static_cast<size_t>(starts[c] - starts[0]);
      fits = fits && from <= PackedRelation::kRecordReach &&
             lengths[c] <= PackedRelation::kRecordReach;
      value[0] = static_cast<uint8_t>(from);
      value[1] = static_cast<uint8_t>(lengths[c]);
    }
    const auto offset = static_cast<uint32_t>(first);
    std::memcpy(out, &offset, sizeof offset);
    unfit_ = unfit_ || !fits;
    return got;
  }
  // Whether a row did not fit its record.
  bool unfit() const { return unfit_; }

 private:
  const RecordSink& sink_;
  size_t width_;
  size_t bytes_;
  size_t rows_ = 0;  // rows stored
  bool unfit_ = false;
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
  auto row = [&](const char* s, const MaskBuffer& masks, size_t begin, size_t end,
                 size_t next) -> bool {
    if (end > begin && s[end - 1] == '\r') --end;
    scan.next = next;
    if (end == begin) {
      scan.stop = RowScan::Stop::kEmptyLine;
      return false;
    }
    // A row that ends with a comma, or with a ')' as a header does, is
    // looked at again if warnings are wanted.
    const char last = s[end - 1];
    scan.suspect += (last == ',' || last == ')') ? 1 : 0;
    size_t got;
    if constexpr (std::is_same_v<Store, CountOnly>) {
      got = CountRow(s, masks.delimiters(), masks.quotes(), begin, end, scan.suspect);
    } else {
      got = store.Row([&](auto& take) {
        return WalkRow(s, masks.delimiters(), masks.quotes(), begin, end, take, scan.suspect);
      });
    }
    if (got != width) {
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
    masks.Classify(scanner, s, n);
    size_t begin = 0;
    while (true) {
      const size_t end = NextMark(masks.breaks(), begin, n);
      if (end < n) {
        if (!row(s, masks, begin, end, pos + end + 1)) return scan;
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
      masks.Classify(scanner, s, length);
      if (!row(s, masks, 0, length, pos + length + 1)) return scan;
      begin = length + 1;
      break;
    }
    pos += begin;
  }
  return end_of_text();
}

}  // namespace

size_t SplitValues(std::string_view line, std::vector<std::string_view>& values, ScanIsa isa) {
  auto take = [&](const char* value, size_t length) { values.emplace_back(value, length); };
  return WalkLine(line, isa, take);
}

size_t CountRowValues(std::string_view line, ScanIsa isa) {
  auto take = [](const char*, size_t) {};
  return WalkLine(line, isa, take);
}

RowScan ScanRows(std::string_view text, size_t width, size_t max_rows, const SpanSink* sink,
                 ScanIsa isa) {
  const ByteScanner& scanner = ByteScannerFor(isa);
  if (sink == nullptr) {
    CountOnly count;
    return ScanRowsWith(text, width, max_rows, count, scanner);
  }
  StoreSpans store(*sink, width);
  const RowScan scan = ScanRowsWith(text, width, max_rows, store, scanner);
  store.Finish();
  return scan;
}

RowScan ScanRows(std::string_view text, size_t width, size_t max_rows, const RecordSink& sink,
                 ScanIsa isa) {
  StoreRecords store(sink, width);
  RowScan scan = ScanRowsWith(text, width, max_rows, store, ByteScannerFor(isa));
  scan.unfit = store.unfit();
  return scan;
}
