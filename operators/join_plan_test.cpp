/*
 * Compares plans with positions worked out by hand, using names alone and no rows. Single steps
 * are checked for the split of repeated names into left filters, right filters and keys, and for
 * the columns kept. Chains are checked for the translation of left positions into columns of the
 * input relations.
 */
#include "operators/join_plan.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<ColumnPair>;

// In the last case the product is B A B C A C A with m = 3. B pairs 0 with 2, a left filter; A
// pairs 1 with 4, the key (1, 1); C pairs 3 with 5, the right filter (0, 2). The last A, at 6, is
// the third of its name and is compared with nothing.
TEST(PlanJoinStep, FiltersKeysAndKeptColumns) {
  const struct {
    const char* what;
    std::vector<std::string_view> left;
    std::vector<std::string_view> right;
    bool shared;
    Pairs left_filters;
    Pairs right_filters;
    Pairs keys;
    std::vector<int32_t> kept;
  } cases[] = {
      {"no shared name", {"A"}, {"B"}, false, {}, {}, {}, {0, 1}},
      {"case differs", {"A", "ab"}, {"a", "AB"}, false, {}, {}, {}, {0, 1, 2, 3}},
      {"a name repeated on one side is not shared",
       {"A", "A"},
       {"B", "B"},
       false,
       {},
       {},
       {},
       {0, 1, 2, 3}},
      {"one shared name", {"A", "B"}, {"B", "C"}, true, {}, {}, {{1, 0}}, {0, 1, 3}},
      {"keys in the order of the left names",
       {"A", "B", "C"},
       {"C", "B", "D"},
       true,
       {},
       {},
       {{1, 1}, {2, 0}},
       {0, 1, 2, 5}},
      {"all names shared", {"A"}, {"A"}, true, {}, {}, {{0, 0}}, {0}},
      {"a left repeat beside a shared name",
       {"A", "A", "B"},
       {"B"},
       true,
       {{0, 1}},
       {},
       {{2, 0}},
       {0, 2}},
      // The two left columns are the first two of the name: they pair, and
      // the right column takes no part.
      {"twice on the left, once on the right", {"A", "A"}, {"A"}, true, {{0, 1}}, {}, {}, {0}},
      {"once on the left, twice on the right", {"A"}, {"A", "A"}, true, {}, {}, {{0, 0}}, {0}},
      {"a right repeat beside a shared name",
       {"B"},
       {"A", "A", "B"},
       true,
       {},
       {{0, 1}},
       {{0, 2}},
       {0, 1}},
      {"repeats on both sides",
       {"B", "A", "B"},
       {"C", "A", "C", "A"},
       true,
       {{0, 2}},
       {{0, 2}},
       {{1, 1}},
       {0, 1, 3}},
  };
  for (const auto& c : cases) {
    const JoinStepPlan plan = PlanJoinStep(c.left, c.right);
    EXPECT_EQ(plan.shared, c.shared) << c.what;
    EXPECT_EQ(plan.left_filters, c.left_filters) << c.what;
    EXPECT_EQ(plan.right_filters, c.right_filters) << c.what;
    EXPECT_EQ(plan.keys, c.keys) << c.what;
    EXPECT_EQ(plan.kept, c.kept) << c.what;
  }
}

TEST(PlanJoinChain, ResolvesLeftColumnsToInputColumns) {
  // (A, A) x (B) is a plain product; joining (B) onto it pairs the two A's
  // of relation 0 and keys relation 1's B against relation 2's.
  const JoinChainPlan plan = PlanJoinChain({{"A", "A"}, {"B"}, {"B"}});
  // A wrong number of steps ends the test here, before steps is indexed.
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_FALSE(plan.steps[0].plan.shared);
  EXPECT_TRUE(plan.steps[1].plan.shared);
  const std::vector<std::pair<ColumnRef, ColumnRef>> filters = {{{0, 0}, {0, 1}}};
  EXPECT_EQ(plan.steps[1].left_filters, filters);
  EXPECT_EQ(plan.steps[1].left_keys, (std::vector<ColumnRef>{{1, 0}}));
  // The product keeps both A's; the shared step then keeps the first column of each name, which
  // drops the second A and relation 2's B.
  EXPECT_EQ(plan.columns, (std::vector<ColumnRef>{{0, 0}, {1, 0}}));

  // The first step keeps A, B and C, with C from relation 1. The second step's keys have left
  // positions 0 and 2, and position 2 must come back as column 0 of relation 1. D is the one new
  // name and ends the result as column 2 of relation 2.
  const JoinChainPlan keyed = PlanJoinChain({{"A", "B"}, {"C", "B"}, {"C", "A", "D"}});
  ASSERT_EQ(keyed.steps.size(), 2u);
  EXPECT_EQ(keyed.steps[1].left_keys, (std::vector<ColumnRef>{{0, 0}, {1, 0}}));
  EXPECT_EQ(keyed.columns, (std::vector<ColumnRef>{{0, 0}, {0, 1}, {1, 0}, {2, 2}}));
}

}  // namespace
