/*
 * Works out from column names which columns a left-deep join compares and keeps. PlanJoinStep
 * plans one join in positions of its product. PlanJoinChain calls it for each relation after the
 * first, passing the names the previous step kept, and turns left positions into columns of the
 * original inputs, so a plan never refers to an intermediate result.
 */
#include "operators/join_plan.h"

#include <numeric>
#include <unordered_set>

#include "operators/projekcio.h"
#include "operators/szigma.h"

JoinStepPlan PlanJoinStep(const std::vector<std::string_view>& left,
                          const std::vector<std::string_view>& right) {
  JoinStepPlan plan;
  const std::unordered_set<std::string_view> right_names(right.begin(), right.end());
  for (std::string_view name : left) {
    if (right_names.count(name)) {
      plan.shared = true;
      break;
    }
  }

  std::vector<std::string_view> product = left;
  product.insert(product.end(), right.begin(), right.end());
  if (!plan.shared) {
    plan.kept.resize(product.size());
    std::iota(plan.kept.begin(), plan.kept.end(), 0);
    return plan;
  }

  const auto m = static_cast<int32_t>(left.size());
  // Product positions below m are the left input's. For left (A, B, C) and right (C, B, D), m is 3
  // and B stands at 1 and 4, giving the key (1, 1); C stands at 2 and 3, giving (2, 0).
  for (const X& pair : RepeatedNamePairs(product)) {
    if (pair.masodik < m) {
      plan.left_filters.emplace_back(pair.elso, pair.masodik);
    } else if (pair.elso >= m) {
      plan.right_filters.emplace_back(pair.elso - m, pair.masodik - m);
    } else {
      plan.keys.emplace_back(pair.elso, pair.masodik - m);
    }
  }
  plan.kept = FirstColumnOfEachName(product);
  return plan;
}

JoinChainPlan PlanJoinChain(const std::vector<std::vector<std::string_view>>& names) {
  JoinChainPlan chain;
  if (names.empty()) return chain;
  std::vector<std::string_view> current = names[0];
  for (size_t c = 0; c < names[0].size(); ++c)
    chain.columns.push_back({0, static_cast<int32_t>(c)});
  for (size_t k = 1; k < names.size(); ++k) {
    ChainStep step{PlanJoinStep(current, names[k]), {}, {}};
    // chain.columns still describes this step's left input here, so the positions must be resolved
    // before it is moved from below.
    for (const ColumnPair& f : step.plan.left_filters) {
      step.left_filters.emplace_back(chain.columns[f.first], chain.columns[f.second]);
    }
    for (const ColumnPair& key : step.plan.keys) step.left_keys.push_back(chain.columns[key.first]);

    std::vector<ColumnRef> product = std::move(chain.columns);
    std::vector<std::string_view> product_names = std::move(current);
    for (size_t c = 0; c < names[k].size(); ++c) {
      product.push_back({static_cast<int32_t>(k), static_cast<int32_t>(c)});
      product_names.push_back(names[k][c]);
    }
    chain.columns.clear();
    current.clear();
    for (int32_t p : step.plan.kept) {
      chain.columns.push_back(product[p]);
      current.push_back(product_names[p]);
    }
    chain.steps.push_back(std::move(step));
  }
  return chain;
}
