#include "operators/row_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "operators/value_hash.h"
#include "relation/huge_pages.h"
#include "relation/invariant.h"

namespace {

// A probe sequence this long while building means keys crowd one part of
// the table, which random keys at half load all but never do.
constexpr size_t kLongProbe = 128;
// Rows keyed at a time while building.
constexpr uint32_t kBuildChunk = 64;
// Builds with new seeds before keeping a crowded table.
constexpr int kAttempts = 4;
// Rows from which an index has a filter: below, its table (of 24 bytes a
// row) stays in the processor's last cache level, and a filter would only
// add work to every probe.
constexpr size_t kFilterFrom = size_t{1} << 18;

// The words of the filter of `rows` keys, a power of two: about one for
// every eight keys.
size_t FilterWordsFor(size_t rows) {
  size_t words = 1;
  while (words * 8 < rows) words *= 2;
  return words;
}

// Slots for `rows` rows: at most kLoadPercent of them are ever filled. A
// fuller table is smaller but makes a search for an absent key walk further.
constexpr size_t kLoadPercent = 50;
size_t SlotCountFor(size_t rows) {
  return std::max<size_t>(16, (rows * 100 + kLoadPercent - 1) / kLoadPercent + 1);
}

}  // namespace

size_t RowIndex::BytesFor(size_t rows, size_t key_columns) {
  constexpr size_t kChunk = kBuildChunk;
  const size_t slots = key_columns == 0 ? 1 : SlotCountFor(rows);
  const size_t groups = rows / 2;  // of more than one row
  return sizeof(RowIndex) + key_columns * sizeof(int32_t) + slots * sizeof(Slot) +
         (groups + rows) * sizeof(uint32_t) +                // rows_
         groups * sizeof(BuildGroup) +                       // groups_
         rows * sizeof(std::pair<uint32_t, uint32_t>) +      // the members of groups
         kChunk * (key_columns * sizeof(std::string_view) +  // a chunk's keys and probes
                   sizeof(Probe) + sizeof(uint32_t)) +
         (key_columns > 0 && rows >= kFilterFrom ? FilterWordsFor(rows) * sizeof(uint64_t) : 0);
}

uint32_t RowIndex::FirstRow(const Slot& slot) const {
  if ((slot.first & kListed) == 0) return slot.first;
  const uint32_t at = slot.first & ~kListed;
  return built_ ? rows_[at + 1] : groups_[at].first;
}

bool RowIndex::KeyEquals(uint32_t row, const std::string_view* key) const {
  for (size_t i = 0; i < key_columns_.size(); ++i) {
    if (!SameBytes(relation_.Value(row, key_columns_[i]), key[i])) return false;
  }
  return true;
}

size_t RowIndex::Locate(const Probe& probe, const std::string_view* key, size_t* steps) const {
  const size_t home = probe.home;
  size_t s = home;
  for (;;) {
    const Slot& slot = slots_[s];
    const uint64_t tag = slot.tag();
    if (tag == 0) return s;
    if (tag == probe.tag && (probe.exact || KeyEquals(FirstRow(slot), key))) {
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
  if (relation.rows >= kListed) throw std::length_error("relation has too many rows to index");
  for (int attempt = 1; !Build(filters, attempt == kAttempts); ++attempt) {
    seed_ = Spread(seed_ + 0x9E3779B97F4A7C15ull);
  }
}

bool RowIndex::Build(const std::vector<ColumnPair>& filters, bool give_up) {
  const PackedRelation& relation = relation_;
  const auto rows = static_cast<uint32_t>(relation.rows);
  const size_t slot_count = key_columns_.empty() ? 1 : SlotCountFor(rows);
  if (slots_ == nullptr) {
    slots_.reset(static_cast<Slot*>(std::calloc(slot_count, sizeof(Slot))));
    if (slots_ == nullptr) throw std::bad_alloc();
    AdviseHugePages(slots_.get(), slot_count * sizeof(Slot));
    // Every slot is looked at: the pages are mapped in at once.
    PopulatePages(slots_.get(), slot_count * sizeof(Slot));
  } else {
    std::memset(static_cast<void*>(slots_.get()), 0, slot_count * sizeof(Slot));  // a new seed
  }
  slot_count_ = slot_count;
  if (!key_columns_.empty() && rows >= kFilterFrom) {
    const size_t words = FilterWordsFor(rows);
    filter_.assign(words, 0);
    filter_shift_ = 64 - __builtin_ctzll(words);
  }
  indexed_ = 0;
  largest_group_ = 0;
  built_ = false;

  // First pass: find each passing row's group and count the groups' rows.
  // Rows go in chunks: every slot a chunk needs is requested from memory
  // before the first is used, so the loads overlap instead of queueing.
  // A group that gets a second row is numbered, and its rows are noted
  // with its number; each group's rows come in ascending order.
  constexpr uint32_t kChunk = kBuildChunk;
  const size_t width = key_columns_.size();
  // (row, group); reserved for the most there can be at once (untouched
  // memory costs nothing), so that neither is ever copied to grow.
  std::vector<std::pair<uint32_t, uint32_t>> members;
  ReserveHuge(members, rows);
  ReserveHuge(groups_, rows / 2);
  groups_.clear();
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
      if (!filter_.empty()) {
        filter_[probes[m].mix >> filter_shift_] |= FilterBits(probes[m].mix);
      }
      Prefetch(probes[m]);
      chunk_rows[m++] = r;
    }
    for (uint32_t i = 0; i < m; ++i) {
      size_t steps = 0;
      const auto s = static_cast<uint32_t>(Locate(probes[i], keys.data() + i * width, &steps));
      build_probes_ += steps + 1;
      if (steps > kLongProbe && !give_up) return false;
      Slot& slot = slots_[s];
      if (slot.tag() == 0) {
        slot.Set(probes[i].tag, chunk_rows[i]);
        continue;
      }
      if ((slot.first & kListed) == 0) {
        members.emplace_back(slot.first, static_cast<uint32_t>(groups_.size()));
        groups_.push_back(BuildGroup{slot.first, 1, s});
        slot.first = kListed | static_cast<uint32_t>(groups_.size() - 1);
      }
      const uint32_t g = slot.first & ~kListed;
      members.emplace_back(chunk_rows[i], g);
      if (++groups_[g].count > largest_group_) largest_group_ = groups_[g].count;
    }
    indexed_ += m;
  }
  if (largest_group_ == 0 && indexed_ > 0) largest_group_ = 1;  // only one-row groups

  // Second pass: lay the groups of more than one row out one after another,
  // each as its row count followed by its rows, and point their slots
  // there. A group of one row keeps that row in its slot, which saves a
  // load on every probe that finds it. A group's `first` becomes the place
  // of its next row.
  rows_.reserve(groups_.size() + members.size());
  AdviseHugePages(rows_.data(), rows_.capacity() * sizeof(uint32_t));
  rows_.resize(groups_.size() + members.size());
  constexpr size_t kAhead = 16;
  uint32_t next = 0;
  for (size_t g = 0; g < groups_.size(); ++g) {
    if (g + kAhead < groups_.size()) __builtin_prefetch(&slots_[groups_[g + kAhead].slot]);
    BuildGroup& group = groups_[g];
    slots_[group.slot].first = kListed | next;
    rows_[next] = group.count;
    group.first = next + 1;
    next += 1 + group.count;
  }
  D_ASSERT(next == rows_.size());
  // Then every row in its group, ascending.
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + kAhead < members.size()) __builtin_prefetch(&groups_[members[i + kAhead].second]);
    rows_[groups_[members[i].second].first++] = members[i].first;
  }
  peak_bytes_ =
      std::max(peak_bytes_,
               allocated_bytes() + groups_.capacity() * sizeof(BuildGroup) +
                   members.capacity() * sizeof(members[0]) + keys.capacity() * sizeof(keys[0]) +
                   probes.capacity() * sizeof(Probe) + chunk_rows.capacity() * sizeof(uint32_t));
  std::vector<BuildGroup>().swap(groups_);
  D_ASSERT(key_columns_.empty() || indexed_ < slot_count_);
  built_ = true;
  return true;
}

void RowIndex::PrefetchGroup(const Probe& probe, int wave) const {
  const Slot& slot = slots_[probe.home];
  if (slot.tag() != probe.tag) return;
  const bool listed = (slot.first & kListed) != 0;
  // Only a listed group has a place in rows_, which may be empty otherwise.
  const uint32_t* list = listed ? rows_.data() + (slot.first & ~kListed) : nullptr;
  if (wave == 1) {
    if (listed) __builtin_prefetch(list);
    return;
  }
  // Exact keys need no comparison: only the group's rows are wanted.
  if (probe.exact || key_columns_.empty()) return;
  const uint32_t first = listed ? list[1] : slot.first;
  if (wave == 2) {
    __builtin_prefetch(&relation_.spans[relation_.SpanIndex(first, key_columns_[0])]);
  } else {
    for (int32_t c : key_columns_) __builtin_prefetch(relation_.Value(first, c).data());
  }
}

RowIndex::Group RowIndex::Find(const Probe& probe, const std::string_view* key) const {
  const Slot& slot = slots_[Locate(probe, key)];
  if (slot.tag() == 0) return {};
  if ((slot.first & kListed) == 0) return {&slot.first, &slot.first + 1};
  const uint32_t* list = rows_.data() + (slot.first & ~kListed);
  D_ASSERT(list + 1 + *list <= rows_.data() + rows_.size());
  return {list + 1, list + 1 + *list};
}
