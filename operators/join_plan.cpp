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
