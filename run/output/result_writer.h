#ifndef NATJOIN_RUN_RESULT_WRITER_H_
#define NATJOIN_RUN_RESULT_WRITER_H_

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/invariant.h"
#include "base/output_buffer.h"
#include "engine/join_chain.h"
#include "engine/result_rows.h"
#include "relation/packed_relation.h"
#include "relation/tabla.h"

/// Writes the header line of the result block: "result(", each column as
/// its name, a space and "int" (type code 'I') or "char(" size ")",
/// separated by ", ", then ")" and a line break.
void WriteResultHeader(const std::vector<ColumnDecl>& columns, OutputBuffer& out);

/// Writes one value of a row line: bare for an int column, otherwise
/// between single quotes.
inline void WriteValue(std::string_view value, bool is_int, OutputBuffer& out) {
  if (is_int) {
    out.Append(value);
    return;
  }
  out.Put('\'');
  out.Append(value);
  out.Put('\'');
}

/// Writes the well-formed relation `t` as the result block: the header line
/// and one row line per row, values separated by ",", in stored order.
void WriteResultBlock(const Tabla& t, OutputBuffer& out);

/// The columns of the result of the chain planned as `plan` over
/// `relations`, in the order of ResultColumns.
std::vector<ColumnDecl> ResultDeclarations(const JoinChainPlan& plan,
                                           const std::vector<const PackedRelation*>& relations);

/// Writes each row it is given as a row line of the result block: its
/// values separated by ",", each as WriteValue writes it, then a line break.
/// The one writer of row lines, whichever way the join runs.
class ResultRowWriter final : public RowSink {
 public:
  /// For rows of the columns `columns` declares, in order; `out` must
  /// outlive the writer.
  ResultRowWriter(const std::vector<ColumnDecl>& columns, OutputBuffer& out);
  /// The writer `other` is, writing to `out` instead.
  ResultRowWriter(const ResultRowWriter& other, OutputBuffer& out)
      : is_int_(other.is_int_), marks_(other.marks_), out_(out) {}

  void Row(const std::vector<std::string_view>& values) override {
    size_t value_bytes = 0;
    for (const std::string_view value : values) value_bytes += value.size();
    Row(values, value_bytes);
  }
  /// Row, for `values` whose sizes add up to `value_bytes`.
  void Row(const std::vector<std::string_view>& values, size_t value_bytes) {
    D_ASSERT(values.size() == is_int_.size() && !values.empty());
    // The whole line is written in room reserved once, without a check per
    // value. What the loop reads is held in locals: the bytes it stores
    // could otherwise be where the vectors keep their ends.
    const size_t length = marks_ + value_bytes;
    char* p = out_.Reserve(length);
    if (p == nullptr) {  // a line longer than the buffer
      LongRow(values);
      return;
    }
    const std::string_view* value = values.data();
    const std::string_view* const end = value + values.size();
    const uint8_t* is_int = is_int_.data();
    for (; value != end; ++value, ++is_int) {
      const bool quoted = *is_int == 0;
      if (quoted) *p++ = '\'';
      CopyShort(p, value->data(), value->size());
      p += value->size();
      if (quoted) *p++ = '\'';
      *p++ = ',';
    }
    p[-1] = '\n';
    out_.Advance(length);
  }

 private:
  // Copies `n` bytes; for the short values most columns hold, with a few
  // fixed-size moves instead of a call.
  static void CopyShort(char* to, const char* from, size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // Writes a row line too long for the room the buffer can reserve.
  void LongRow(const std::vector<std::string_view>& values);

  std::vector<uint8_t> is_int_;  // [c]: 1 where column c is an int column
  // The bytes of a row line beyond its values: the commas, the line break
  // and the quotes of the char columns.
  size_t marks_ = 0;
  OutputBuffer& out_;
};

/// Runs `chain` and writes its rows through `writer` (WriteChainRows on the
/// writer's own type), its values in the order of `columns`. Returns the
/// number of rows; `counts` and `on_rows` as for WriteChainRows.
uint64_t WriteChainRowsTo(ResultRowWriter& writer, const JoinChain& chain,
                          const std::vector<ColumnRef>& columns, StepCounts* counts = nullptr,
                          const RowsWrittenHook& on_rows = nullptr);

#endif  // NATJOIN_RUN_RESULT_WRITER_H_
