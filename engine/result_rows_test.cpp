#include "engine/result_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A result's columns come ordered by name, byte by byte (capitals before
// small letters, a prefix before what extends it), and equal names keep
// the order the chain gives them, whichever relation they come from.
TEST(ResultColumns, ByNameInByteOrderEqualNamesInChainOrder) {
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> names;  // each relation's columns
    std::vector<ColumnRef> chain;                 // the plan's columns, in chain order
    std::vector<ColumnRef> ordered;
  } cases[] = {
      {"one relation", {{"b", "a", "c"}}, {{0, 0}, {0, 1}, {0, 2}}, {{0, 1}, {0, 0}, {0, 2}}},
      {"capitals first, then a prefix before its extension",
       {{"b", "B", "ab", "a"}},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}},
       {{0, 1}, {0, 3}, {0, 2}, {0, 0}}},
      {"equal names in chain order, not relation order",
       {{"x", "k"}, {"k", "a"}},
       {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
       {{1, 1}, {1, 0}, {0, 1}, {0, 0}}},
      {"no columns", {{}}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<PackedRelation> relations(c.names.size());
    std::vector<const PackedRelation*> pointers;
    for (size_t k = 0; k < c.names.size(); ++k) {
      for (const std::string& name : c.names[k]) relations[k].oszlopok.push_back({name, 'I', ""});
      pointers.push_back(&relations[k]);
    }
    JoinChainPlan plan;
    plan.columns = c.chain;
    EXPECT_EQ(ResultColumns(plan, pointers), c.ordered) << c.what;
  }
}

}  // namespace
