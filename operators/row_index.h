#ifndef NATJOIN_OPERATORS_ROW_INDEX_H_
#define NATJOIN_OPERATORS_ROW_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "operators/join_plan.h"
#include "relation/packed_relation.h"

/// A hash table of a relation's row numbers grouped by the values of some key
/// columns. Each group lists its rows in ascending order. Rows that fail any
/// of the given filter pairs are left out altogether. With no key columns
/// every remaining row is in one group.
class RowIndex {
 public:
  /// Marks the end of a group.
  static constexpr uint32_t kNone = UINT32_MAX;

  /// Indexes `relation`'s rows on `key_columns`, skipping rows in which a
  /// pair of `filters` holds different values. `relation` must outlive this.
  RowIndex(const PackedRelation& relation, std::vector<int32_t> key_columns,
           const std::vector<ColumnPair>& filters);

  /// The first row whose key values equal `key` (one per key column), with
  /// `hash` = KeyHash(key), or kNone.
  uint32_t Find(const std::string_view* key, uint64_t hash) const;
  /// The row after `row` in its group, or kNone.
  uint32_t Next(uint32_t row) const { return next_[row]; }
  /// Hashes one key's values the way the index does.
  static uint64_t KeyHash(const std::string_view* key, size_t count);
  /// Number of key columns.
  size_t key_size() const { return key_columns_.size(); }

 private:
  struct Slot {
    uint64_t hash;
    uint32_t head;  // first row of the group, kNone for an empty slot
  };
  bool KeyEquals(uint32_t row, const std::string_view* key) const;

  const PackedRelation& relation_;
  std::vector<int32_t> key_columns_;
  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  std::vector<uint32_t> next_;
};

#endif  // NATJOIN_OPERATORS_ROW_INDEX_H_
