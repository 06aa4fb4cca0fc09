#include "engine/row_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/distinct_keys.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"
#include "tests/test_relations.h"
#include "tests/xorshift.h"

namespace {

using test_relations::Rel;
using test_relations::Rows;

// A table filled to its last slot would send a probe for an absent key
// round and round. Each case runs in a child process under an alarm, so a
// probe that never ends fails the case instead of hanging the run.
TEST(RowIndex, AbsentKeyIsNotFoundWhenEveryKeyIsDistinct) {
  const struct {
    const char* what;
    size_t keys;         // distinct keys, one row each
    size_t width;        // key columns
    const char* prefix;  // of every key value: short values are compared by tag alone
  } cases[] = {
      {"16 short keys", 16, 1, "k"},
      {"32 short keys", 32, 1, "k"},
      {"64 short keys", 64, 1, "k"},
      {"16 long keys", 16, 1, "a long key value "},
      {"64 long keys", 64, 1, "a long key value "},
      {"32 two-column keys", 32, 2, "k"},
      {"64 ten-letter codes", 64, 1, "abcdefgh"},
      {"64 numbers of ten digits", 64, 1, "12345678"},
  };
  for (const auto& c : cases) {
    std::vector<test_relations::ColumnSpec> columns;
    for (size_t i = 0; i < c.width; ++i) columns.emplace_back("K" + std::to_string(i), 'S', "40");
    Rows rows;
    for (size_t r = 0; r < c.keys; ++r) rows.emplace_back(c.width, c.prefix + std::to_string(r));
    const Tabla table = Rel(columns, rows);
    const PackedRelation packed = PackedView(table);
    std::vector<int32_t> key_columns;
    for (size_t i = 0; i < c.width; ++i) key_columns.push_back(static_cast<int32_t>(i));

    EXPECT_EXIT(
        {
          alarm(10);
          const RowIndex index(packed, key_columns, {});
          bool right = index.size() == c.keys;
          std::vector<std::string> absent_values(c.width,
                                                 std::string(c.prefix) + "99");  // of the same form
          const std::vector<std::string_view> absent(absent_values.begin(), absent_values.end());
          const RowIndex::Group none = index.Find(absent.data());
          right = right && none.begin == none.end;
          for (size_t r = 0; r < c.keys; ++r) {
            const std::vector<std::string_view> key(c.width, table.oszlopok[0].ertekek[r]);
            const RowIndex::Group group = index.Find(key.data());
            right = right && group.end - group.begin == 1 && *group.begin == r;
          }
          std::_Exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
}

// A relation of `width` text columns holding `rows`, packed.
struct Packed {
  Packed(size_t width, const Rows& rows) {
    std::vector<test_relations::ColumnSpec> columns;
    for (size_t i = 0; i < width; ++i) columns.emplace_back("K" + std::to_string(i), 'S', "40");
    table = Rel(columns, rows);
    packed = PackedView(table);
  }
  Tabla table;
  PackedRelation packed;
};

std::vector<int32_t> FirstColumns(size_t width) {
  std::vector<int32_t> columns;
  for (size_t i = 0; i < width; ++i) columns.push_back(static_cast<int32_t>(i));
  return columns;
}

// Keys found by brute force to share one home slot of a table sized for
// `count` rows under `seed`: without a new seed, each would probe past all
// the ones before it and the build would take count^2 / 2 steps.
TEST(RowIndex, KeysChosenToCollideKeepTheBuildLinear) {
  constexpr uint64_t kSeed = 0x5EED;
  constexpr size_t kCount = 600;
  const struct {
    const char* what;
    size_t width;
    std::string (*make)(uint64_t);
  } cases[] = {
      {"short numbers", 1, [](uint64_t i) { return std::to_string(i); }},
      {"ten-letter codes", 1, [](uint64_t i) { return "c" + std::to_string(10000000 + i); }},
      {"long numbers", 1, [](uint64_t i) { return std::to_string(1000000000000 + i); }},
      {"long keys, hashed", 1, [](uint64_t i) { return "long key " + std::to_string(i); }},
      {"two-column keys", 2, [](uint64_t i) { return "k" + std::to_string(i); }},
  };
  for (const auto& c : cases) {
    for (const size_t compact_from : {RowIndex::kCompactFrom, size_t{0}}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(compact_from);
      // An index of as many rows has the same table, so the same home slots.
      const Packed filler(c.width, Rows(kCount, std::vector<std::string>(c.width, "filler")));
      const RowIndex prober(filler.packed, FirstColumns(c.width), {}, kSeed, 1, compact_from);
      Rows rows;
      for (uint64_t i = 0; rows.size() < kCount; ++i) {
        const std::string value = c.make(i);
        const std::vector<std::string_view> key(c.width, value);
        if (prober.MakeProbe(key.data()).home == 0) rows.emplace_back(c.width, value);
      }
      const Packed crafted(c.width, rows);
      const RowIndex index(crafted.packed, FirstColumns(c.width), {}, kSeed, 1, compact_from);
      EXPECT_NE(index.seed(), kSeed);
      EXPECT_LT(index.build_probes(), 20 * kCount);
      ASSERT_EQ(index.size(), kCount);
      for (size_t r = 0; r < kCount; ++r) {
        const std::vector<std::string_view> key(c.width, rows[r][0]);
        const RowIndex::Group group = index.Find(key.data());
        ASSERT_EQ(group.end - group.begin, 1);
        EXPECT_EQ(*group.begin, r);
      }
    }
  }
}

// Empty values side by side must not cancel out of a key's hash.
TEST(RowIndex, ValuesOfAKeyDoNotCancelOut) {
  const std::vector<std::vector<std::string>> pairs[] = {
      {{"x", "", ""}, {"", "", "x"}},
      {{"", "", "x", "y"}, {"x", "y", "", ""}},
      {{"ab", "", "", "cd"}, {"", "", "ab", "cd"}},
      {{"a long first value", "", ""}, {"", "", "a long first value"}},
  };
  for (const auto& pair : pairs) {
    const size_t width = pair[0].size();
    const Packed empty(width, {});
    for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{0xC0FFEE}}) {
      const RowIndex index(empty.packed, FirstColumns(width), {}, seed);
      const std::vector<std::string_view> a(pair[0].begin(), pair[0].end());
      const std::vector<std::string_view> b(pair[1].begin(), pair[1].end());
      EXPECT_NE(index.MakeProbe(a.data()).tag, index.MakeProbe(b.data()).tag)
          << pair[0][0] << " seed " << seed;
    }
  }
}

// Whatever the seed and the slots, every key finds the same rows, in the
// order of the relation: keys compared by tag alone and keys whose values
// are compared.
TEST(RowIndex, GroupsDoNotDependOnTheSeed) {
  const struct {
    const char* what;
    std::string prefix;  // of every key value
  } cases[] = {
      {"short keys", ""},
      {"nine-byte codes", "k0000000"},
      {"long keys", "a key too long for its tag "},
  };
  for (const auto& c : cases) {
    for (const size_t compact_from : {RowIndex::kCompactFrom, size_t{0}}) {
      // Groups of 1 to 28 rows, whose keys come back in no regular order.
      Rows rows;
      for (size_t r = 0; r < 500; ++r) {
        rows.push_back({c.prefix + std::to_string((r * r * 7 + r) % 37), "v"});
      }
      const Packed relation(2, rows);
      for (uint64_t seed : {uint64_t{3}, uint64_t{0xFFFFFFFFFFFFFFFF}, RunHashSeed()}) {
        const RowIndex index(relation.packed, {0}, {}, seed, 1, compact_from);
        EXPECT_EQ(index.largest_group(), 28u) << c.what;
        for (size_t k = 0; k < 37; ++k) {
          const std::string value = c.prefix + std::to_string(k);
          const std::string_view key = value;
          const RowIndex::Group group = index.Find(&key);
          std::vector<uint32_t> expected;
          for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r][0] == value) expected.push_back(static_cast<uint32_t>(r));
          }
          EXPECT_EQ(std::vector<uint32_t>(group.begin, group.end), expected)
              << c.what << ", key " << k << ", seed " << seed << ", compact from " << compact_from;
        }
      }
    }
  }
}

// In compact slots a key that is not a short number keeps 31 bits of its
// hash: two keys whose bits agree, and whose searches start at the same
// slot, are told apart by their values.
TEST(RowIndex, CompactTagsThatAgreeAreToldApartByTheValues) {
  constexpr uint64_t kSeed = 0xC0DE;
  const Packed one(1, {{"a filler too long for a code"}});
  const RowIndex prober(one.packed, {0}, {}, kSeed, 1, /*compact_from=*/0);
  // Keys of a one-row table: 16 slots, so 4 bits of home and 31 of tag.
  std::unordered_map<uint64_t, std::string> seen;
  std::string a, b;
  for (uint64_t i = 0; a.empty() && i < 4000000; ++i) {
    std::string value = "key number " + std::to_string(i);
    const std::string_view key = value;
    const RowIndex::Probe probe = prober.MakeProbe(&key);
    ASSERT_FALSE(probe.exact) << value;
    ASSERT_LT(probe.tag, uint64_t{1} << 32) << "not a compact slot's tag";
    const auto [at, added] = seen.emplace((probe.tag << 4) | probe.home, value);
    if (!added) {
      a = at->second;
      b = value;
    }
  }
  ASSERT_FALSE(a.empty()) << "no two keys share a tag and a home slot";
  const Packed only_a(1, {{a}});
  const RowIndex index(only_a.packed, {0}, {}, kSeed, 1, /*compact_from=*/0);
  const std::string_view key_a = a;
  const std::string_view key_b = b;
  ASSERT_EQ(index.MakeProbe(&key_a).tag, index.MakeProbe(&key_b).tag);
  const RowIndex::Group found = index.Find(&key_a);
  EXPECT_EQ(found.end - found.begin, 1) << a;
  const RowIndex::Group none = index.Find(&key_b);
  EXPECT_EQ(none.begin, none.end) << b << " found as " << a;
}

// What an index holds, while it is built and after, stays within the bound
// given for its size, for every shape of group; and the bound is not so
// loose as to be of no use to whoever plans memory with it.
TEST(RowIndex, MemoryStaysWithinTheBoundForItsSize) {
  const struct {
    const char* what;
    size_t rows;
    size_t width;         // key columns
    size_t rows_per_key;  // rows sharing each key
    const char* prefix;   // of every key value
  } cases[] = {
      {"no rows", 0, 1, 1, "k"},
      {"one row", 1, 1, 1, "k"},
      {"distinct short keys", 1000, 1, 1, "k"},
      {"distinct short keys, odd size", 4099, 1, 1, "k"},
      {"distinct long keys", 1000, 1, 1, "a long key value "},
      {"pairs of rows", 1000, 1, 2, "k"},
      {"pairs of rows, odd size", 1001, 1, 2, "k"},
      {"one key for every row", 1000, 1, 1000, "k"},
      {"two-column keys in threes", 999, 2, 3, "k"},
      {"no key columns", 1000, 0, 1, "k"},
      {"distinct numbers, in compact slots", RowIndex::kCompactFrom, 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rows rows;
    for (size_t r = 0; r < c.rows; ++r) {
      rows.emplace_back(std::max<size_t>(c.width, 1),
                        c.prefix + std::to_string(r / c.rows_per_key));
    }
    const Packed relation(std::max<size_t>(c.width, 1), rows);
    const RowIndex index(relation.packed, FirstColumns(c.width), {});
    ASSERT_EQ(index.size(), c.rows);
    const size_t bound = RowIndex::BytesFor(c.rows, c.width);
    EXPECT_LE(index.allocated_bytes(), index.peak_bytes());
    EXPECT_LE(index.peak_bytes(), bound);
    EXPECT_LE(bound, 3 * index.peak_bytes() + 4096);
  }
}

// What a relation's index is counted at, from its keys (BytesFor of the
// relation), against what the build itself found it held: never short of
// it by more than a few pages, and not far above it either, on relations of
// every kind of key, from all distinct to all one, built on one thread and
// on several, in one part and in many.
TEST(RowIndex, TheBytesCountedForARelationFollowWhatItsBuildHolds) {
  constexpr size_t kShortBy = size_t{16} << 10;
  const struct {
    const char* what;
    size_t rows;
    size_t keys;     // distinct keys drawn at random; 0: row r has key r
    size_t width;    // key columns
    size_t threads;  // of the build
    const char* prefix;
    // How far the count may go past what the build held: by a quarter of it
    // where keys repeat little; by half or all of it where they do, their row
    // lists counted at the worst of how they might be grouped, and a build
    // where a key may fill a part counted with the rows copied out whole.
    size_t over_by;  // a part of what was held
  } cases[] = {
      {"distinct numbers, compact slots", 300000, 0, 1, 4, "", 4},
      {"distinct numbers, one thread", 300000, 0, 1, 1, "", 4},
      {"distinct long keys, wide slots", 200000, 0, 1, 4, "a long key value ", 4},
      {"numbers of eight digits, wide slots", 200000, 0, 1, 3, "1000000", 4},
      {"a few repeats", 300000, 280000, 1, 4, "", 4},
      {"pairs on average", 300000, 150000, 1, 4, "", 2},
      {"heavy keys", 300000, 100, 1, 4, "", 1},
      {"one key", 100000, 1, 1, 2, "", 2},
      {"two-column keys", 200000, 50000, 2, 4, "k", 2},
      {"small, one part", 5000, 2000, 1, 4, "k", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Xorshift random(c.rows + c.keys);
    Rows rows;
    for (size_t r = 0; r < c.rows; ++r) {
      const size_t key = c.keys == 0 ? r : random.Below(c.keys);
      rows.emplace_back(c.width, c.prefix + std::to_string(key));
    }
    const Packed relation(c.width, rows);
    const std::vector<int32_t> keys = FirstColumns(c.width);
    const RowIndex index(relation.packed, keys, {}, RunHashSeed(), c.threads);
    const size_t counted = RowIndex::BytesFor(relation.packed, keys, c.threads);
    EXPECT_GE(counted + kShortBy, index.peak_bytes());
    EXPECT_LE(counted, index.peak_bytes() + index.peak_bytes() / c.over_by + kShortBy);
    // What it keeps once built, alone.
    const KeyCounts counts = CountKeys(relation.packed, keys);
    const RowIndex::Footprint footprint = RowIndex::FootprintFor(
        c.rows, keys.size(), RowIndex::CompactSlotsFor(relation.packed, keys),
        c.rows - counts.distinct, counts.largest, c.threads);
    EXPECT_GE(footprint.kept + kShortBy, index.allocated_bytes());
    EXPECT_LE(footprint.kept,
              index.allocated_bytes() + index.allocated_bytes() / c.over_by + kShortBy);
  }
}

// A relation past what 32-bit row lists and slot numbers can reach is
// refused before anything is built; its rows are never looked at.
TEST(RowIndex, ARelationOfMoreRowsThanItNumbersIsRefused) {
  for (const size_t rows : {RowIndex::kMostRows + 1, size_t{1} << 31, (size_t{1} << 32) + 3}) {
    PackedRelation relation;
    relation.oszlopok.resize(1);
    relation.rows = rows;
    EXPECT_THROW(RowIndex(relation, {0}, {}), std::length_error) << rows << " rows";
  }
}

}  // namespace

// A large index is built by several threads, each in its own range of the
// table, with the rows whose search runs past the range placed after: the
// groups must be those of a build on one thread, for every shape of key,
// and for keys chosen to crowd the last slot before the middle of the
// table, where the range of every build in parts ends.
TEST(RowIndexThreads, AnIndexBuiltOnSeveralThreadsHoldsTheGroupsOfOne) {
  constexpr size_t kRows = 70000;  // enough to be built in parts
  constexpr uint64_t kSeed = 77;
  // Keys of `prefix` and a number whose hash lies just below half the
  // range, so whose home slots are the last two or so before the middle of
  // a table for kRows rows under kSeed: their searches run on past the
  // middle.
  const Packed filler(2, Rows(kRows, {"filler", "filler"}));
  const RowIndex prober(filler.packed, {0}, {}, kSeed);
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  const auto crowding_keys = [&](const std::string& prefix) {
    std::vector<std::string> crowding;
    for (uint64_t i = 0; crowding.size() < 12; ++i) {
      const std::string value = prefix + std::to_string(i);
      const std::string_view key = value;
      const uint64_t mix = prober.MakeProbe(&key).mix;
      if (mix < kHalf && mix >= kHalf - kHalf / kRows * 2) crowding.push_back(value);
    }
    return crowding;
  };
  const struct {
    const char* what;
    std::string prefix;  // of every key value
    size_t keys;         // distinct keys
    const char* crowd;   // the prefix of crowding keys some rows hold, if any
    bool compact;        // whether the keys allow compact slots
  } cases[] = {
      {"distinct short keys", "", kRows, nullptr, true},
      {"short keys in groups of up to 40", "", 2503, nullptr, true},
      {"long keys in groups", "a key too long for its tag ", 9973, nullptr, true},
      {"one code", "k", 1, nullptr, false},
      {"keys crowding the middle, two rows each", "", kRows, "c", false},
      {"long keys crowding the middle", "a key too long for its tag ", kRows, "crowding key ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> crowding =
        c.crowd != nullptr ? crowding_keys(c.crowd) : std::vector<std::string>();
    Rows rows;
    std::vector<std::string> keys;
    for (size_t k = 0; k < c.keys; ++k) keys.push_back(c.prefix + std::to_string(k));
    for (size_t r = 0; r < kRows; ++r) {
      std::string key = keys[(r * r * 7 + r) % c.keys];
      // Each crowding key in two rows far apart.
      if (!crowding.empty() && r % 2500 == 1 && r / 2500 < 2 * crowding.size()) {
        key = crowding[(r / 2500) % crowding.size()];
      }
      // Every seventh row fails the filter that its two values be equal.
      rows.push_back({key, r % 7 == 3 ? "other" : key});
    }
    keys.insert(keys.end(), crowding.begin(), crowding.end());
    const Packed relation(2, rows);
    const std::vector<ColumnPair> filters = {{0, 1}};
    // Built on one thread in twelve-byte slots: the groups every other
    // build must hold.
    constexpr size_t kNeverCompact = SIZE_MAX;
    const RowIndex one(relation.packed, {0}, filters, kSeed, 1, kNeverCompact);
    for (const size_t compact_from : {kNeverCompact, size_t{0}}) {
      SCOPED_TRACE(compact_from);
      for (const size_t threads : {1, 2, 3, 4}) {
        SCOPED_TRACE(threads);
        const RowIndex several(relation.packed, {0}, filters, kSeed, threads, compact_from);
        ASSERT_EQ(several.seed(), kSeed);
        ASSERT_EQ(several.size(), one.size());
        EXPECT_EQ(several.largest_group(), one.largest_group());
        // Compact slots take a third less of the table.
        const bool compact = compact_from == 0 && c.compact;
        EXPECT_EQ(several.allocated_bytes() < one.allocated_bytes(), compact);
        for (const std::string& value : keys) {
          const std::string_view key = value;
          const RowIndex::Group want = one.Find(&key);
          const RowIndex::Group got = several.Find(&key);
          ASSERT_EQ(std::vector<uint32_t>(got.begin, got.end),
                    std::vector<uint32_t>(want.begin, want.end))
              << "key " << value;
        }
        const std::string_view absent = "absent";
        const RowIndex::Group none = several.Find(&absent);
        EXPECT_EQ(none.begin, none.end);
      }
    }
  }
}

// The rows of a large index are put in the order of parts of its table by
// the top bits of their hash, and each part is built on its own: for every
// number of parts and of threads, every key must find the rows a build in
// one part on one thread finds, in ascending order; and with the same
// number of parts, any number of threads must lay out the same bytes.
TEST(RowIndexParts, EveryNumberOfPartsAndThreadsHoldsTheGroupsOfOne) {
  constexpr uint64_t kSeed = 0xBADC0DE;
  constexpr size_t kRows = 10000;  // three morsels of rows
  constexpr size_t kNeverCompact = SIZE_MAX;
  // Keys of `prefix` and a number, 200 of them, whose hashes share their
  // low 12 bits under kSeed: bits of a compact tag and of the filter.
  const Packed filler(2, Rows(kRows, {"filler", "filler"}));
  const auto low_colliding = [&](const std::string& prefix, size_t compact_from) {
    const RowIndex prober(filler.packed, {0}, {}, kSeed, 1, compact_from);
    std::unordered_map<uint64_t, std::vector<std::string>> by_low;
    for (uint64_t i = 0;; ++i) {
      std::string value = prefix + std::to_string(i);
      const std::string_view key = value;
      std::vector<std::string>& same = by_low[prober.MakeProbe(&key).mix & 0xFFF];
      same.push_back(std::move(value));
      if (same.size() == 200) return same;
    }
  };
  const struct {
    const char* what;
    std::string prefix;   // of every key value
    size_t keys;          // distinct keys; 0: the low-colliding ones
    size_t compact_from;  // rows from which the slots are compact
    bool filtered;        // whether every fifth row fails a filter
  } cases[] = {
      {"one key shared by every row", "k", 1, 0, false},
      {"every key distinct, numbers", "", kRows, 0, false},
      {"every key distinct, in wide slots", "", kRows, kNeverCompact, true},
      {"numbers in groups, filtered", "", 701, 0, true},
      {"long keys in groups", "a key too long for its tag ", 1999, 0, true},
      {"long keys in groups, in wide slots", "a key too long for its tag ", 1999, kNeverCompact,
       false},
      {"codes whose hashes collide in their low bits", "code ", 0, 0, false},
      {"codes whose hashes collide in their low bits, in wide slots", "code ", 0, kNeverCompact,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> keys =
        c.keys == 0 ? low_colliding(c.prefix, c.compact_from) : std::vector<std::string>();
    for (size_t k = 0; k < c.keys; ++k) keys.push_back(c.prefix + std::to_string(k));
    Rows rows;
    for (size_t r = 0; r < kRows; ++r) {
      const std::string& key = keys[(r * r * 7 + r * 3) % keys.size()];
      rows.push_back({key, c.filtered && r % 5 == 2 ? "other" : key});
    }
    const Packed relation(2, rows);
    const std::vector<ColumnPair> filters = {{0, 1}};
    // The groups every build must hold, by brute force.
    std::unordered_map<std::string, std::vector<uint32_t>> want;
    for (size_t r = 0; r < kRows; ++r) {
      if (rows[r][0] == rows[r][1]) want[rows[r][0]].push_back(static_cast<uint32_t>(r));
    }
    for (int bits = 0; bits <= 7; ++bits) {
      SCOPED_TRACE(bits);
      const RowIndex one(relation.packed, {0}, filters, kSeed, 1, c.compact_from, bits);
      ASSERT_EQ(one.parts(), size_t{1} << bits);
      size_t passing = 0;
      for (const auto& [value, group] : want) passing += group.size();
      EXPECT_EQ(one.size(), passing);
      for (const std::string& value : keys) {
        const std::string_view key = value;
        const RowIndex::Group got = one.Find(&key);
        ASSERT_EQ(std::vector<uint32_t>(got.begin, got.end), want[value]) << "key " << value;
      }
      const std::string_view absent = "absent";
      const RowIndex::Group none = one.Find(&absent);
      EXPECT_EQ(none.begin, none.end);
      for (size_t threads = 2; threads <= 16; ++threads) {
        SCOPED_TRACE(threads);
        const RowIndex several(relation.packed, {0}, filters, kSeed, threads, c.compact_from, bits);
        EXPECT_EQ(several.size(), one.size());
        EXPECT_EQ(several.largest_group(), one.largest_group());
        EXPECT_TRUE(several.SameAs(one));
      }
    }
  }
}

// Keys that all start their search at one slot, with the table built in
// parts on several threads: the search in their part grows long, and the
// build starts again with another seed instead of taking quadratic time.
TEST(RowIndexParts, KeysChosenToCollideAreBuiltAgainWithAnotherSeed) {
  constexpr uint64_t kSeed = 0x5EED;
  constexpr size_t kCount = 3000;
  const Packed filler(1, Rows(kCount, {"filler"}));
  const RowIndex prober(filler.packed, {0}, {}, kSeed, 1, RowIndex::kCompactFrom, 3);
  // A home slot in the first sixteenth of the fourth of eight parts, whose
  // range goes on for hundreds of slots after it.
  uint64_t home = 0;
  for (uint64_t i = 0; home == 0; ++i) {
    const std::string value = std::to_string(i);
    const std::string_view key = value;
    const RowIndex::Probe probe = prober.MakeProbe(&key);
    if ((probe.mix >> 57) == (3 << 4)) home = probe.home;
  }
  Rows rows;
  for (uint64_t i = 0; rows.size() < kCount; ++i) {
    const std::string value = std::to_string(i);
    const std::string_view key = value;
    if (prober.MakeProbe(&key).home == home) rows.push_back({value});
  }
  const Packed crafted(1, rows);
  for (const size_t threads : {1, 4}) {
    const RowIndex index(crafted.packed, {0}, {}, kSeed, threads, RowIndex::kCompactFrom, 3);
    EXPECT_NE(index.seed(), kSeed);
    EXPECT_LT(index.build_probes(), 20 * kCount);
    ASSERT_EQ(index.size(), kCount);
    for (size_t r = 0; r < kCount; ++r) {
      const std::string_view key = rows[r][0];
      const RowIndex::Group group = index.Find(&key);
      ASSERT_EQ(group.end - group.begin, 1);
      EXPECT_EQ(*group.begin, r);
    }
  }
}

// The parts of a large index are chosen by its rows alone, so that it is
// the same on any number of threads; and they are many, each small enough
// to be built within a core's cache.
TEST(RowIndexParts, ALargeIndexIsBuiltInManyPartsWhateverTheThreads) {
  Rows rows;
  for (size_t r = 0; r < 300000; ++r) rows.push_back({std::to_string(r * 7919 % 1000003)});
  const Packed relation(1, rows);
  const RowIndex one(relation.packed, {0}, {}, 99, 1);
  const RowIndex four(relation.packed, {0}, {}, 99, 4);
  EXPECT_GE(one.parts(), 16u);
  EXPECT_EQ(four.parts(), one.parts());
  EXPECT_TRUE(four.SameAs(one));
  const Packed small(1, Rows(1000, {"k"}));
  EXPECT_EQ(RowIndex(small.packed, {0}, {}, 99, 4).parts(), 1u);
}
