#ifndef NATJOIN_RELATION_PACKED_RELATION_H_
#define NATJOIN_RELATION_PACKED_RELATION_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/uninitialized_allocator.h"

/// One column as a header line declares it: name, type code and size text.
/// It holds no values.
struct ColumnDecl {
  /// The column name.
  std::string nev;
  /// Type code: 'I' for an int column, 'S' for a char(N) column, a space for
  /// a column whose type word began with neither letter.
  char id = ' ';
  /// The size written between the type word's parentheses, kept as text.
  std::string meret;
};

/// Where one value lies in the text of its relation: eight bytes instead
/// of a sixteen-byte view, so that twice as many fit in memory and cache.
/// The offset takes the high 40 bits, the length the low 24.
struct ValueSpan {
  uint64_t bits;  // left unset by default, so that arrays of spans can grow unwritten

  static constexpr uint64_t kLengthMask = (uint64_t{1} << 24) - 1;
  static ValueSpan Make(uint64_t offset, uint64_t length) { return {(offset << 24) | length}; }
  /// From PackedRelation::text; for a long value, its entry in
  /// PackedRelation::long_values.
  uint64_t offset() const { return bits >> 24; }
  /// PackedRelation::kLongValue for a long value.
  uint64_t length() const { return bits & kLengthMask; }
};

/// An array of spans that grows without writing its new elements: they are
/// written right after, by whoever made room for them.
using SpanVector = std::vector<ValueSpan, UninitializedAllocator<ValueSpan>>;

/// An array of row records (PackedRelation::records) that grows without
/// writing its new bytes.
using RecordVector = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

/// Thrown when a streamed relation's rows no longer split as they did when
/// the relation was read: the text they lie in changed in between.
struct TextChanged : std::runtime_error {
  TextChanged() : std::runtime_error("the rows changed after they were read") {}
};

struct PackedRelation;

/// Where a streamed relation's rows come from: whoever read the relation
/// keeps them in its own form and hands their values over a window at a
/// time.
class StreamedRows {
 public:
  virtual ~StreamedRows() = default;
  /// Appends the values of rows [first, first + count) to `into`, row after
  /// row, with PackedRelation::Append; each value must lie in `into.text`.
  /// Calls come with `first` rising, and may start over from row 0. Throws
  /// TextChanged when the rows no longer split as when they were read.
  virtual void Load(size_t first, size_t count, const PackedRelation& into) = 0;
  /// Appends the values of `lines`, whole row lines cut from the relation's
  /// row_text, to `into` as Load does, and returns how many rows they held.
  /// Throws TextChanged when they no longer split into rows of into.width()
  /// values. Calls may come from several threads at once, each with lines of
  /// its own. Only a relation with row_text is asked; the rest throw
  /// std::logic_error.
  virtual size_t LoadLines(std::string_view lines, const PackedRelation& into);
};

/// A relation whose values lie in text that outlives it, stored row by row
/// in one array: the compact form the batch run joins. A streamed relation
/// leaves its rows where they were read and holds the values of a window of
/// rows at a time (LoadWindow), for a relation that is only ever read in
/// order.
struct PackedRelation {
  /// Length marking a value of kLongValue bytes or more.
  static constexpr uint64_t kLongValue = ValueSpan::kLengthMask;
  /// The longest `text` may be: a span's offset into it takes 40 bits.
  static constexpr uint64_t kMostTextBytes = uint64_t{1} << 40;

  /// The relation's name as its header line gave it.
  std::string nev;
  /// The column declarations.
  std::vector<ColumnDecl> oszlopok;
  /// The text the values lie in.
  const char* text = nullptr;
  /// Values, row after row: value (r, c) is at SpanIndex(r, c). Empty for
  /// a relation that keeps row records.
  mutable SpanVector spans;
  /// Values too long for a span's length.
  mutable std::vector<std::string_view> long_values;
  /// A narrow relation held whole may keep its values in row records
  /// instead of spans, half the memory or less: record_bytes (RecordBytes
  /// of its width) a row, row after row. A record holds the offset of the
  /// row's first value from `record_text` in four bytes, then for each value
  /// its start from the first value's and its length, a byte each. Empty,
  /// with record_bytes 0, for a relation whose values are in `spans`. The
  /// rows are split into records only while each fits one (its offset below
  /// 2^32, kRecordReach for the rest): a relation with a row that does not
  /// is split into spans instead (RowScan::unfit).
  mutable RecordVector records;
  /// Where the offsets of row records count from.
  const char* record_text = nullptr;
  /// Bytes of a row record; 0 when the values are in `spans`.
  size_t record_bytes = 0;
  /// The text itself, when the relation holds it.
  std::vector<char> owned_text;
  /// Number of rows.
  size_t rows = 0;
  /// The relation's row lines in `text`, each ended by a line break, as
  /// the reader found them; empty for a relation built elsewhere.
  std::string_view row_text;
  /// For a streamed relation, where its rows are loaded from; null for a
  /// relation held whole.
  std::unique_ptr<StreamedRows> streamed;

  PackedRelation() = default;
  PackedRelation(PackedRelation&&) = default;
  PackedRelation& operator=(PackedRelation&&) = default;
  // A copy would point into the original's text, which a relation holding
  // its own text takes with it.
  PackedRelation(const PackedRelation&) = delete;
  PackedRelation& operator=(const PackedRelation&) = delete;

  /// Number of columns.
  size_t width() const { return oszlopok.size(); }
  /// The widest relation that may keep row records.
  static constexpr size_t kMostRecordWidth = 8;
  /// The furthest a value may start from its row's first value, and the
  /// longest it may be, in a row record.
  static constexpr size_t kRecordReach = UINT8_MAX;
  /// Bytes of a row record of `width` values.
  static constexpr size_t RecordBytes(size_t width) { return sizeof(uint32_t) + 2 * width; }
  /// Where value (r, c) is in `spans`, for a relation without row records;
  /// for a streamed relation, row r must be in the loaded window.
  size_t SpanIndex(size_t r, size_t c) const { return (r - window_first_) * oszlopok.size() + c; }
  /// The value at `index` of the span array.
  std::string_view At(size_t index) const {
    const ValueSpan span = spans[index];
    if (span.length() != kLongValue) return {text + span.offset(), span.length()};
    return long_values[span.offset()];
  }
  /// The value of row `r` in column `c`.
  std::string_view Value(size_t r, size_t c) const {
    if (record_bytes != 0) {
      const uint8_t* record = records.data() + r * record_bytes;
      uint32_t first;
      std::memcpy(&first, record, sizeof first);
      const uint8_t* value = record + sizeof first + 2 * c;
      return {record_text + first + value[0], value[1]};
    }
    return At(SpanIndex(r, c));
  }
  /// Where Value(r, c) finds where the value lies (its span or its row's
  /// record): the address to prefetch before asking for the value.
  const void* Entry(size_t r, size_t c) const {
    if (record_bytes != 0) return records.data() + r * record_bytes;
    return &spans[SpanIndex(r, c)];
  }
  /// Appends `value`, which must lie in `text` (of at most kMostTextBytes),
  /// as the next value.
  void Append(std::string_view value) const {
    if (value.size() < kLongValue) {
      spans.push_back(ValueSpan::Make(static_cast<uint64_t>(value.data() - text), value.size()));
      return;
    }
    spans.push_back(ValueSpan::Make(long_values.size(), kLongValue));
    long_values.push_back(value);
  }
  /// For a streamed relation, loads the values of rows [first, first +
  /// count) in place of those loaded before; cheapest when windows follow
  /// each other in order. The loaded values are a cache: the relation's
  /// content does not change. Does nothing for a relation held whole.
  /// Throws TextChanged when the rows no longer split as when they were
  /// read.
  void LoadWindow(size_t first, size_t count) const;

 private:
  mutable size_t window_first_ = 0;  // the row spans[0] belongs to
};

#endif  // NATJOIN_RELATION_PACKED_RELATION_H_
