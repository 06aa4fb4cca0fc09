#ifndef NATJOIN_ENGINE_SPILL_HASH_GROUPS_H_
#define NATJOIN_ENGINE_SPILL_HASH_GROUPS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/// The rows of a relation, or of a part of one, grouped by key: each row is
/// known by the offset of its line in the input text and the hash of its
/// key. Rows of one key stay in ascending order, so that a probe hands
/// them out in the order of the file. Takes 16 bytes a row and at most 8
/// more for the directory. An odd hash stands for one key alone (the
/// caller hashes keys so): its rows are never compared. Offsets are kept in
/// 64 bits; the directory counts a table's rows in 32, and Build refuses a
/// table of 2^32 - 1 rows or more (a join by parts builds them of at most
/// 2^19).
class HashGroups {
 public:
  /// A row: its key's hash and its line's offset.
  struct Entry {
    uint64_t hash;
    uint64_t offset;
  };
  /// Tells whether the rows at two offsets have equal keys.
  using SameKey = std::function<bool(uint64_t a, uint64_t b)>;

  /// Bytes a table of `rows` rows takes at most.
  static size_t BytesFor(size_t rows) { return rows * (sizeof(Entry) + 2 * sizeof(uint32_t)) + 8; }

  /// Takes `entries`, in ascending offset order, and groups them. Rows of
  /// equal hashes are told apart with `same_key`, which is asked only about
  /// such rows. Throws std::length_error for UINT32_MAX entries or more.
  void Build(std::vector<Entry>&& entries, const SameKey& same_key);

  /// Calls `take(offset)`, in ascending order, for each row whose key
  /// hashes to `hash` and for which `matches(offset)` holds; `matches` is
  /// asked about one row of each distinct key of an even hash, and not at
  /// all for an odd one.
  template <typename Matches, typename Take>
  void ForEachMatch(uint64_t hash, Matches&& matches, Take&& take) const {
    if (entries_.empty()) return;
    const size_t bucket = hash >> shift_;
    size_t i = starts_[bucket];
    const size_t end = starts_[bucket + 1];
    while (i < end && entries_[i].hash < hash) ++i;
    while (i < end && entries_[i].hash == hash) {
      // entries_[i] starts a run of rows of one key.
      size_t j = i + 1;
      while (j < end && entries_[j].hash == hash && (entries_[j].offset & kKeyStart) == 0) ++j;
      if ((hash & 1) != 0 || matches(entries_[i].offset & ~kKeyStart)) {
        for (size_t r = i; r < j; ++r) take(entries_[r].offset & ~kKeyStart);
        return;
      }
      i = j;
    }
  }

  /// Number of rows held.
  size_t size() const { return entries_.size(); }

 private:
  // Marks the first row of each key in entries_.
  static constexpr uint64_t kKeyStart = uint64_t{1} << 63;

  // Sorted by hash; rows of one hash grouped by key (in the order of each
  // key's first row), rows of one key ascending.
  std::vector<Entry> entries_;
  // starts_[b]: the first entry whose hash's top bits are b or more.
  std::vector<uint32_t> starts_;
  unsigned shift_ = 63;
};

#endif  // NATJOIN_ENGINE_SPILL_HASH_GROUPS_H_
