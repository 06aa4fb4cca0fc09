#include "engine/row_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/huge_pages.h"
#include "base/invariant.h"
#include "base/parallel.h"
#include "engine/value_hash.h"

namespace {

// A probe sequence this long while building means keys crowd one part of
// the table, which random keys at half load all but never do.
constexpr size_t kLongProbe = 128;
// Rows keyed at a time while building.
constexpr uint32_t kBuildChunk = 64;
// Rows whose keys are looked at to choose the slots.
constexpr size_t kCompactSample = 1024;
// Builds with new seeds before keeping a crowded table.
constexpr int kAttempts = 4;
// Rows from which a table is built in parts on several threads: below,
// starting the threads costs more than they save.
constexpr size_t kParallelFrom = size_t{1} << 16;
// The most parts a table is built in.
constexpr size_t kMostParts = 8;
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
constexpr size_t SlotCountFor(size_t rows) {
  return std::max<size_t>(16, (rows * 100 + kLoadPercent - 1) / kLoadPercent + 1);
}
// A slot's number is kept in 32 bits while the index is built.
static_assert(SlotCountFor(RowIndex::kMostRows) <= UINT32_MAX, "a slot number is cut");

// The first `bytes` of `memory`, zeroed: a block of a shared region the
// first time, cleared again when a build starts over with a new seed.
char* ZeroedBlock(HugeBuffer& memory, size_t bytes) {
  if (memory.data() == nullptr) {
    memory = HugeBuffer::Shared(bytes);
  } else {
    std::memset(memory.data(), 0, bytes);
  }
  return memory.data();
}

}  // namespace

size_t RowIndex::BytesFor(size_t rows, size_t key_columns) {
  constexpr size_t kChunk = kBuildChunk;
  const size_t slots = key_columns == 0 ? 1 : SlotCountFor(rows);
  const size_t groups = rows / 2;  // of more than one row
  // Whether the slots will be compact depends on the keys: not counted on.
  return sizeof(RowIndex) + key_columns * sizeof(int32_t) + slots * sizeof(WideSlot) +
         (groups + rows) * sizeof(uint32_t) +                // rows_
         groups * sizeof(BuildGroup) +                       // groups_
         rows * sizeof(std::pair<uint32_t, uint32_t>) +      // the members of groups
         kChunk * (key_columns * sizeof(std::string_view) +  // a chunk's keys and probes
                   sizeof(Probe) + sizeof(uint32_t)) +
         (key_columns > 0 && rows >= kFilterFrom ? FilterWordsFor(rows) * sizeof(uint64_t) : 0);
}

uint32_t RowIndex::FirstRow(uint32_t first) const {
  if ((first & kListed) == 0) return first;
  const uint32_t at = first & ~kListed;
  if (built_) return rows_[at + 1];
  const uint32_t part_mask = (uint32_t{1} << part_bits_) - 1;
  return parts_[at & part_mask].groups[at >> part_bits_].first;
}

bool RowIndex::CompactKeepsExactKeys() const {
  if (key_columns_.size() != 1) return true;  // hashed either way
  const size_t sample = std::min<size_t>(relation_.rows, kCompactSample);
  for (size_t r = 0; r < sample; ++r) {
    uint64_t code;
    uint32_t packed;
    if (ExactCode(relation_.Value(r, key_columns_[0]), &code) && !PackShortNumber(code, &packed)) {
      return false;
    }
  }
  return true;
}

bool RowIndex::KeyEquals(uint32_t row, const std::string_view* key) const {
  for (size_t i = 0; i < key_columns_.size(); ++i) {
    if (!SameBytes(relation_.Value(row, key_columns_[i]), key[i])) return false;
  }
  return true;
}

template <typename Slot>
size_t RowIndex::Locate(const Probe& probe, const std::string_view* key, size_t* steps) const {
  const Slot* slots = Slots<Slot>();
  const size_t home = probe.home;
  size_t s = home;
  for (;;) {
    const Slot& slot = slots[s];
    const uint64_t tag = slot.tag();
    if (tag == 0) return s;
    if (tag == probe.tag && (probe.exact || KeyEquals(FirstRow(slot.first), key))) {
      return s;
    }
    if (steps != nullptr) ++*steps;
    if (++s == slot_count_) s = 0;
    D_ASSERT(s != home);  // the table always keeps an empty slot
  }
}

template <typename Slot>
size_t RowIndex::LocateBefore(const Probe& probe, const std::string_view* key, size_t end,
                              size_t* steps) const {
  const Slot* slots = Slots<Slot>();
  for (size_t s = probe.home; s < end; ++s) {
    const Slot& slot = slots[s];
    const uint64_t tag = slot.tag();
    if (tag == 0) return s;
    if (tag == probe.tag && (probe.exact || KeyEquals(FirstRow(slot.first), key))) {
      return s;
    }
    ++*steps;
  }
  return end;
}

RowIndex::RowIndex(const PackedRelation& relation, std::vector<int32_t> key_columns,
                   const std::vector<ColumnPair>& filters, uint64_t seed, size_t threads,
                   size_t compact_from)
    : relation_(relation),
      key_columns_(std::move(key_columns)),
      threads_(std::max<size_t>(threads, 1)),
      seed_(seed) {
  if (relation.rows > kMostRows) throw std::length_error("relation has too many rows to index");
  compact_ = !key_columns_.empty() && relation.rows >= compact_from && CompactKeepsExactKeys();
  for (int attempt = 1; !Build(filters, attempt == kAttempts); ++attempt) {
    seed_ = Spread(seed_ + 0x9E3779B97F4A7C15ull);
  }
}

template <typename Slot>
void RowIndex::Place(size_t s, const Probe& probe, uint32_t row, PartBuild& out) {
  Slot& slot = Slots<Slot>()[s];
  if (slot.tag() == 0) {
    slot.Set(probe.tag, row);
    return;
  }
  if ((slot.first & kListed) == 0) {
    const auto part = static_cast<size_t>(&out - parts_.data());
    const auto number = static_cast<uint32_t>((out.groups.size() << part_bits_) | part);
    out.members.emplace_back(slot.first, number);
    out.groups.push_back(BuildGroup{slot.first, 1, static_cast<uint32_t>(s)});
    slot.first = kListed | number;
  }
  // A group's number names the part whose key it holds, which for a key
  // placed after the parts need not be the part whose range its slot is in.
  const uint32_t number = slot.first & ~kListed;
  BuildGroup& group =
      parts_[number & ((uint32_t{1} << part_bits_) - 1)].groups[number >> part_bits_];
  out.members.emplace_back(row, number);
  if (++group.count > out.largest_group) out.largest_group = group.count;
}

template <typename Slot>
void RowIndex::BuildPart(size_t part, const std::vector<ColumnPair>& filters, bool give_up,
                         PartBuild& out) {
  const PackedRelation& relation = relation_;
  const auto rows = static_cast<uint32_t>(relation.rows);
  const size_t parts = size_t{1} << part_bits_;
  // The part's keys are those whose hash has `part` in its top bits; as
  // the home slot grows with the hash, they have their home slots in a
  // range of the table that ends at `end`, where the next part's begins.
  const int shift = 64 - part_bits_;
  const size_t end = part + 1 == parts ? slot_count_ : Home(uint64_t{part + 1} << shift);

  // Rows go in chunks: every slot a chunk needs is requested from memory
  // before the first is used, so the loads overlap instead of queueing.
  constexpr uint32_t kChunk = kBuildChunk;
  const size_t width = key_columns_.size();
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
      chunk_rows[m] = r;
      // Kept when in the part; half the rows or more are not, in no order
      // a branch could learn.
      m += part_bits_ == 0 || (probes[m].mix >> shift) == part;
    }
    for (uint32_t i = 0; i < m; ++i) {
      // The filter's words follow the top bits of the hash too: no other
      // part writes this one.
      if (filter_ != nullptr) {
        filter_[probes[i].mix >> filter_shift_] |= FilterBits(probes[i].mix);
      }
      Prefetch(probes[i]);
    }
    for (uint32_t i = 0; i < m; ++i) {
      size_t steps = 0;
      const size_t s = parts == 1
                           ? Locate<Slot>(probes[i], keys.data() + i * width, &steps)
                           : LocateBefore<Slot>(probes[i], keys.data() + i * width, end, &steps);
      out.probes += steps + 1;
      if (steps > kLongProbe && !give_up) {
        out.too_long = true;
        return;
      }
      if (s == end) {
        out.deferred.push_back(chunk_rows[i]);
        continue;
      }
      Place<Slot>(s, probes[i], chunk_rows[i], out);
    }
    out.indexed += m;
  }
}

bool RowIndex::Build(const std::vector<ColumnPair>& filters, bool give_up) {
  return compact_ ? BuildIn<CompactSlot>(filters, give_up) : BuildIn<WideSlot>(filters, give_up);
}

template <typename Slot>
bool RowIndex::BuildIn(const std::vector<ColumnPair>& filters, bool give_up) {
  const auto rows = static_cast<uint32_t>(relation_.rows);
  const size_t slot_count = key_columns_.empty() ? 1 : SlotCountFor(rows);
  table_ = ZeroedBlock(slot_memory_, slot_count * sizeof(Slot));
  Slot* const slots = Slots<Slot>();
  slot_count_ = slot_count;
  if (!key_columns_.empty() && rows >= kFilterFrom) {
    const size_t words = FilterWordsFor(rows);
    filter_ = reinterpret_cast<uint64_t*>(ZeroedBlock(filter_memory_, words * sizeof(uint64_t)));
    filter_shift_ = 64 - __builtin_ctzll(words);
  }
  indexed_ = 0;
  largest_group_ = 0;
  built_ = false;

  // A large table is built in parts: a power of two of them, at least one
  // a thread up to eight. The filter, a power of two words of at least
  // 32,768, has more words than the parts.
  part_bits_ = 0;
  if (threads_ > 1 && !key_columns_.empty() && rows >= kParallelFrom) {
    // A group number holds a part's place among its groups (at most half
    // the rows) shifted past the part: it must stay below kListed.
    while ((size_t{1} << part_bits_) < std::min(threads_, kMostParts) &&
           ((size_t{rows} / 2 + 1) << (part_bits_ + 1)) < kListed) {
      ++part_bits_;
    }
  }
  const size_t parts = size_t{1} << part_bits_;
  D_ASSERT(filter_ == nullptr || filter_memory_.size() / sizeof(uint64_t) >= parts);
  // Reserved for the most there can be at once in one part (untouched
  // memory costs nothing), so that neither array is copied to grow.
  parts_.clear();
  parts_.resize(parts);
  std::vector<PartBuild>& found = parts_;
  for (size_t p = 0; p < parts; ++p) {
    ReserveHuge(found[p].members, rows);
    ReserveHuge(found[p].groups, rows / 2);
  }
  // Each thread takes the next part not yet taken.
  std::atomic<size_t> next_part{0};
  const auto build_parts = [&] {
    for (size_t p; (p = next_part.fetch_add(1)) < parts;) {
      try {
        BuildPart<Slot>(p, filters, give_up, found[p]);
      } catch (...) {
        found[p].failure = std::current_exception();
      }
    }
  };
  // Every slot is looked at: the pages are mapped in at once.
  PopulatePages(slots, slot_count * sizeof(Slot), threads_);
  if (parts == 1) {
    BuildPart<Slot>(0, filters, give_up, found[0]);
  } else {
    RunOnThreads(std::min(threads_, parts), [&](size_t) { build_parts(); });
  }
  for (PartBuild& part : found) {
    if (part.failure) std::rethrow_exception(part.failure);
    build_probes_ += part.probes;
    if (part.too_long) return false;
  }
  // Then, on one thread, the rows whose search went past their part's
  // range, each part's in ascending order: a key's rows are either all
  // placed in its part or all left to here.
  std::vector<std::string_view> key(key_columns_.size());
  for (size_t p = 0; p < parts; ++p) {
    for (const uint32_t row : found[p].deferred) {
      for (size_t i = 0; i < key.size(); ++i) key[i] = relation_.Value(row, key_columns_[i]);
      const Probe probe = Tag(key.data(), key.size());
      size_t steps = 0;
      const size_t s = Locate<Slot>(probe, key.data(), &steps);
      build_probes_ += steps + 1;
      if (steps > kLongProbe && !give_up) return false;
      Place<Slot>(s, probe, row, found[p]);
    }
  }
  size_t members = 0;
  size_t groups = 0;
  for (size_t p = 0; p < parts; ++p) {
    indexed_ += found[p].indexed;
    largest_group_ = std::max(largest_group_, found[p].largest_group);
    members += found[p].members.size();
    groups += found[p].groups.size();
  }
  if (largest_group_ == 0 && indexed_ > 0) largest_group_ = 1;  // only one-row groups

  // Lay the groups of more than one row out one after another, each as its
  // row count followed by its rows, and point their slots there. A group
  // of one row keeps that row in its slot, which saves a load on every
  // probe that finds it. A group's `first` becomes the place of its next
  // row.
  ReserveHuge(rows_, groups + members);
  rows_.resize(groups + members);
  constexpr size_t kAhead = 16;
  uint32_t next = 0;
  for (PartBuild& part : found) {
    std::vector<BuildGroup>& part_groups = part.groups;
    for (size_t g = 0; g < part_groups.size(); ++g) {
      if (g + kAhead < part_groups.size()) {
        __builtin_prefetch(&slots[part_groups[g + kAhead].slot]);
      }
      BuildGroup& group = part_groups[g];
      slots[group.slot].first = kListed | next;
      rows_[next] = group.count;
      group.first = next + 1;
      next += 1 + group.count;
    }
  }
  D_ASSERT(next == rows_.size());
  // Then every row in its group, ascending.
  const uint32_t part_mask = static_cast<uint32_t>(parts - 1);
  for (const PartBuild& part : found) {
    const auto& list = part.members;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + kAhead < list.size()) {
        const uint32_t ahead = list[i + kAhead].second;
        __builtin_prefetch(&found[ahead & part_mask].groups[ahead >> part_bits_]);
      }
      const uint32_t number = list[i].second;
      rows_[found[number & part_mask].groups[number >> part_bits_].first++] = list[i].first;
    }
  }
  // What was held at once: the finished index, the groups and members
  // being laid out, and each part's buffers for a chunk of keys.
  size_t building = 0;
  for (size_t p = 0; p < parts; ++p) {
    building +=
        (parts == 1 ? found[p].members.capacity() : found[p].members.size()) *
            sizeof(found[p].members[0]) +
        (parts == 1 ? found[p].groups.capacity() : found[p].groups.size()) * sizeof(BuildGroup) +
        found[p].deferred.capacity() * sizeof(uint32_t);
  }
  building += parts * kBuildChunk *
              (key_columns_.size() * sizeof(std::string_view) + sizeof(Probe) + sizeof(uint32_t));
  peak_bytes_ = std::max(peak_bytes_, allocated_bytes() + building);
  std::vector<PartBuild>().swap(parts_);
  part_bits_ = 0;
  D_ASSERT(key_columns_.empty() || indexed_ < slot_count_);
  built_ = true;
  return true;
}

void RowIndex::PrefetchGroup(const Probe& probe, int wave) const {
  if (compact_) {
    PrefetchGroupIn<CompactSlot>(probe, wave);
  } else {
    PrefetchGroupIn<WideSlot>(probe, wave);
  }
}

template <typename Slot>
void RowIndex::PrefetchGroupIn(const Probe& probe, int wave) const {
  const Slot& slot = Slots<Slot>()[probe.home];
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
    __builtin_prefetch(relation_.Entry(first, key_columns_[0]));
  } else {
    for (int32_t c : key_columns_) __builtin_prefetch(relation_.Value(first, c).data());
  }
}

RowIndex::Group RowIndex::Find(const Probe& probe, const std::string_view* key) const {
  return compact_ ? FindIn<CompactSlot>(probe, key) : FindIn<WideSlot>(probe, key);
}

template <typename Slot>
RowIndex::Group RowIndex::FindIn(const Probe& probe, const std::string_view* key) const {
  const Slot& slot = Slots<Slot>()[Locate<Slot>(probe, key)];
  if (slot.tag() == 0) return {};
  if ((slot.first & kListed) == 0) return {&slot.first, &slot.first + 1};
  const uint32_t* list = rows_.data() + (slot.first & ~kListed);
  D_ASSERT(list + 1 + *list <= rows_.data() + rows_.size());
  return {list + 1, list + 1 + *list};
}
