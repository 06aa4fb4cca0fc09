#ifndef NATJOIN_TESTS_FAR_ROWS_H_
#define NATJOIN_TESTS_FAR_ROWS_H_

// A relation of 2^32 rows and more in a few kilobytes, for the row
// arithmetic past 32 bits: only its rows from a base near the end exist,
// streamed a window at a time as the join asks for them.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "relation/packed_relation.h"

namespace far_rows {

/// 2^32: the first row number that 32 bits cannot hold.
constexpr uint64_t k32 = uint64_t{1} << 32;

/// The rows [base, rows) of a relation (x int, k int) of `rows` rows, row
/// r being (r, r % 5). Loading a row below `base` throws std::out_of_range:
/// a run that asks for one has lost the row's number.
class FarRows : public StreamedRows {
 public:
  FarRows(uint64_t base, uint64_t rows) : base_(base) {
    for (uint64_t r = base; r < rows; ++r) {
      starts_.push_back(text_.size());
      text_ += std::to_string(r) + "," + std::to_string(r % 5) + "\n";
    }
  }
  void Load(size_t first, size_t count, const PackedRelation& into) override {
    if (first < base_) throw std::out_of_range("row " + std::to_string(first) + " was asked for");
    for (size_t r = first; r < first + count; ++r) {
      const size_t start = starts_.at(r - base_);
      const size_t comma = text_.find(',', start);
      const std::string_view text = text_;
      into.Append(text.substr(start, comma - start));
      into.Append(text.substr(comma + 1, text_.find('\n', comma) - comma - 1));
    }
  }
  const char* text() const { return text_.data(); }

 private:
  uint64_t base_;
  std::string text_;
  std::vector<size_t> starts_;
};

/// A column declaration of type int.
inline ColumnDecl IntColumn(const std::string& name) { return {name, 'I', ""}; }

/// The relation R0(x int, k int) of `rows` rows streamed from a FarRows
/// whose rows start at `base`.
inline PackedRelation FarRelation(uint64_t base, uint64_t rows) {
  PackedRelation relation;
  relation.nev = "R0";
  relation.oszlopok = {IntColumn("x"), IntColumn("k")};
  auto far = std::make_unique<FarRows>(base, rows);
  relation.text = far->text();
  relation.rows = rows;
  relation.streamed = std::move(far);
  return relation;
}

}  // namespace far_rows

#endif  // NATJOIN_TESTS_FAR_ROWS_H_
