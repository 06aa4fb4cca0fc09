#include "run/input/row_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
                      size_t begin, size_t end, Take& take) {
  if (begin == end || AnyMark(quotes, begin, end)) {
    return WalkValues(s, delimiters, begin, end, take);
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
                       size_t begin, size_t end) {
  if (AnyMark(quotes, begin, end)) {
    auto take = [](const char*, size_t) {};
    return WalkValues(s, delimiters, begin, end, take);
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

// Each bit set from the lowest to bit i of `x` flips bit i of the result:
// bit i is set where an odd number of bits of `x` up to it are.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

#if defined(__x86_64__)
// PrefixXor by a carry-less multiply with all ones.
__attribute__((target("pclmul"))) inline uint64_t PrefixXorClmul(uint64_t x) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<int64_t>(x)), _mm_set1_epi8(-1), 0)));
}
#else
inline uint64_t PrefixXorClmul(uint64_t x) { return PrefixXor(x); }
#endif

// Whether the lines in [0, to) of the stretch `s`, whose masks are
// `quotes`, `delimiters` and `breaks`, may hold a quote read otherwise than it looks: 0 when they
// surely do not. A stretch starts at the start of a line, and `to` is just
// past a line break or where a line ends. In the lines there the quotes
// surely read as they look when each one is next to a comma or the line's
// start or end (a carriage return before the line break counts as the
// end), no comma stands between two quotes, and no line ends inside quotes:
// then every quoted value is a whole value. Looks at 64 bytes at a time,
// and at none where neither a quote nor an open one is.
template <bool kCarrylessMultiply>
inline size_t QuoteSlipsWith(const char* s, const uint64_t* quotes, const uint64_t* delimiters,
                             const uint64_t* breaks, size_t to) {
  const size_t words = (to + 63) / 64;
  const size_t last = words - 1;
  // The bytes from `to` on belong to lines not done yet.
  const uint64_t last_valid = to % 64 == 0 ? ~uint64_t{0} : ~uint64_t{0} >> (64 - to % 64);
  uint64_t any = 0;
  for (size_t w = 0; w < last; ++w) any |= quotes[w];
  if ((any | (quotes[last] & last_valid)) == 0) return 0;

  uint64_t inside_before = 0;  // all ones when the byte before the word is inside quotes
  uint64_t edge_before = 1;    // the stretch starts a line
  uint64_t slips = 0;
  // Commas and line breaks.
  uint64_t edges = (delimiters[0] & ~quotes[0]) | breaks[0];
  const auto word = [&](size_t w, uint64_t q, uint64_t next_edges, uint64_t valid) {
    uint64_t inside;
    if constexpr (kCarrylessMultiply) {
      inside = PrefixXorClmul(q);
    } else {
      inside = PrefixXor(q);
    }
    inside ^= inside_before;
    uint64_t lone = q & ~((edges >> 1) | (next_edges << 63) | (edges << 1) | edge_before);
    if (lone != 0) [[unlikely]] {
      // A quote before the carriage return of a CR LF is at the line's end.
      for (uint64_t m = lone; m != 0; m &= m - 1) {
        const size_t at = 64 * w + static_cast<size_t>(__builtin_ctzll(m));
        const size_t after = at + 2;
        if (s[at + 1] == '\r' && (after >= to || ((breaks[after / 64] >> (after % 64)) & 1) != 0)) {
          lone &= ~(uint64_t{1} << (at % 64));
        }
      }
    }
    slips |= lone | (edges & inside & valid);
    inside_before = (inside >> 63) != 0 ? ~uint64_t{0} : 0;
    edge_before = edges >> 63;
    edges = next_edges;
  };
  for (size_t w = 0; w < last; ++w) {
    word(w, quotes[w], (delimiters[w + 1] & ~quotes[w + 1]) | breaks[w + 1], ~uint64_t{0});
  }
  // The last line there ends at `to`, which is no byte of the masks when
  // it ends without its break.
  edges &= last_valid;
  uint64_t end_edge = 1;
  if (to % 64 != 0) {
    edges |= uint64_t{1} << (to % 64);
    end_edge = 0;
  }
  word(last, quotes[last] & last_valid, end_edge, last_valid);
  return slips != 0 ? 1 : 0;
}

size_t QuoteSlipsPlain(const char* s, const uint64_t* quotes, const uint64_t* delimiters,
                       const uint64_t* breaks, size_t to) {
  return QuoteSlipsWith<false>(s, quotes, delimiters, breaks, to);
}

#if defined(__x86_64__)
__attribute__((target("pclmul"), flatten)) size_t QuoteSlipsClmul(const char* s,
                                                                  const uint64_t* quotes,
                                                                  const uint64_t* delimiters,
                                                                  const uint64_t* breaks,
                                                                  size_t to) {
  return QuoteSlipsWith<true>(s, quotes, delimiters, breaks, to);
}
#endif

// QuoteSlipsWith, with a carry-less multiply where the CPU has one.
inline size_t QuoteSlips(const char* s, const MaskBuffer& masks, size_t to) {
  if (to == 0) return 0;
#if defined(__x86_64__)
  static const bool clmul = __builtin_cpu_supports("pclmul");
  if (clmul) return QuoteSlipsClmul(s, masks.quotes(), masks.delimiters(), masks.breaks(), to);
#endif
  return QuoteSlipsPlain(s, masks.quotes(), masks.delimiters(), masks.breaks(), to);
}

// Splits the one line `line` with the rule of WalkValues.
template <typename Take>
size_t WalkLine(std::string_view line, ScanIsa isa, Take& take) {
  MaskBuffer masks;
  masks.Fit(line.size());
  masks.Classify(ByteScannerFor(isa), line.data(), line.size());
  return WalkRow(line.data(), masks.delimiters(), masks.quotes(), 0, line.size(), take);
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
  // Places that may be read otherwise than they look: kept apart from
  // `scan` until the scan ends, in a local the compiler keeps in a
  // register, where a field of `scan` might be stored to through the
  // values' pointers.
  size_t suspect = 0;
  // Handles the line [begin, end) of `s`, whose break is at `end`; `next`
  // is the offset in `text` past that break. False when the scan stops.
  auto row = [&](const char* s, const MaskBuffer& masks, size_t begin, size_t end,
                 size_t next) -> bool {
    // A row that ends with a comma, or with a ')' as a header does, may
    // warn; the quotes of its lines are looked at a stretch at a time
    // (QuoteSlips).
    char last = end > begin ? s[end - 1] : '\n';
    if (last == '\r') {
      --end;
      last = end > begin ? s[end - 1] : '\n';
    }
    // One test for both: ')', '*', '+' and ',' are one after another.
    static_assert(')' + 3 == ',');
    if (static_cast<unsigned char>(last - ')') <= 3) [[unlikely]] {
      ++suspect;
    }
    scan.next = next;
    if (end == begin) {
      scan.stop = RowScan::Stop::kEmptyLine;
      return false;
    }
    size_t got;
    if constexpr (std::is_same_v<Store, CountOnly>) {
      got = CountRow(s, masks.delimiters(), masks.quotes(), begin, end);
    } else {
      got = store.Row([&](auto& take) {
        return WalkRow(s, masks.delimiters(), masks.quotes(), begin, end, take);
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
    scan.suspect = suspect;
    return scan;
  };
  auto stopped = [&]() {
    scan.suspect = suspect;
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
        if (!row(s, masks, begin, end, pos + end + 1)) {
          suspect += QuoteSlips(s, masks, end + 1);
          return stopped();
        }
        begin = end + 1;
        continue;
      }
      // No break in the rest of the chunk: its lines up to here are done.
      suspect += QuoteSlips(s, masks, begin);
      if (pos + n == size) return end_of_text();
      if (begin > 0) break;  // the next chunk starts with this line
      // A line longer than a chunk gets masks of its own.
      const size_t length = scanner.find_break(s, size - pos);
      if (length == size - pos) return end_of_text();
      masks.Fit(length);
      masks.Classify(scanner, s, length);
      suspect += QuoteSlips(s, masks, length);
      if (!row(s, masks, 0, length, pos + length + 1)) return stopped();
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
