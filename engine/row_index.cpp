#include "engine/row_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/futex.h"
#include "base/huge_pages.h"
#include "base/invariant.h"
#include "base/parallel.h"
#include "engine/distinct_keys.h"
#include "engine/value_hash.h"

namespace {

// A probe sequence this long while building means keys crowd one part of
// the table, which random keys at half load all but never do.
constexpr size_t kLongProbe = 128;
// Key columns whose values a build keeps on the stack.
constexpr size_t kMostInlineKey = 8;
// Rows whose keys are looked at to choose the slots.
constexpr size_t kCompactSample = 1024;
// Builds with new seeds before keeping a crowded table.
constexpr int kAttempts = 4;
// Rows from which a table is built in parts, on several threads: below,
// the whole table stays in a core's cache, and starting threads costs more
// than they save.
constexpr size_t kParallelFrom = size_t{1} << 16;
// Rows of a part, about: the slots of one and its rows while it is built,
// some 400 KiB, stay in a core's own cache, and no other core writes them.
constexpr size_t kPartRows = size_t{1} << 14;
// Morsels of rows a build counts and places, each a few thousand rows or
// more: enough for threads to share them evenly, few enough that each
// morsel's count of rows per part stays small beside its rows.
constexpr size_t kMorsels = 256;
constexpr size_t kMorselRowsAtLeast = size_t{1} << 12;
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
// The parts a table for `rows` rows on `key_columns` columns is built in,
// chosen by its size alone so that the index is the same on any number of
// threads: a power of two.
size_t PartsFor(size_t rows, size_t key_columns) {
  if (key_columns == 0 || rows < kParallelFrom) return 1;
  size_t parts = 1;
  while (parts * kPartRows < rows && parts < (size_t{1} << RowIndex::kMostPartBits)) parts *= 2;
  return parts;
}
// The morsels of a build of `rows` rows.
size_t MorselsFor(size_t rows) {
  return std::clamp<size_t>((rows + kMorselRowsAtLeast - 1) / kMorselRowsAtLeast, 1, kMorsels);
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
  const size_t slots = key_columns == 0 ? 1 : SlotCountFor(rows);
  const size_t groups = rows / 2;  // of more than one row
  // Whether the slots will be compact depends on the keys: not counted on.
  return sizeof(RowIndex) + key_columns * sizeof(int32_t) + slots * sizeof(WideSlot) +
         (groups + rows) * sizeof(uint32_t) +            // rows_
         rows * sizeof(BuildEntry) +                     // the rows in part order
         groups * sizeof(BuildGroup) +                   // the groups being built
         rows * sizeof(std::pair<uint32_t, uint32_t>) +  // and their rows
         MorselsFor(rows) * PartsFor(rows, key_columns) * sizeof(uint32_t) +
         (key_columns > 0 && rows >= kFilterFrom ? FilterWordsFor(rows) * sizeof(uint64_t) : 0);
}

bool RowIndex::CompactKeepsExactKeys() const {
  return CompactSlotsFor(relation_, key_columns_, /*compact_from=*/0);
}

bool RowIndex::CompactSlotsFor(const PackedRelation& relation,
                               const std::vector<int32_t>& key_columns, size_t compact_from) {
  if (key_columns.empty() || relation.rows < compact_from) return false;
  if (key_columns.size() != 1) return true;  // hashed either way
  const size_t sample = std::min<size_t>(relation.rows, kCompactSample);
  for (size_t r = 0; r < sample; ++r) {
    uint64_t code;
    uint32_t packed;
    if (ExactCode(relation.Value(r, key_columns[0]), &code) && !PackShortNumber(code, &packed)) {
      return false;
    }
  }
  return true;
}

RowIndex::Footprint RowIndex::FootprintFor(size_t rows, size_t key_columns, bool compact,
                                           size_t repeats, size_t largest, size_t threads) {
  // With no key columns every row is in one group.
  if (key_columns == 0) repeats = rows > 0 ? rows - 1 : 0;
  repeats = std::min(repeats, rows);
  largest = std::clamp<size_t>(largest, std::min<size_t>(rows, 1), rows);
  const size_t slots = key_columns == 0 ? 1 : SlotCountFor(rows);
  const size_t parts = PartsFor(rows, key_columns);
  // A group of g > 1 rows lists g + 1 entries and has g - 1 repeats: the
  // lists take at most three entries a repeat, and a row and a half at most
  // (every group a pair). A few rows of each part may be placed after every
  // part's, their lists with room for half as many again.
  const size_t groups = std::min(rows / 2, repeats);
  const size_t listed = std::min(rows + rows / 2, 3 * repeats);
  const size_t deferred = parts > 1 ? parts * 16 : 0;
  Footprint bytes;
  bytes.kept =
      sizeof(RowIndex) + key_columns * sizeof(int32_t) +
      slots * (compact ? sizeof(CompactSlot) : sizeof(WideSlot)) +
      (listed + deferred + deferred / 2 + 1) * sizeof(uint32_t) +
      (key_columns > 0 && rows >= kFilterFrom ? FilterWordsFor(rows) * sizeof(uint64_t) : 0);
  // The rows in part order go at the top of the table, each thread copying
  // out the part it builds, where every part is small beside the rows and
  // no part's keys crowd the slots of the next (see LayOutParts); else they
  // take memory of their own. The groups' vectors may have grown to twice
  // their size.
  const size_t most = rows / std::max<size_t>(parts, 1) * 5 / 4 + 64 + largest;
  const size_t part_threads = std::min(std::max<size_t>(threads, 1), parts);
  const bool in_table = parts > 1 && part_threads * most <= rows && largest <= rows / (4 * parts);
  bytes.building = (parts > 1 ? MorselsFor(rows) * parts * sizeof(uint32_t) : 0) +
                   (in_table ? part_threads * most : rows) * sizeof(BuildEntry) +
                   2 * groups * sizeof(BuildGroup) +
                   (listed - std::min(listed, groups)) * sizeof(std::pair<uint32_t, uint32_t>);
  return bytes;
}

size_t RowIndex::BytesFor(const PackedRelation& relation, const std::vector<int32_t>& key_columns,
                          size_t threads) {
  const KeyCounts keys = CountKeys(relation, key_columns);
  const Footprint bytes =
      FootprintFor(relation.rows, key_columns.size(), CompactSlotsFor(relation, key_columns),
                   relation.rows - std::min(relation.rows, keys.distinct), keys.largest, threads);
  return bytes.kept + bytes.building;
}

bool RowIndex::KeyEquals(uint32_t row, const std::string_view* key) const {
  for (size_t i = 0; i < key_columns_.size(); ++i) {
    if (!SameBytes(relation_.Value(row, key_columns_[i]), key[i])) return false;
  }
  return true;
}

bool RowIndex::RowsAgree(uint32_t a, uint32_t b) const {
  for (const int32_t c : key_columns_) {
    if (!SameBytes(relation_.Value(a, c), relation_.Value(b, c))) return false;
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

RowIndex::EntryKey RowIndex::EntryOf(const std::string_view* key, size_t count) const {
  uint64_t code;
  if (count == 1 && ExactCode(key[0], &code)) {
    const uint64_t tag = kExactBit | code;
    const uint64_t mix = Spread(tag ^ seed_);
    uint32_t packed;
    if (!compact_ || PackShortNumber(code, &packed)) return {tag, mix, true};
    return {mix, mix, false};
  }
  uint64_t h = seed_;
  for (size_t i = 0; i < count; ++i) h = HashValue(key[i], h);
  return {h, h, false};
}

RowIndex::Probe RowIndex::ProbeOf(const BuildEntry& entry) const {
  uint64_t value;
  std::memcpy(&value, entry.value, sizeof value);
  if ((entry.row & kListed) != 0) {
    const uint64_t mix = Spread(value ^ seed_);
    if (!compact_) return {value, Home(mix), mix, true};
    uint32_t packed = 0;
    PackShortNumber(value & ~kExactBit, &packed);
    return {packed, Home(mix), mix, true};
  }
  if (compact_) return {CompactHashTag(value), Home(value), value, false};
  return {(value & ~kExactBit) | 1, Home(value), value, false};
}

RowIndex::RowIndex(const PackedRelation& relation, std::vector<int32_t> key_columns,
                   const std::vector<ColumnPair>& filters, uint64_t seed, size_t threads,
                   size_t compact_from, int part_bits, BuildHelp* help)
    : relation_(relation),
      key_columns_(std::move(key_columns)),
      threads_(std::max<size_t>(threads, 1)),
      help_(help),
      asked_part_bits_(part_bits),
      seed_(seed) {
  if (relation.rows > kMostRows) throw std::length_error("relation has too many rows to index");
  compact_ = !key_columns_.empty() && relation.rows >= compact_from && CompactKeepsExactKeys();
  for (int attempt = 1; !Build(filters, attempt == kAttempts); ++attempt) {
    seed_ = Spread(seed_ + 0x9E3779B97F4A7C15ull);
  }
  help_ = nullptr;
}

bool BuildHelp::Join(size_t threads) {
  std::function<void()> share;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!share_) return false;
    share = share_;
    ++joined_;
  }
  RunOnThreads(std::min(std::max<size_t>(threads, 1), std::max<size_t>(most_threads_, 1)),
               [&share](size_t) { share(); });
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --joined_;
  }
  left_.notify_all();
  return true;
}

void BuildHelp::Open(std::function<void()> share) {
  const std::lock_guard<std::mutex> lock(mutex_);
  share_ = std::move(share);
}

void BuildHelp::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  share_ = nullptr;
  left_.wait(lock, [this] { return joined_ == 0; });
}

// What the threads of one build share. Each morsel's counts, each part and
// the shared entries are written by one thread at a time, which the
// counters and flags hand on.
struct RowIndex::BuildState {
  const std::vector<ColumnPair>* filters = nullptr;
  bool give_up = false;
  size_t morsel_rows = 0;
  size_t morsels = 0;
  size_t parts = 1;
  int shift = 64;  // a hash's part is its bits from here up
  // [m * parts + p]: the rows of morsel m in part p; once laid out, the
  // place of the next of them among the entries.
  std::vector<uint32_t> counts;
  std::vector<Part> part;
  // Each row's hash and kind (0 where it fails a filter), as counted, in
  // the bottom of a table of wide slots, where there is room for them
  // below the entries; null where they are not kept.
  uint64_t* row_mixes = nullptr;
  uint8_t* row_kinds = nullptr;
  BuildEntry* entries = nullptr;  // every part's, in part order
  // The entries when they do not lie in the table.
  std::vector<BuildEntry, UninitializedAllocator<BuildEntry>> own_entries;
  bool in_table = false;  // whether they lie in the slots' memory
  size_t most = 0;        // entries of the largest part
  size_t threads = 1;     // threads taking part, as the build starts
  // The most that may take part, those that join it counted: each holds
  // a copy of a part's entries at a time.
  size_t copy_threads = 1;
  std::atomic<size_t> joined{0};  // threads that joined it
  // Per part: whether its entries were copied out of the table.
  std::vector<OnceFlag> copied;
  std::atomic<size_t> next_populate{0}, populated{0}, next_count{0}, counted{0}, next_place{0},
      placed{0}, next_part{0}, built{0}, next_list_populate{0}, lists_populated{0}, next_list{0};
  OnceFlag all_populated, all_counted, all_placed, all_built, all_lists_populated;
  std::atomic<bool> stop{false};  // a part grew too long or failed: the rest is skipped
  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first, rethrown once every thread is done
  size_t list_bytes = 0;       // the parts' groups and members, all held at once

  void Fail(std::exception_ptr e) {
    const std::lock_guard<std::mutex> lock(failure_mutex);
    if (!failure) failure = std::move(e);
    stop.store(true, std::memory_order_relaxed);
  }
};

namespace {

// The bytes of the table one thread maps in at a time: a huge page.
constexpr size_t kPopulateChunk = size_t{2} << 20;

// What the count of a row keeps of it for its placing, beside its hash.
constexpr uint8_t kHashedRow = 1;
constexpr uint8_t kExactRow = 2;

// The slot of an entry whose search left its part.
constexpr uint32_t kDeferredSlot = UINT32_MAX;

}  // namespace

void RowIndex::CountMorsel(BuildState& state, size_t m) {
  const size_t width = key_columns_.size();
  std::string_view key[kMostInlineKey];
  std::vector<std::string_view> wide_key(width > kMostInlineKey ? width : 0);
  std::string_view* k = width > kMostInlineKey ? wide_key.data() : key;
  uint32_t* counts = state.counts.data() + m * state.parts;
  const size_t stop = std::min(relation_.rows, (m + 1) * state.morsel_rows);
  for (size_t r = m * state.morsel_rows; r < stop; ++r) {
    bool passes = true;
    for (const ColumnPair& f : *state.filters) {
      passes = passes && relation_.Value(r, f.first) == relation_.Value(r, f.second);
    }
    if (!passes) {
      if (state.row_kinds != nullptr) state.row_kinds[r] = 0;
      continue;
    }
    for (size_t i = 0; i < width; ++i) k[i] = relation_.Value(r, key_columns_[i]);
    const EntryKey e = EntryOf(k, width);
    ++counts[e.mix >> state.shift];
    if (state.row_kinds != nullptr) {
      state.row_mixes[r] = e.mix;
      state.row_kinds[r] = e.exact ? kExactRow : kHashedRow;
    }
  }
}

void RowIndex::PlaceMorsel(BuildState& state, size_t m) {
  const size_t width = key_columns_.size();
  std::string_view key[kMostInlineKey];
  std::vector<std::string_view> wide_key(width > kMostInlineKey ? width : 0);
  std::string_view* k = width > kMostInlineKey ? wide_key.data() : key;
  // Where the next row of each part goes; with one part, the rows before.
  uint32_t* next = state.counts.data() + m * state.parts;
  BuildEntry* entries = state.entries;
  const size_t stop = std::min(relation_.rows, (m + 1) * state.morsel_rows);
  if (state.row_kinds != nullptr) {
    // The keys as counted: a wide exact tag is what its hash spreads.
    for (size_t r = m * state.morsel_rows; r < stop; ++r) {
      const uint8_t kind = state.row_kinds[r];
      if (kind == 0) continue;
      const uint64_t mix = state.row_mixes[r];
      const uint64_t value = kind == kExactRow ? Unspread(mix) ^ seed_ : mix;
      BuildEntry& entry = entries[next[mix >> state.shift]++];
      entry.row = static_cast<uint32_t>(r) | (kind == kExactRow ? kListed : 0);
      std::memcpy(entry.value, &value, sizeof value);
    }
    return;
  }
  for (size_t r = m * state.morsel_rows; r < stop; ++r) {
    bool passes = true;
    for (const ColumnPair& f : *state.filters) {
      passes = passes && relation_.Value(r, f.first) == relation_.Value(r, f.second);
    }
    if (!passes) continue;
    for (size_t i = 0; i < width; ++i) k[i] = relation_.Value(r, key_columns_[i]);
    const EntryKey e = EntryOf(k, width);
    BuildEntry& entry = entries[next[state.parts == 1 ? 0 : e.mix >> state.shift]++];
    entry.row = static_cast<uint32_t>(r) | (e.exact ? kListed : 0);
    std::memcpy(entry.value, &e.value, sizeof e.value);
  }
}

template <typename Slot>
void RowIndex::LayOutParts(BuildState& state) {
  const size_t parts = state.parts;
  size_t total = 0;
  for (size_t p = 0; p < parts; ++p) {
    Part& part = state.part[p];
    part.begin = total;
    for (size_t m = 0; m < state.morsels; ++m) {
      uint32_t& count = state.counts[m * parts + p];
      const uint32_t here = count;
      count = static_cast<uint32_t>(total);
      total += here;
    }
    part.count = total - part.begin;
    state.most = std::max(state.most, part.count);
    part.first_slot = p == 0 ? 0 : static_cast<uint32_t>(Home(uint64_t{p} << state.shift));
    part.end_slot = p + 1 == parts ? static_cast<uint32_t>(slot_count_)
                                   : static_cast<uint32_t>(Home(uint64_t{p + 1} << state.shift));
  }
  // The entries of a large build go at the top of its table, whose slots
  // take more bytes a row than they do. As each part begins where the
  // part before ends, slots and entries both, a part's slots lie below the
  // entries of every part after it, where keys spread evenly: each part
  // waits only for the parts before it whose entries lie in its slots to
  // copy theirs out. Where a part would wait on a later one, or the copies
  // would take more memory than the entries, they get memory of their own.
  const size_t table_bytes = slot_count_ * sizeof(Slot);
  const size_t entry_bytes = total * sizeof(BuildEntry);
  bool in_table =
      parts > 1 && entry_bytes <= table_bytes && state.most * state.copy_threads <= total;
  const size_t base = table_bytes - std::min(table_bytes, entry_bytes);
  for (size_t p = 0; in_table && p + 1 < parts; ++p) {
    in_table = size_t{state.part[p].end_slot} * sizeof(Slot) <=
               base + state.part[p + 1].begin * sizeof(BuildEntry);
  }
  state.in_table = in_table;
  if (in_table) {
    state.entries = reinterpret_cast<BuildEntry*>(table_ + base);
    size_t q = 0;
    for (size_t p = 0; p < parts; ++p) {
      const size_t first_byte = size_t{state.part[p].first_slot} * sizeof(Slot);
      while (q < p && base + (state.part[q].begin + state.part[q].count) * sizeof(BuildEntry) <=
                          first_byte) {
        ++q;
      }
      state.part[p].wait_from = q;
    }
  } else {
    state.own_entries.resize(total);
    state.entries = state.own_entries.data();
    for (size_t p = 0; p < parts; ++p) state.part[p].wait_from = p;
  }
}

template <typename Slot>
void RowIndex::BuildOnePart(BuildState& state, size_t p, std::vector<BuildEntry>& scratch,
                            std::vector<BuildGroup>& groups) {
  Part& part = state.part[p];
  BuildEntry* entries = state.entries + part.begin;
  if (state.in_table && !state.stop.load(std::memory_order_relaxed)) {
    try {
      scratch.reserve(state.most);
      scratch.assign(entries, entries + part.count);
      entries = scratch.data();
    } catch (...) {
      state.Fail(std::current_exception());
    }
  }
  state.copied[p].Set();
  for (size_t q = part.wait_from; q < p; ++q) state.copied[q].Await();

  const bool building = !state.stop.load(std::memory_order_relaxed);
  if (building) {
    Slot* const slots = Slots<Slot>();
    std::memset(static_cast<void*>(slots + part.first_slot), 0,
                (part.end_slot - part.first_slot) * sizeof(Slot));
    groups.clear();
    const size_t end = part.end_slot;
    const auto first_row = [&](uint32_t first) {
      return (first & kListed) == 0 ? first : groups[first & ~kListed].first;
    };
    try {
      for (size_t i = 0; i < part.count; ++i) {
        BuildEntry& entry = entries[i];
        const Probe probe = ProbeOf(entry);
        const uint32_t row = entry.row & ~kListed;
        // A part writes only the filter's words of its own keys, which
        // follow the top bits of the hash too.
        if (filter_ != nullptr) filter_[probe.mix >> filter_shift_] |= FilterBits(probe.mix);
        size_t s = probe.home;
        size_t steps = 0;
        for (; s < end; ++s, ++steps) {
          const uint64_t tag = slots[s].tag();
          if (tag == 0) break;
          if (tag == probe.tag && (probe.exact || RowsAgree(row, first_row(slots[s].first)))) break;
        }
        part.probes += steps + 1;
        if (steps > kLongProbe && !state.give_up) {
          part.too_long = true;
          state.stop.store(true, std::memory_order_relaxed);
          break;
        }
        if (s == end) {
          // Left for later: a key's rows are all left so or none is.
          part.deferred.push_back(row);
          entry.value[0] = kDeferredSlot;
          continue;
        }
        entry.value[0] = static_cast<uint32_t>(s);
        Slot& slot = slots[s];
        if (slot.tag() == 0) {
          slot.Set(probe.tag, row);
          continue;
        }
        if ((slot.first & kListed) == 0) {
          groups.push_back(BuildGroup{slot.first, 1, static_cast<uint32_t>(s)});
          ++part.listed;
          slot.first = kListed | static_cast<uint32_t>(groups.size() - 1);
        }
        BuildGroup& group = groups[slot.first & ~kListed];
        part.listed += group.count == 1 ? 2 : 1;
        if (++group.count > part.largest_group) part.largest_group = group.count;
      }
    } catch (...) {
      state.Fail(std::current_exception());
    }
    part.indexed = part.count;
  }

  if (!building || state.stop.load(std::memory_order_relaxed) || groups.empty()) return;
  // The part's groups, and each row of one with its group's number, in
  // ascending order, kept until every part's lists have their places.
  try {
    part.members.reserve(part.listed - groups.size());
    for (size_t i = 0; i < part.count; ++i) {
      const uint32_t s = entries[i].value[0];
      if (s == kDeferredSlot || (Slots<Slot>()[s].first & kListed) == 0) continue;
      part.members.emplace_back(entries[i].row & ~kListed, Slots<Slot>()[s].first & ~kListed);
    }
    part.groups = std::move(groups);
    groups = std::vector<BuildGroup>();
  } catch (...) {
    state.Fail(std::current_exception());
  }
}

template <typename Slot>
void RowIndex::LayOutLists(Part& part) {
  // Each group as its row count followed by its rows, ascending: a group's
  // `first` becomes the place of its next row.
  Slot* const slots = Slots<Slot>();
  auto at = static_cast<uint32_t>(part.listed_begin);
  for (BuildGroup& group : part.groups) {
    rows_[at] = group.count;
    group.first = at + 1;
    at += 1 + group.count;
  }
  for (const auto& [row, group] : part.members) rows_[part.groups[group].first++] = row;
  for (const BuildGroup& group : part.groups) {
    slots[group.slot].first = kListed | (group.first - group.count - 1);
  }
  std::vector<BuildGroup>().swap(part.groups);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(part.members);
}

void RowIndex::PlaceLists(BuildState& state) {
  // The lists of the parts one after another, in part order, then room for
  // those of the rows left for later.
  size_t listed = 0;
  size_t deferred = 0;
  for (Part& part : state.part) {
    part.listed_begin = listed;
    listed += part.listed;
    deferred += part.deferred.size();
    state.list_bytes += part.groups.capacity() * sizeof(BuildGroup) +
                        part.members.capacity() * sizeof(part.members[0]);
  }
  rows_.clear();
  ReserveHuge(rows_, listed + deferred + deferred / 2 + 1);
  rows_.resize(listed);
  listed_ = listed;
}

template <typename Slot>
void RowIndex::BuildShare(BuildState& state) {
  // Each step takes the next morsel or part not yet taken; a thread waits
  // only for work already taken by threads that are running. First the
  // table's pages are mapped in, each huge page by one thread: where
  // threads write fresh memory side by side, they wait for each other in
  // the kernel, the more so the more of them touch one page. The parts are
  // laid out once every page is mapped in and every morsel counted, by the
  // thread that finishes the last of them.
  const size_t table_bytes = slot_count_ * sizeof(Slot);
  const size_t chunks = (table_bytes + kPopulateChunk - 1) / kPopulateChunk;
  const auto finish_one = [&] {
    if (state.counted.fetch_add(1) + 1 != state.morsels) return;
    try {
      LayOutParts<Slot>(state);
    } catch (...) {
      state.Fail(std::current_exception());
    }
    state.all_counted.Set();
  };
  for (size_t c; (c = state.next_populate.fetch_add(1)) < chunks;) {
    PopulatePages(table_ + c * kPopulateChunk,
                  std::min(kPopulateChunk, table_bytes - c * kPopulateChunk));
    if (state.populated.fetch_add(1) + 1 == chunks) state.all_populated.Set();
  }
  // Counting writes into the table what placing reads.
  if (chunks > 0) state.all_populated.Await();
  for (size_t m; (m = state.next_count.fetch_add(1)) < state.morsels;) {
    if (!state.stop.load(std::memory_order_relaxed)) CountMorsel(state, m);
    finish_one();
  }
  state.all_counted.Await();
  for (size_t m; (m = state.next_place.fetch_add(1)) < state.morsels;) {
    if (!state.stop.load(std::memory_order_relaxed)) PlaceMorsel(state, m);
    if (state.placed.fetch_add(1) + 1 == state.morsels) state.all_placed.Set();
  }
  state.all_placed.Await();
  std::vector<BuildEntry> scratch;
  std::vector<BuildGroup> groups;
  for (size_t p; (p = state.next_part.fetch_add(1)) < state.parts;) {
    BuildOnePart<Slot>(state, p, scratch, groups);
    if (state.built.fetch_add(1) + 1 == state.parts) {
      try {
        if (!state.stop.load(std::memory_order_relaxed)) PlaceLists(state);
      } catch (...) {
        state.Fail(std::current_exception());
      }
      state.all_built.Set();
    }
  }
  state.all_built.Await();
  if (state.stop.load(std::memory_order_relaxed)) return;
  // The lists' pages are mapped in as the table's were, before any part
  // writes its lists.
  const size_t list_bytes = rows_.size() * sizeof(uint32_t);
  const size_t list_chunks = (list_bytes + kPopulateChunk - 1) / kPopulateChunk;
  for (size_t c; (c = state.next_list_populate.fetch_add(1)) < list_chunks;) {
    PopulatePages(reinterpret_cast<char*>(rows_.data()) + c * kPopulateChunk,
                  std::min(kPopulateChunk, list_bytes - c * kPopulateChunk));
    if (state.lists_populated.fetch_add(1) + 1 == list_chunks) {
      state.all_lists_populated.Set();
    }
  }
  if (list_chunks > 0) state.all_lists_populated.Await();
  for (size_t p; (p = state.next_list.fetch_add(1)) < state.parts;) {
    LayOutLists<Slot>(state.part[p]);
  }
}

bool RowIndex::Build(const std::vector<ColumnPair>& filters, bool give_up) {
  return compact_ ? BuildIn<CompactSlot>(filters, give_up) : BuildIn<WideSlot>(filters, give_up);
}

template <typename Slot>
bool RowIndex::BuildIn(const std::vector<ColumnPair>& filters, bool give_up) {
  const size_t rows = relation_.rows;
  const size_t slot_count = key_columns_.empty() ? 1 : SlotCountFor(rows);
  // The slots come zeroed, and each part clears its own again before it
  // builds: the first build maps them in on every thread.
  if (slot_memory_.data() == nullptr) slot_memory_ = HugeBuffer::Shared(slot_count * sizeof(Slot));
  table_ = slot_memory_.data();
  slot_count_ = slot_count;
  if (!key_columns_.empty() && rows >= kFilterFrom) {
    const size_t words = FilterWordsFor(rows);
    filter_ = reinterpret_cast<uint64_t*>(ZeroedBlock(filter_memory_, words * sizeof(uint64_t)));
    filter_shift_ = 64 - __builtin_ctzll(words);
  }
  indexed_ = 0;
  largest_group_ = 0;
  part_bits_ = key_columns_.empty() ? 0
               : asked_part_bits_ == kPartsBySize
                   ? __builtin_ctzll(PartsFor(rows, key_columns_.size()))
                   : std::min(asked_part_bits_, kMostPartBits);
  BuildState state;
  state.filters = &filters;
  state.give_up = give_up;
  state.parts = size_t{1} << part_bits_;
  state.shift = 64 - part_bits_;
  state.morsel_rows = (rows + MorselsFor(rows) - 1) / std::max<size_t>(MorselsFor(rows), 1);
  state.morsels = rows == 0 ? 0 : (rows + state.morsel_rows - 1) / state.morsel_rows;
  state.part.resize(state.parts);
  state.copied = std::vector<OnceFlag>(state.parts);

  if (state.parts == 1 || rows == 0) {
    // One part, or no rows: the rows in their order, on this thread.
    state.own_entries.resize(rows);
    state.entries = state.own_entries.data();
    state.counts.assign(1, 0);
    state.morsel_rows = std::max<size_t>(rows, 1);
    state.morsels = 1;
    PlaceMorsel(state, 0);
    state.part[0] = Part{};
    state.part[0].count = state.counts[0];
    state.part[0].end_slot = static_cast<uint32_t>(slot_count);
    state.most = state.part[0].count;
    std::vector<BuildEntry> scratch;
    std::vector<BuildGroup> groups;
    BuildOnePart<Slot>(state, 0, scratch, groups);
    if (!state.stop.load(std::memory_order_relaxed)) {
      PlaceLists(state);
      LayOutLists<Slot>(state.part[0]);
    }
  } else {
    state.counts.assign(state.morsels * state.parts, 0);
    // Wide slots take 24 bytes a row: room for a row's hash and kind (9
    // bytes) below its entry (12), so that placing a row need not hash its
    // key again.
    if (sizeof(Slot) == sizeof(WideSlot) && slot_count * sizeof(Slot) >= 21 * rows) {
      state.row_mixes = reinterpret_cast<uint64_t*>(table_);
      state.row_kinds = reinterpret_cast<uint8_t*>(table_ + 8 * rows);
    }
    state.threads = std::min(threads_, std::max(state.morsels, state.parts));
    state.copy_threads = state.threads + (help_ != nullptr ? help_->most_threads() : 0);
    if (help_ != nullptr) {
      // A thread that joins late finds every step it missed done, and takes
      // what is left; the build waits for it to leave.
      help_->Open([&state, this] {
        state.joined.fetch_add(1, std::memory_order_relaxed);
        BuildShare<Slot>(state);
      });
    }
    struct CloseHelp {
      BuildHelp* help;
      ~CloseHelp() {
        if (help != nullptr) help->Close();
      }
    } close_help{help_};
    RunOnThreads(state.threads, [&](size_t) { BuildShare<Slot>(state); });
  }
  if (state.failure) std::rethrow_exception(state.failure);
  bool too_long = false;
  for (const Part& part : state.part) {
    build_probes_ += part.probes;
    too_long = too_long || part.too_long;
    indexed_ += part.indexed;
    largest_group_ = std::max(largest_group_, part.largest_group);
  }
  if (too_long) return false;
  // What was held at once: the finished index, and what its parts were
  // built from.
  const size_t part_threads = std::min(state.threads + state.joined.load(), state.parts);
  const size_t building =
      state.counts.size() * sizeof(uint32_t) + state.own_entries.size() * sizeof(BuildEntry) +
      (state.in_table ? part_threads * state.most * sizeof(BuildEntry) : 0) + state.list_bytes;

  if (!PlaceDeferred<Slot>(state, give_up)) return false;
  if (largest_group_ == 0 && indexed_ > 0) largest_group_ = 1;  // only one-row groups
  peak_bytes_ = std::max(peak_bytes_, allocated_bytes() + building);
  D_ASSERT(key_columns_.empty() || indexed_ < slot_count_);
  return true;
}

template <typename Slot>
bool RowIndex::PlaceDeferred(BuildState& state, bool give_up) {
  // The rows whose search went past their part's range, each part's in
  // ascending order: a key's rows are either all placed in its part or
  // all left to here, so these keys are none of those placed already. A
  // group keeps its first row in its slot until every row is placed.
  Slot* const slots = Slots<Slot>();
  std::vector<std::string_view> key(key_columns_.size());
  std::vector<std::pair<uint32_t, uint32_t>> more;  // (slot, row) of each group's later rows
  for (const Part& part : state.part) {
    for (const uint32_t row : part.deferred) {
      for (size_t i = 0; i < key.size(); ++i) key[i] = relation_.Value(row, key_columns_[i]);
      const Probe probe = Tag(key.data(), key.size());
      size_t steps = 0;
      const size_t s = Locate<Slot>(probe, key.data(), &steps);
      build_probes_ += steps + 1;
      if (steps > kLongProbe && !give_up) return false;
      if (slots[s].tag() == 0) {
        slots[s].Set(probe.tag, row);
      } else {
        more.emplace_back(static_cast<uint32_t>(s), row);
      }
    }
  }
  std::stable_sort(more.begin(), more.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Their lists go after every part's.
  // (its count and its first row, then each later row).
  size_t need = more.size();
  for (size_t i = 0; i < more.size(); ++i) {
    if (i == 0 || more[i].first != more[i - 1].first) need += 2;
  }
  auto at = static_cast<uint32_t>(rows_.size());
  rows_.resize(rows_.size() + need);
  for (size_t i = 0; i < more.size();) {
    const uint32_t s = more[i].first;
    size_t j = i;
    while (j < more.size() && more[j].first == s) ++j;
    const auto count = static_cast<uint32_t>(1 + j - i);
    rows_[at] = count;
    rows_[at + 1] = slots[s].first;
    for (size_t k = i; k < j; ++k) rows_[at + 2 + (k - i)] = more[k].second;
    slots[s].first = kListed | at;
    at += 1 + count;
    listed_ += 1 + count;
    largest_group_ = std::max<size_t>(largest_group_, count);
    i = j;
  }
  D_ASSERT(at == rows_.size());
  return true;
}

bool RowIndex::SameAs(const RowIndex& other) const {
  if (compact_ != other.compact_ || slot_count_ != other.slot_count_ || seed_ != other.seed_ ||
      std::memcmp(table_, other.table_, slot_count_ * slot_bytes()) != 0) {
    return false;
  }
  // The places between the parts' lists hold nothing: only lists compare.
  const auto list_at = [](const RowIndex& index, size_t s) -> const uint32_t* {
    uint32_t first;
    std::memcpy(&first, index.table_ + (s + 1) * index.slot_bytes() - sizeof first, sizeof first);
    return (first & kListed) == 0 ? nullptr : index.rows_.data() + (first & ~kListed);
  };
  for (size_t s = 0; s < slot_count_; ++s) {
    const uint32_t* mine = list_at(*this, s);
    const uint32_t* theirs = list_at(other, s);
    if ((mine == nullptr) != (theirs == nullptr)) return false;
    if (mine != nullptr && !std::equal(mine, mine + 1 + *mine, theirs)) return false;
  }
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
