#include "engine/spill/hash_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Rows are their offsets; a row's key is its offset modulo 10, and
// `hash_of` decides which keys share a hash.
std::vector<uint64_t> Matches(const std::vector<HashGroups::Entry>& entries, uint64_t hash,
                              uint64_t key) {
  HashGroups table;
  table.Build(std::vector<HashGroups::Entry>(entries),
              [](uint64_t a, uint64_t b) { return a % 10 == b % 10; });
  std::vector<uint64_t> found;
  table.ForEachMatch(
      hash, [&](uint64_t offset) { return offset % 10 == key; },
      [&](uint64_t offset) { found.push_back(offset); });
  return found;
}

TEST(HashGroups, KeysThatShareAHashAreToldApartAndKeepTheirOrder) {
  // Keys 1, 2 and 3 all hash to 6; key 4 hashes to 8. Rows interleave.
  std::vector<HashGroups::Entry> entries;
  for (uint64_t offset = 10; offset < 200; ++offset) {
    const uint64_t key = offset % 10;
    if (key >= 1 && key <= 3) entries.push_back({6, offset});
    if (key == 4) entries.push_back({8, offset});
  }
  struct Case {
    uint64_t hash;
    uint64_t key;
    size_t rows;
  };
  const Case kCases[] = {{6, 1, 19}, {6, 2, 19}, {6, 3, 19}, {8, 4, 19}, {6, 4, 0}, {10, 1, 0}};
  for (const Case& c : kCases) {
    const std::vector<uint64_t> found = Matches(entries, c.hash, c.key);
    ASSERT_EQ(found.size(), c.rows) << "hash " << c.hash << " key " << c.key;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i] % 10, c.key);
      if (i > 0) {
        EXPECT_LT(found[i - 1], found[i]) << "rows out of order";
      }
    }
  }
}

TEST(HashGroups, AnOddHashIsOneKeyWhoseRowsAreNeverCompared) {
  // Rows of keys 1 and 2 under the odd hash 5: the caller promised one key,
  // so they all come back, in order, and nobody is asked.
  std::vector<HashGroups::Entry> entries;
  for (uint64_t offset = 11; offset < 100; offset += 10) entries.push_back({5, offset});
  for (uint64_t offset = 12; offset < 100; offset += 10) entries.push_back({5, offset});
  HashGroups table;
  bool compared = false;
  table.Build(std::move(entries), [&](uint64_t, uint64_t) {
    compared = true;
    return false;
  });
  std::vector<uint64_t> found;
  table.ForEachMatch(
      5,
      [&](uint64_t) {
        compared = true;
        return false;
      },
      [&](uint64_t offset) { found.push_back(offset); });
  EXPECT_FALSE(compared);
  EXPECT_EQ(found, (std::vector<uint64_t>{11, 12, 21, 22, 31, 32, 41, 42, 51, 52, 61, 62, 71, 72,
                                          81, 82, 91, 92}));
}

TEST(HashGroups, FindsEveryRowWhateverTheHashes) {
  // Hashes spread over the whole word and crowded at both ends.
  std::vector<HashGroups::Entry> entries;
  for (uint64_t offset = 0; offset < 1000; ++offset) {
    const uint64_t hash = offset % 3 == 0   ? UINT64_MAX - offset % 7
                          : offset % 3 == 1 ? offset % 5
                                            : offset * 0x9E3779B97F4A7C15ull;
    entries.push_back({hash, offset * 10});  // every row of key 0
  }
  HashGroups table;
  table.Build(std::vector<HashGroups::Entry>(entries), [](uint64_t, uint64_t) { return true; });
  size_t found = 0;
  for (const HashGroups::Entry& e : entries) {
    bool seen = false;
    table.ForEachMatch(
        e.hash, [](uint64_t) { return true; },
        [&](uint64_t offset) { seen = seen || offset == e.offset; });
    found += seen ? 1 : 0;
  }
  EXPECT_EQ(found, entries.size());
}

}  // namespace
