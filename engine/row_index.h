#ifndef NATJOIN_ENGINE_ROW_INDEX_H_
#define NATJOIN_ENGINE_ROW_INDEX_H_

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "base/uninitialized_allocator.h"
#include "engine/exact_code.h"
#include "engine/join_plan.h"
#include "engine/value_hash.h"
#include "relation/packed_relation.h"

/// A hash table of a relation's row numbers grouped by the values of some key
/// columns. Each group's rows are stored together in ascending order. Rows
/// that fail any of the given filter pairs are left out altogether. With no
/// key columns every remaining row is in one group.
///
/// Row numbers, slot numbers and places in the row lists are kept in 32
/// bits, a saving of memory: a relation of more than kMostRows rows is
/// refused, which keeps every one of them in range.
/// Lets threads that come while an index is built join in its build: the
/// builder opens its work to them, and waits for them to leave before it
/// goes on. One build at a time opens it; any thread may join.
class BuildHelp {
 public:
  /// `most_threads`: the most threads one Join brings.
  explicit BuildHelp(size_t most_threads) : most_threads_(most_threads) {}

  /// Works on the build open now, if any, on up to `threads` threads (this
  /// one among them), and returns once they are done with it: whether one
  /// was open.
  bool Join(size_t threads);
  size_t most_threads() const { return most_threads_; }

 private:
  friend class RowIndex;
  void Open(std::function<void()> share);
  void Close();

  size_t most_threads_;
  std::mutex mutex_;
  std::condition_variable left_;
  std::function<void()> share_;  // a thread's share of the build open now
  size_t joined_ = 0;            // threads of a Join in the build
};

class RowIndex {
 public:
  /// The most rows an index takes. Its row lists hold, for each group of
  /// more than one row, its count and its rows: at most one and a half
  /// entries a row, each of whose places must stay below the bit that marks
  /// a listed slot (2^31); and its slots, two a row, are numbered in 32 bits.
  static constexpr size_t kMostRows = (size_t{1} << 31) / 3 * 2;

  /// Rows from which an index may keep compact slots: from here on its
  /// table takes a megabyte or more, a third of which they save.
  static constexpr size_t kCompactFrom = size_t{1} << 16;

  /// The rows of one group, ascending: [begin, end).
  struct Group {
    const uint32_t* begin = nullptr;
    const uint32_t* end = nullptr;
  };

  /// Indexes `relation`'s rows on `key_columns`, skipping rows in which a
  /// pair of `filters` holds different values. `relation` must outlive this.
  /// Throws std::length_error for a relation of more than kMostRows rows.
  /// Keys are placed by a hash with `seed`; where keys crowd one part of
  /// the table, it is built again with another seed. The rows are first
  /// put in the order of 2^`part_bits` parts of the table, by the top bits
  /// of their hash (kPartsBySize: as many as keep each part's slots within
  /// a core's cache), and each part is then built on its own, on up to
  /// `threads` threads; the index is the same however many build it. An
  /// index of `compact_from` rows or more keeps compact slots (see
  /// CompactSlot), unless its first keys are of a kind whose values they
  /// would compare. Where `help` is given, threads that Join it meanwhile
  /// build the parts beside those `threads`.
  RowIndex(const PackedRelation& relation, std::vector<int32_t> key_columns,
           const std::vector<ColumnPair>& filters, uint64_t seed = RunHashSeed(),
           size_t threads = 1, size_t compact_from = kCompactFrom, int part_bits = kPartsBySize,
           BuildHelp* help = nullptr);
  /// The part_bits that chooses the parts by the size of the relation.
  static constexpr int kPartsBySize = -1;
  /// The most part_bits an index is built with.
  static constexpr int kMostPartBits = 12;

  /// A key's tag, what its slot holds, and its home slot. In a table of
  /// twelve-byte slots, a key of one value with an exact code (at most
  /// seven bytes, or a short code or number) is its own tag; in one of
  /// eight-byte slots, only a short number is (up to seven bytes of digits
  /// and "+,-./:"). Equal tags of such keys mean equal keys and no values
  /// need to be compared. Any other key's tag is bits of its hash.
  struct Probe {
    uint64_t tag;   // never 0 (the empty slot)
    uint64_t home;  // the slot the key's search starts at
    uint64_t mix;   // the hash the home slot comes from
    bool exact;     // whether equal tags mean equal keys
  };
  /// The probe for `key`, one value per key column.
  Probe MakeProbe(const std::string_view* key) const { return Tag(key, key_columns_.size()); }
  /// Asks the processor to start loading the slot `probe` looks at first.
  void Prefetch(const Probe& probe) const {
    const char* slot = table_ + probe.home * slot_bytes();
    __builtin_prefetch(slot);
    // A twelve-byte slot may straddle two cache lines.
    if (!compact_) __builtin_prefetch(slot + sizeof(WideSlot) - 1);
  }
  /// Asks the processor to start loading the word of the filter that
  /// MayContain(probe) reads; nothing without a filter.
  void PrefetchFilter(const Probe& probe) const {
    if (filter_ != nullptr) __builtin_prefetch(&filter_[probe.mix >> filter_shift_]);
  }
  /// Whether MayContain answers from a filter (else it is always true).
  bool has_filter() const { return filter_ != nullptr; }
  /// False when no indexed key can have `probe`: then Find finds nothing.
  /// A large index answers from a filter of a few bits a key, which stays
  /// in cache where the table does not; true may still find nothing.
  bool MayContain(const Probe& probe) const {
    if (filter_ == nullptr) return true;
    const uint64_t word = filter_[probe.mix >> filter_shift_];
    const uint64_t bits = FilterBits(probe.mix);
    return (word & bits) == bits;
  }
  /// The loads after Prefetch that a Find of `probe` will need, one wave
  /// per call with `wave` 1, 2 and 3 in turn (each after the previous one's
  /// data has had time to arrive): the group's row list, the first row's
  /// key values, and their text. Only the home slot is looked at.
  void PrefetchGroup(const Probe& probe, int wave) const;
  /// The rows whose key values equal `key` (one value per key column);
  /// empty when there are none. `probe` is MakeProbe(key).
  Group Find(const Probe& probe, const std::string_view* key) const;
  /// Find with a probe made here.
  Group Find(const std::string_view* key) const { return Find(MakeProbe(key), key); }
  /// Number of rows indexed (those that passed the filters).
  size_t size() const { return indexed_; }
  /// Rows in the largest group: at most this many rows match one key.
  size_t largest_group() const { return largest_group_; }
  /// Slots looked at while the index was built, over every attempt.
  size_t build_probes() const { return build_probes_; }
  /// The parts the table was built in (a power of two).
  size_t parts() const { return size_t{1} << part_bits_; }
  /// Whether `other` holds the same slots, byte for byte, and the same row
  /// lists: as two builds of one relation with one seed and one number of
  /// parts do, on any number of threads.
  bool SameAs(const RowIndex& other) const;
  /// The seed the keys are placed with.
  uint64_t seed() const { return seed_; }
  /// Bytes the index holds once built (its slots and row lists).
  size_t allocated_bytes() const {
    return slot_count_ * slot_bytes() + listed_ * sizeof(uint32_t) + filter_memory_.size();
  }
  /// The most bytes the index held at once while it was built.
  size_t peak_bytes() const { return peak_bytes_; }
  /// An upper bound of the bytes the index of a relation of `rows` rows on
  /// `key_columns` columns holds at once, while it is built and after; what
  /// it keeps once built is about 24 bytes a row for distinct keys, 16 in
  /// compact slots. The relation's own values are not counted.
  static size_t BytesFor(size_t rows, size_t key_columns);
  /// What an index of `rows` rows on `key_columns` columns holds, in slots
  /// of the kind `compact` says (see CompactSlotsFor), where at most
  /// `repeats` rows have a key an earlier row has (the rows less their
  /// distinct keys: the rows where that is not known) and no key more than
  /// `largest` rows (see CountKeys), built on `threads` threads. Never short
  /// of what the build allocates but by a few pages.
  struct Footprint {
    size_t kept = 0;      ///< once built: its slots, filter and row lists
    size_t building = 0;  ///< held beside those while it is built, at most
  };
  static Footprint FootprintFor(size_t rows, size_t key_columns, bool compact, size_t repeats,
                                size_t largest, size_t threads = 1);
  /// Whether an index of `relation` on `key_columns` keeps compact slots,
  /// as one built with `compact_from` does.
  static bool CompactSlotsFor(const PackedRelation& relation,
                              const std::vector<int32_t>& key_columns,
                              size_t compact_from = kCompactFrom);
  /// A bound like BytesFor's for the index of `relation` itself on
  /// `key_columns`, built on `threads` threads: its slots as the build will
  /// choose them and its row lists from its distinct keys (counted in one
  /// pass over the rows, see CountKeys); what it keeps and what
  /// its build holds beside, summed.
  static size_t BytesFor(const PackedRelation& relation, const std::vector<int32_t>& key_columns,
                         size_t threads = 1);

 private:
  // A slot of a small table, twelve bytes: the tag as two halves, so that
  // it needs no alignment.
  struct WideSlot {
    uint32_t tag_words[2] = {0, 0};  // see Tag(); 0 for an empty slot
    // The group's row, or for a group of more than one row kListed and its
    // place in rows_ (once built; while building, its number in groups_).
    uint32_t first = 0;
    uint64_t tag() const {
      uint64_t t;
      std::memcpy(&t, tag_words, sizeof t);
      return t;
    }
    void Set(uint64_t tag, uint32_t row) {
      std::memcpy(tag_words, &tag, sizeof tag);
      first = row;
    }
  };
  static_assert(sizeof(WideSlot) == 12);
  // A slot of a large table, eight bytes: a tag of 32 bits. A third less
  // memory to map in and to load, at the price of comparing the values of
  // keys that are not short numbers when their tags agree. So a table
  // whose keys would be compared only in compact slots (codes of letters,
  // long numbers) keeps twelve-byte slots. Keys hashed in either kind of
  // slot are compared in both when their tags agree.
  struct CompactSlot {
    uint32_t check = 0;  // the tag; 0 for an empty slot
    uint32_t first = 0;  // as WideSlot::first
    uint64_t tag() const { return check; }
    void Set(uint64_t tag, uint32_t row) {
      check = static_cast<uint32_t>(tag);
      first = row;
    }
  };
  static_assert(sizeof(CompactSlot) == 8);
  // Marks a slot whose group has more than one row; row numbers stay below.
  static constexpr uint32_t kListed = uint32_t{1} << 31;
  static_assert(kMostRows + kMostRows / 2 < kListed, "a place in the row lists is cut");
  // A group of more than one row while the index is built.
  struct BuildGroup {
    uint32_t first;  // its first row; then the place of its next row in rows_
    uint32_t count;  // its rows
    uint32_t slot;   // its slot
  };
  // Inlined: it is most of the work of a probe. EntryOf and ProbeOf must
  // give the same probe.
  __attribute__((always_inline)) Probe Tag(const std::string_view* key, size_t count) const {
    uint64_t code;
    if (count == 1 && ExactCode(key[0], &code)) {
      const uint64_t tag = kExactBit | code;
      const uint64_t mix = Spread(tag ^ seed_);
      if (!compact_) return {tag, Home(mix), mix, true};
      uint32_t packed;
      if (PackShortNumber(code, &packed)) return {packed, Home(mix), mix, true};
      return {CompactHashTag(mix), Home(mix), mix, false};
    }
    uint64_t h = seed_;
    for (size_t i = 0; i < count; ++i) h = HashValue(key[i], h);
    if (compact_) return {CompactHashTag(h), Home(h), h, false};
    // Never 0 (the empty slot) and never with the exact bit.
    return {(h & ~kExactBit) | 1, Home(h), h, false};
  }
  // The tag in a compact slot of a key that is not a short number: bits
  // of its hash that its home slot does not come from, never 0 and never
  // with the top bit, which PackShortNumber sets.
  static uint64_t CompactHashTag(uint64_t mix) {
    const uint64_t tag = mix & 0x7fffffffu;
    return tag != 0 ? tag : 1;
  }
  // The slot a hash's search starts at: the hash scaled to the table, so
  // that the table need not be a power of two.
  uint64_t Home(uint64_t hash) const {
    return static_cast<uint64_t>((static_cast<Uint128>(hash) * slot_count_) >> 64);
  }
  static constexpr uint64_t kExactBit = uint64_t{1} << 63;
  // Spreads the bits of an exact tag over the word, for the home slot.
  static uint64_t Spread(uint64_t x) { return SpreadBits(x); }
  // The x whose Spread is `y`.
  static uint64_t Unspread(uint64_t y) {
    y ^= y >> 33;
    y *= 0x9CB4B2F8129337DBull;  // the inverse of the second factor, mod 2^64
    y ^= y >> 33;
    y *= 0x4F74430C22A54005ull;  // and of the first
    y ^= y >> 33;
    return y;
  }
  // The bits a key of hash `mix` sets in its word of the filter: three of
  // 64, from bits of the hash that do not choose the word.
  static uint64_t FilterBits(uint64_t mix) {
    return (uint64_t{1} << (mix & 63)) | (uint64_t{1} << ((mix >> 6) & 63)) |
           (uint64_t{1} << ((mix >> 12) & 63));
  }
  bool KeyEquals(uint32_t row, const std::string_view* key) const;
  // Whether compact slots keep as exact the tags of the keys of the first
  // rows: false when they are of one value with an exact code that is not
  // a short number, which would have its values compared in compact slots.
  bool CompactKeepsExactKeys() const;
  // The slots of the table, of type Slot (WideSlot or CompactSlot).
  template <typename Slot>
  Slot* Slots() const {
    return reinterpret_cast<Slot*>(table_);
  }
  // The slot holding `key`'s group, or the empty slot where it would go;
  // adds the slots looked at past the home slot to `*steps` when given.
  template <typename Slot>
  size_t Locate(const Probe& probe, const std::string_view* key, size_t* steps = nullptr) const;
  // Find and PrefetchGroup in a table of Slot.
  template <typename Slot>
  Group FindIn(const Probe& probe, const std::string_view* key) const;
  template <typename Slot>
  void PrefetchGroupIn(const Probe& probe, int wave) const;
  // A row of a build, in its part's order: what its key's probe is made
  // from, without the key's values. Twelve bytes, aligned to four, so that
  // the rows of a large build fit in the part of its table not yet built.
  struct BuildEntry {
    uint32_t row;       // kListed set when the key is exact
    uint32_t value[2];  // an exact key's tag, else its hash; then its slot
  };
  static_assert(sizeof(BuildEntry) == 12);
  // The key of a build row: see EntryOf.
  struct EntryKey {
    uint64_t value;  // an exact key's wide tag (kExactBit and its code), else its hash
    uint64_t mix;    // the hash its home slot and part come from
    bool exact;      // whether it is exact in this table's slots
  };
  // The key of `key` as a build keeps it: the same probe as Tag's, once
  // ProbeOf rebuilds it.
  EntryKey EntryOf(const std::string_view* key, size_t count) const;
  // The probe of a build row kept as `entry`.
  Probe ProbeOf(const BuildEntry& entry) const;
  // What one part of a build holds and found. Written by the one thread
  // building it, while others build theirs: each on cache lines of its own.
  struct alignas(64) Part {
    size_t begin = 0;  // its first entry among every part's, which are in part order
    size_t count = 0;  // its entries
    uint32_t first_slot = 0;
    uint32_t end_slot = 0;           // its range of slots: [first_slot, end_slot)
    size_t wait_from = 0;            // the first part whose entries lie in its range of slots
    std::vector<uint32_t> deferred;  // rows whose search left the range, ascending
    size_t indexed = 0;
    size_t largest_group = 0;
    size_t probes = 0;
    size_t listed = 0;        // entries of its row lists
    size_t listed_begin = 0;  // where they begin in rows_
    // Its groups of more than one row, and (row, its group's place among
    // them) for each of their rows, ascending, until the lists are laid out.
    std::vector<BuildGroup> groups;
    std::vector<std::pair<uint32_t, uint32_t>> members;
    bool too_long = false;  // a search grew too long
  };
  struct BuildState;
  // Fills the table with seed_; false when a key's probe sequence grew too
  // long and `give_up` is false.
  bool Build(const std::vector<ColumnPair>& filters, bool give_up);
  // Build's work in a table of Slot, once the table is in place.
  template <typename Slot>
  bool BuildIn(const std::vector<ColumnPair>& filters, bool give_up);
  // One thread's share of a build: morsels of rows counted, then placed in
  // part order, then parts built, each taken by the first thread free.
  template <typename Slot>
  void BuildShare(BuildState& state);
  // Counts the rows of morsel `m` in each part, or places them.
  void CountMorsel(BuildState& state, size_t m);
  void PlaceMorsel(BuildState& state, size_t m);
  // Once every morsel is counted: where each part's entries go.
  template <typename Slot>
  void LayOutParts(BuildState& state);
  // Builds part `p` from its entries; `scratch` and `groups` are the
  // thread's own, kept from part to part.
  template <typename Slot>
  void BuildOnePart(BuildState& state, size_t p, std::vector<BuildEntry>& scratch,
                    std::vector<BuildGroup>& groups);
  // Once every part is built: where each part's row lists begin in rows_,
  // one part's after another's, which it makes room for.
  void PlaceLists(BuildState& state);
  // Lays out the row lists of `part` and points its slots at them.
  template <typename Slot>
  void LayOutLists(Part& part);
  // Places the rows every part left for later, on one thread, their row
  // lists after every part's.
  template <typename Slot>
  bool PlaceDeferred(BuildState& state, bool give_up);
  // Whether rows `a` and `b` have the same key values.
  bool RowsAgree(uint32_t a, uint32_t b) const;

  const PackedRelation& relation_;
  std::vector<int32_t> key_columns_;
  size_t threads_ = 1;
  BuildHelp* help_ = nullptr;  // while it is built
  // Slots come zeroed, from fresh pages that nothing has to clear again.
  HugeBuffer slot_memory_;
  char* table_ = nullptr;  // the slots
  uint64_t slot_count_ = 0;
  bool compact_ = false;  // whether the slots are CompactSlots
  size_t slot_bytes() const { return compact_ ? sizeof(CompactSlot) : sizeof(WideSlot); }
  // Every group of more than one row: its row count, then its rows.
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> rows_;
  size_t listed_ = 0;                   // places of rows_ in use
  int asked_part_bits_ = kPartsBySize;  // as the constructor was given
  int part_bits_ = 0;                   // log2 of the parts the table was built in
  size_t peak_bytes_ = 0;
  size_t indexed_ = 0;  // rows that passed the filters
  size_t largest_group_ = 0;
  size_t build_probes_ = 0;
  uint64_t seed_ = 0;
  // One word of 64 bits for about every eight keys, a power of two of them:
  // a key's word is chosen by the top bits of its hash. Empty for a small
  // index.
  HugeBuffer filter_memory_;
  uint64_t* filter_ = nullptr;  // in filter_memory_; null when there is none
  int filter_shift_ = 64;       // 64 - log2 of the words

  // The first row of the group of the slot whose `first` is `first`, once
  // the row lists are laid out.
  uint32_t FirstRow(uint32_t first) const {
    return (first & kListed) == 0 ? first : rows_[(first & ~kListed) + 1];
  }
};

#endif  // NATJOIN_ENGINE_ROW_INDEX_H_
