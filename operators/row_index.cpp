#include "operators/row_index.h"

#include <stdexcept>

#include "operators/value_hash.h"

namespace {

size_t SlotCountFor(size_t rows) {
  size_t slots = 16;
  while (slots < rows * 2) slots *= 2;
  return slots;
}

}  // namespace

uint64_t RowIndex::KeyHash(const std::string_view* key, size_t count) {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (size_t i = 0; i < count; ++i) h = HashValue(key[i], h);
  return h;
}

RowIndex::RowIndex(const PackedRelation& relation, std::vector<int32_t> key_columns,
                   const std::vector<ColumnPair>& filters)
    : relation_(relation), key_columns_(std::move(key_columns)) {
  if (relation.rows >= kNone) throw std::length_error("relation has too many rows to index");
  const auto rows = static_cast<uint32_t>(relation.rows);
  next_.assign(rows, kNone);
  slots_.assign(key_columns_.empty() ? 1 : SlotCountFor(rows), Slot{0, kNone});
  mask_ = slots_.size() - 1;
  // The last row of each group, so that rows append in ascending order.
  std::vector<uint32_t> tails(slots_.size(), kNone);

  std::vector<std::string_view> key(key_columns_.size());
  for (uint32_t r = 0; r < rows; ++r) {
    const std::string_view* row = relation.Row(r);
    bool passes = true;
    for (const ColumnPair& f : filters) {
      if (row[f.first] != row[f.second]) {
        passes = false;
        break;
      }
    }
    if (!passes) continue;
    for (size_t i = 0; i < key_columns_.size(); ++i) key[i] = row[key_columns_[i]];
    const uint64_t h = KeyHash(key.data(), key.size());
    size_t s = h & mask_;
    while (slots_[s].head != kNone && !(slots_[s].hash == h && KeyEquals(slots_[s].head, key.data()))) {
      s = (s + 1) & mask_;
    }
    if (slots_[s].head == kNone) {
      slots_[s] = Slot{h, r};
    } else {
      next_[tails[s]] = r;
    }
    tails[s] = r;
  }
}

bool RowIndex::KeyEquals(uint32_t row, const std::string_view* key) const {
  const std::string_view* values = relation_.Row(row);
  for (size_t i = 0; i < key_columns_.size(); ++i) {
    if (values[key_columns_[i]] != key[i]) return false;
  }
  return true;
}

uint32_t RowIndex::Find(const std::string_view* key, uint64_t hash) const {
  size_t s = hash & mask_;
  while (slots_[s].head != kNone) {
    if (slots_[s].hash == hash && KeyEquals(slots_[s].head, key)) return slots_[s].head;
    s = (s + 1) & mask_;
  }
  return kNone;
}
