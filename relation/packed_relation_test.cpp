// Values are kept as eight-byte spans into the relation's text; a value too
// long for a span's length field goes to the list of long values instead.

#include "relation/packed_relation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(PackedRelationTest, ValuesOfEveryLengthComeBackWhole) {
  const size_t long_value = PackedRelation::kLongValue;
  const std::string text(long_value + 2, 'v');
  PackedRelation relation;
  relation.oszlopok.push_back({"x", 'C', ""});
  relation.text = text.data();
  // (offset, length) of each value in the text, around the length where a
  // span can no longer hold it.
  const struct {
    size_t offset;
    size_t length;
  } cases[] = {
      {0, 0},
      {5, 1},
      {1, long_value - 1},
      {0, long_value},
      {2, long_value - 1},
      {1, long_value},
      {0, long_value + 1},
      {7, 3},
  };
  for (const auto& c : cases) relation.Append(std::string_view(text.data() + c.offset, c.length));
  relation.rows = std::size(cases);
  for (size_t r = 0; r < relation.rows; ++r) {
    const std::string_view value = relation.Value(r, 0);
    EXPECT_EQ(value.data(), text.data() + cases[r].offset) << "row " << r;
    EXPECT_EQ(value.size(), cases[r].length) << "row " << r;
  }
}

}  // namespace
