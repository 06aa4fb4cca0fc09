#include "engine/join_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operators/projekcio.h"
#include "operators/szigma.h"
#include "tests/xorshift.h"

// Shown as (relation, column) when a test fails.
static std::ostream& operator<<(std::ostream& out, const ColumnRef& ref) {
  return out << "(" << ref.relation << ", " << ref.column << ")";
}

namespace {

using Pairs = std::vector<ColumnPair>;
using RefPairs = std::vector<std::pair<ColumnRef, ColumnRef>>;
using Refs = std::vector<ColumnRef>;

TEST(PlanJoinChain, OneStepFiltersKeysAndKeptColumns) {
  // Relation 0 is the left input of the one step, so its columns are
  // relation 0's own.
  const struct {
    const char* what;
    std::vector<std::string_view> left;
    std::vector<std::string_view> right;
    RefPairs left_filters;
    Pairs right_filters;
    Refs left_keys;
    std::vector<int32_t> right_keys;
    Refs columns;
  } cases[] = {
      {"no shared name", {"A"}, {"B"}, {}, {}, {}, {}, {{0, 0}, {1, 0}}},
      {"case differs", {"A", "ab"}, {"a", "AB"}, {}, {}, {}, {}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"a name repeated on one side is not shared, and both are kept",
       {"A", "A"},
       {"B", "B"},
       {},
       {},
       {},
       {},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"one shared name", {"A", "B"}, {"B", "C"}, {}, {}, {{0, 1}}, {0}, {{0, 0}, {0, 1}, {1, 1}}},
      {"keys in the order of the left names",
       {"A", "B", "C"},
       {"C", "B", "D"},
       {},
       {},
       {{0, 1}, {0, 2}},
       {1, 0},
       {{0, 0}, {0, 1}, {0, 2}, {1, 2}}},
      {"all names shared", {"A"}, {"A"}, {}, {}, {{0, 0}}, {0}, {{0, 0}}},
      {"a left repeat beside a shared name",
       {"A", "A", "B"},
       {"B"},
       {{{0, 0}, {0, 1}}},
       {},
       {{0, 2}},
       {0},
       {{0, 0}, {0, 2}}},
      // The two left columns are the first two of the name: they pair, and
      // the right column takes no part.
      {"twice on the left, once on the right",
       {"A", "A"},
       {"A"},
       {{{0, 0}, {0, 1}}},
       {},
       {},
       {},
       {{0, 0}}},
      {"once on the left, twice on the right", {"A"}, {"A", "A"}, {}, {}, {{0, 0}}, {0}, {{0, 0}}},
      {"a right repeat beside a shared name",
       {"B"},
       {"A", "A", "B"},
       {},
       {{0, 1}},
       {{0, 0}},
       {2},
       {{0, 0}, {1, 0}}},
      {"right repeats in the order of their first columns",
       {"S"},
       {"X", "Y", "Y", "S", "X"},
       {},
       {{0, 4}, {1, 2}},
       {{0, 0}},
       {3},
       {{0, 0}, {1, 0}, {1, 1}}},
      {"a name three times on the left pairs its first two",
       {"A", "B", "A", "A"},
       {"B"},
       {{{0, 0}, {0, 2}}},
       {},
       {{0, 1}},
       {0},
       {{0, 0}, {0, 1}}},
      {"repeats on both sides",
       {"B", "A", "B"},
       {"C", "A", "C", "A"},
       {{{0, 0}, {0, 2}}},
       {{0, 2}},
       {{0, 1}},
       {1},
       {{0, 0}, {0, 1}, {1, 0}}},
  };
  for (const auto& c : cases) {
    const JoinChainPlan plan = PlanJoinChain({c.left, c.right});
    ASSERT_EQ(plan.steps.size(), 1u) << c.what;
    const ChainStep& step = plan.steps[0];
    EXPECT_EQ(step.left_filters, c.left_filters) << c.what;
    EXPECT_EQ(step.right_filters, c.right_filters) << c.what;
    EXPECT_EQ(step.left_keys, c.left_keys) << c.what;
    EXPECT_EQ(step.right_keys, c.right_keys) << c.what;
    EXPECT_EQ(plan.columns, c.columns) << c.what;
  }
}

TEST(PlanJoinChain, ResolvesLeftColumnsToInputColumns) {
  // (A, A) x (B) is a plain product; joining (B) onto it pairs the two A's
  // of relation 0 and keys relation 1's B against relation 2's.
  const JoinChainPlan plan = PlanJoinChain({{"A", "A"}, {"B"}, {"B"}});
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_TRUE(plan.steps[0].left_filters.empty() && plan.steps[0].left_keys.empty());
  const RefPairs filters = {{{0, 0}, {0, 1}}};
  EXPECT_EQ(plan.steps[1].left_filters, filters);
  EXPECT_EQ(plan.steps[1].left_keys, (Refs{{1, 0}}));
  EXPECT_EQ(plan.columns, (Refs{{0, 0}, {1, 0}}));

  const JoinChainPlan keyed = PlanJoinChain({{"A", "B"}, {"C", "B"}, {"C", "A", "D"}});
  ASSERT_EQ(keyed.steps.size(), 2u);
  EXPECT_EQ(keyed.steps[1].left_keys, (Refs{{0, 0}, {1, 0}}));
  EXPECT_EQ(keyed.steps[1].right_keys, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(keyed.columns, (Refs{{0, 0}, {0, 1}, {1, 0}, {2, 2}}));
}

// The chain planned as its definition says: each step over the whole
// product of the result so far and the next relation, its pairs those of
// the selection (RepeatedNamePairs) and its columns those of the
// projection (FirstColumnOfEachName), or the whole product where no name is
// shared. Each step costs the width of the result so far.
JoinChainPlan PlanOverWholeProducts(const std::vector<std::vector<std::string_view>>& names) {
  JoinChainPlan chain;
  std::vector<std::string_view> current;
  for (size_t c = 0; c < names[0].size(); ++c) {
    chain.columns.push_back({0, static_cast<int32_t>(c)});
    current.push_back(names[0][c]);
  }
  for (size_t k = 1; k < names.size(); ++k) {
    const auto m = static_cast<int32_t>(current.size());
    std::vector<ColumnRef> product = chain.columns;
    std::vector<std::string_view> product_names = current;
    for (size_t c = 0; c < names[k].size(); ++c) {
      product.push_back({static_cast<int32_t>(k), static_cast<int32_t>(c)});
      product_names.push_back(names[k][c]);
    }
    bool shared = false;
    for (std::string_view left : current) {
      for (std::string_view right : names[k]) shared = shared || left == right;
    }
    ChainStep step;
    if (!shared) {
      chain.columns = product;
      current = product_names;
      chain.steps.push_back(step);
      continue;
    }
    for (const X& pair : RepeatedNamePairs(product_names)) {
      if (pair.masodik < m) {
        step.left_filters.emplace_back(product[pair.elso], product[pair.masodik]);
      } else if (pair.elso >= m) {
        step.right_filters.emplace_back(pair.elso - m, pair.masodik - m);
      } else {
        step.left_keys.push_back(product[pair.elso]);
        step.right_keys.push_back(pair.masodik - m);
      }
    }
    chain.columns.clear();
    current.clear();
    for (int32_t p : FirstColumnOfEachName(product_names)) {
      chain.columns.push_back(product[p]);
      current.push_back(product_names[p]);
    }
    chain.steps.push_back(step);
  }
  return chain;
}

// Planned a relation at a time, every chain has the steps and columns that
// its definition gives: chains of a few names drawn from a small set, so
// that names repeat within relations, across them, and after products.
TEST(PlanJoinChain, AgreesWithPlansOverWholeProducts) {
  const std::vector<std::string> pool = {"A", "B", "C", "D", "E", "F"};
  Xorshift random(7);
  for (int chain = 0; chain < 3000; ++chain) {
    std::vector<std::vector<std::string_view>> names(1 + random.Below(7));
    for (std::vector<std::string_view>& relation : names) {
      relation.resize(1 + random.Below(4));
      // Mostly names of their own, so that products and repeats after them
      // are common.
      for (std::string_view& name : relation) {
        name = pool[random.Below(random.OneIn(3) ? pool.size() : 2)];
        if (random.OneIn(2)) name = pool[2 + random.Below(pool.size() - 2)];
      }
    }
    std::string shown;
    for (const auto& relation : names) {
      shown += "(";
      for (std::string_view name : relation) shown += std::string(name) + " ";
      shown += ") ";
    }
    SCOPED_TRACE(shown);
    const JoinChainPlan want = PlanOverWholeProducts(names);
    const JoinChainPlan got = PlanJoinChain(names);
    ASSERT_EQ(got.steps.size(), want.steps.size());
    for (size_t s = 0; s < want.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s + 1));
      EXPECT_EQ(got.steps[s].left_filters, want.steps[s].left_filters);
      EXPECT_EQ(got.steps[s].right_filters, want.steps[s].right_filters);
      EXPECT_EQ(got.steps[s].left_keys, want.steps[s].left_keys);
      EXPECT_EQ(got.steps[s].right_keys, want.steps[s].right_keys);
    }
    EXPECT_EQ(got.columns, want.columns);
  }
}

}  // namespace
