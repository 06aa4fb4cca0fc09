#include "operators/row_index.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "operators/value_hash.h"
#include "relation/huge_pages.h"
#include "relation/invariant.h"

namespace {

constexpr uint32_t kNoRow = UINT32_MAX;
// Marks a group whose place in the row list is set; row numbers stay below.
constexpr uint32_t kPlaced = uint32_t{1} << 31;

// A probe sequence this long while building means keys crowd one part of
// the table, which random keys at half load all but never do.
constexpr size_t kLongProbe = 128;
// Builds with new seeds before keeping a crowded table.
constexpr int kAttempts = 4;

// Slots for `rows` rows: at most kLoadPercent of them are ever filled. A
// fuller table is smaller but makes a search for an absent key walk further.
constexpr size_t kLoadPercent = 50;
size_t SlotCountFor(size_t rows) {
  return std::max<size_t>(16, (rows * 100 + kLoadPercent - 1) / kLoadPercent + 1);
}

}  // namespace

bool RowIndex::KeyEquals(uint32_t row, const std::string_view* key) const {
  for (size_t i = 0; i < key_columns_.size(); ++i) {
    if (relation_.Value(row, key_columns_[i]) != key[i]) return false;
  }
  return true;
}

size_t RowIndex::Locate(const Probe& probe, const std::string_view* key, size_t* steps) const {
  const size_t home = probe.home;
  size_t s = home;
  for (;;) {
    const Slot& slot = slots_[s];
    D_ASSERT((slot.tag == 0) == (slot.count == 0));
    if (slot.tag == 0) return s;
    if (slot.tag == probe.tag && (probe.exact || KeyEquals(FirstRow(slot), key))) {
      return s;
    }
    if (steps != nullptr) ++*steps;
    if (++s == slot_count_) s = 0;
    D_ASSERT(s != home);  // the table always keeps an empty slot
  }
}

RowIndex::RowIndex(const PackedRelation& relation, std::vector<int32_t> key_columns,
                   const std::vector<ColumnPair>& filters, uint64_t seed)
    : relation_(relation), key_columns_(std::move(key_columns)), seed_(seed) {
  if (relation.rows >= kPlaced) throw std::length_error("relation has too many rows to index");
  for (int attempt = 1; !Build(filters, attempt == kAttempts); ++attempt) {
    seed_ = Spread(seed_ + 0x9E3779B97F4A7C15ull);
  }
}

bool RowIndex::Build(const std::vector<ColumnPair>& filters, bool give_up) {
  const PackedRelation& relation = relation_;
  const auto rows = static_cast<uint32_t>(relation.rows);
  const size_t slot_count = key_columns_.empty() ? 1 : SlotCountFor(rows);
  if (slots_.empty()) ReserveHuge(slots_, slot_count);
  slots_.assign(slot_count, Slot{0, kNoRow, 0});
  slot_count_ = slots_.size();
  indexed_ = 0;
  largest_group_ = 0;

  // First pass: find each passing row's group and count the groups' rows.
  // Rows go in chunks: every slot a chunk needs is requested from memory
  // before the first is used, so the loads overlap instead of queueing.
  // The rows of groups of more than one row are noted with their slots;
  // each group's rows come in ascending order.
  constexpr uint32_t kChunk = 64;
  const size_t width = key_columns_.size();
  // (row, slot); reserved for every row at once (untouched memory costs
  // nothing), so that it is never copied to grow.
  std::vector<std::pair<uint32_t, uint32_t>> members;
  ReserveHuge(members, rows);
  std::vector<std::string_view> keys(kChunk * width);
  std::vector<Probe> probes(kChunk);
  std::vector<uint32_t> chunk_rows(kChunk);
  for (uint32_t start = 0; start < rows; start += kChunk) {
    const uint32_t stop = rows - start < kChunk ? rows : start + kChunk;
    uint32_t m = 0;
    for (uint32_t r = start; r < stop; ++r) {
      bool passes = true;
      for (const ColumnPair& f : filters) {
        passes = passes && relation.Value(r, f.first) == relation.Value(r, f.second);
      }
      if (!passes) continue;
      std::string_view* key = keys.data() + m * width;
      for (size_t i = 0; i < width; ++i) key[i] = relation.Value(r, key_columns_[i]);
      probes[m] = Tag(key, width);
      Prefetch(probes[m]);
      chunk_rows[m++] = r;
    }
    for (uint32_t i = 0; i < m; ++i) {
      size_t steps = 0;
      const auto s = static_cast<uint32_t>(Locate(probes[i], keys.data() + i * width, &steps));
      build_probes_ += steps + 1;
      if (steps > kLongProbe && !give_up) return false;
      Slot& slot = slots_[s];
      if (slot.tag == 0) {
        slot = Slot{probes[i].tag, chunk_rows[i], 1};
        continue;
      }
      if (slot.count == 1) members.emplace_back(slot.first, s);
      members.emplace_back(chunk_rows[i], s);
      if (++slot.count > largest_group_) largest_group_ = slot.count;
    }
    indexed_ += m;
  }
  if (largest_group_ == 0 && indexed_ > 0) largest_group_ = 1;  // only one-row groups

  // Second pass: lay the groups of more than one row out one after another
  // and place every row in its group, ascending. A group of one row keeps
  // that row in its slot, which saves a load on every probe that finds it.
  // While rows are placed, a group's `first` is the end of its part not yet
  // filled, and it is filled from the back.
  constexpr size_t kAhead = 16;
  uint32_t next = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + kAhead < members.size()) __builtin_prefetch(&slots_[members[i + kAhead].second]);
    Slot& slot = slots_[members[i].second];
    if ((slot.first & kPlaced) != 0) continue;
    next += slot.count;
    slot.first = next | kPlaced;
  }
  D_ASSERT(next == members.size());
  rows_.reserve(next);
  AdviseHugePages(rows_.data(), rows_.capacity() * sizeof(uint32_t));
  rows_.resize(next);
  for (size_t i = members.size(); i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(&slots_[members[i - kAhead].second]);
    Slot& slot = slots_[members[i].second];
    slot.first &= ~kPlaced;
    rows_[--slot.first] = members[i].first;
  }
  D_ASSERT(key_columns_.empty() || indexed_ < slots_.size());
  built_ = true;
  return true;
}

void RowIndex::PrefetchGroup(const Probe& probe, int wave) const {
  const Slot& slot = slots_[probe.home];
  if (slot.tag != probe.tag) return;
  const bool listed = slot.count > 1;
  if (wave == 1) {
    if (listed) __builtin_prefetch(&rows_[slot.first]);
    return;
  }
  // Exact keys need no comparison: only the group's rows are wanted.
  if (probe.exact || key_columns_.empty()) return;
  const uint32_t first = listed ? rows_[slot.first] : slot.first;
  if (wave == 2) {
    __builtin_prefetch(&relation_.spans[relation_.SpanIndex(first, key_columns_[0])]);
  } else {
    for (int32_t c : key_columns_) __builtin_prefetch(relation_.Value(first, c).data());
  }
}

RowIndex::Group RowIndex::Find(const Probe& probe, const std::string_view* key) const {
  const Slot& slot = slots_[Locate(probe, key)];
  if (slot.tag == 0) return {};
  D_ASSERT(slot.count == 1 || slot.first + slot.count <= rows_.size());
  const uint32_t* start = slot.count == 1 ? &slot.first : rows_.data() + slot.first;
  return {start, start + slot.count};
}
