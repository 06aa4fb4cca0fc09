#include "engine/spill/hash_groups.h"

#include <algorithm>
#include <stdexcept>

void HashGroups::Build(std::vector<Entry>&& entries, const SameKey& same_key) {
  if (entries.size() >= UINT32_MAX) throw std::length_error("too many rows for one table");
  entries_ = std::move(entries);
  // Offsets are unique and come ascending: ordering by (hash, offset)
  // keeps each hash's rows in file order.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
  });
  unsigned bits = 1;
  while (bits < 32 && (size_t{1} << bits) < entries_.size()) ++bits;
  shift_ = 64 - bits;
  starts_.assign((size_t{1} << bits) + 1, 0);
  for (const Entry& e : entries_) ++starts_[(e.hash >> shift_) + 1];
  for (size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];

  // Rows of one hash almost always share one key; where they do not, the
  // rows of each key are gathered together, first keys first.
  for (size_t i = 0; i < entries_.size();) {
    size_t j = i + 1;
    while (j < entries_.size() && entries_[j].hash == entries_[i].hash) ++j;
    entries_[i].offset |= kKeyStart;
    bool one_key = true;
    if ((entries_[i].hash & 1) != 0) {  // a hash of one key alone
      i = j;
      continue;
    }
    for (size_t r = i + 1; r < j && one_key; ++r) {
      one_key = same_key(entries_[i].offset & ~kKeyStart, entries_[r].offset);
    }
    if (!one_key) {
      std::vector<Entry> rest(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                              entries_.begin() + static_cast<std::ptrdiff_t>(j));
      for (Entry& e : rest) e.offset &= ~kKeyStart;
      size_t at = i;
      while (!rest.empty()) {
        const uint64_t key = rest.front().offset;
        std::vector<Entry> other;
        bool first = true;
        for (const Entry& e : rest) {
          if (e.offset == key || same_key(key, e.offset)) {
            entries_[at++] = {e.hash, e.offset | (first ? kKeyStart : 0)};
            first = false;
          } else {
            other.push_back(e);
          }
        }
        rest.swap(other);
      }
    }
    i = j;
  }
}
