#include "operators/row_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "relation/packed_relation.h"
#include "relation/packed_view.h"
#include "tests/test_relations.h"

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
          std::vector<std::string> absent_values(c.width, std::string(c.prefix) + "absent");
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

}  // namespace
