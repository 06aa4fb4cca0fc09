#include "engine/distinct_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "relation/packed_view.h"
#include "tests/test_relations.h"
#include "tests/xorshift.h"

namespace {

using test_relations::Rel;
using test_relations::Rows;

// The sketch's count of keys against the true count, on random relations of
// few keys and of many, short and long, of one key column and of two: never
// above it, and below it by little more than the margin; and the rows of the
// largest key never above what is counted for it.
TEST(CountKeys, FallShortOfTheTrueCountsByTheirMarginsAtMost) {
  const struct {
    const char* what;
    size_t rows;
    size_t keys;  // drawn at random from this many; 0: row r has key r
    size_t width;
    const char* prefix;
  } cases[] = {
      {"no rows", 0, 0, 1, ""},
      {"one row", 1, 0, 1, ""},
      {"one key", 5000, 1, 1, ""},
      {"a hundred keys", 20000, 100, 1, "k"},
      {"as many keys as the sketch has registers", 40000, 16384, 1, ""},
      {"every key distinct", 200000, 0, 1, ""},
      {"long distinct keys", 100000, 0, 1, "a long key value "},
      {"pairs on average", 200000, 100000, 1, ""},
      {"two columns", 100000, 30000, 2, "k"},
      {"no key columns", 1000, 0, 0, ""},
      {"a key of a few thousand rows among distinct ones", 100000, 0, 1, "heavy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Xorshift random(c.rows + c.keys + 1);
    const size_t width = std::max<size_t>(c.width, 1);
    std::vector<test_relations::ColumnSpec> columns;
    for (size_t i = 0; i < width; ++i) columns.emplace_back("K" + std::to_string(i), 'S', "40");
    Rows rows;
    std::map<std::vector<std::string>, size_t> distinct;
    for (size_t r = 0; r < c.rows; ++r) {
      std::vector<std::string> row;
      // Each column its own draw, so that two-column keys are not one value twice.
      for (size_t i = 0; i < width; ++i) {
        size_t key = c.keys == 0 ? r : random.Below(c.keys);
        // One key in forty for the heavy case, scattered.
        if (std::string_view(c.prefix) == "heavy" && random.OneIn(40)) key = 0;
        row.push_back(c.prefix + std::to_string(key));
      }
      ++distinct[c.width == 0 ? std::vector<std::string>() : row];
      rows.push_back(std::move(row));
    }
    const Tabla table = Rel(columns, rows);
    const PackedRelation packed = PackedView(table);
    std::vector<int32_t> keys;
    for (size_t i = 0; i < c.width; ++i) keys.push_back(static_cast<int32_t>(i));
    const KeyCounts counted = CountKeys(packed, keys);
    const size_t truth = distinct.size();
    EXPECT_LE(counted.distinct, truth);
    EXPECT_GE(static_cast<double>(counted.distinct),
              static_cast<double>(truth) * (1 - 2 * kDistinctKeysMargin) - 1);
    size_t largest = 0;
    for (const auto& [key, count] : distinct) largest = std::max(largest, count);
    EXPECT_GE(counted.largest, largest);
  }
}

}  // namespace
