#include "engine/join_plan.h"

#include <algorithm>

void ChainPlanner::Add(const std::vector<std::string_view>& names) {
  const size_t k = added_++;
  const auto relation = static_cast<int32_t>(k);
  // The names held so far are those of relations 0..k-1: a step compares
  // something exactly when one of them is among relation k's.
  bool shared = false;
  if (k > 0) {
    for (std::string_view name : names) {
      if (names_.find(name) != names_.end()) {
        shared = true;
        break;
      }
    }
  }
  // Finds `name`, or adds it as a name first brought in by relation k,
  // with its first column `ref` as the next one of the result.
  auto find_or_add = [&](std::string_view name, ColumnRef ref) -> std::pair<Name*, bool> {
    const auto found = names_.find(name);
    if (found != names_.end()) return {&found->second, false};
    Name& added = names_[std::string(name)];
    added.first = ref;
    added.first_slot = slots_.size();
    added.added_at = k;
    slots_.push_back({ref, false});
    return {&added, true};
  };

  if (!shared) {
    // A plain product: every column is kept, a name repeated within
    // relation k too, to be paired by the next step that compares.
    for (size_t c = 0; c < names.size(); ++c) {
      const ColumnRef ref{relation, static_cast<int32_t>(c)};
      const auto [name, added] = find_or_add(names[c], ref);
      if (added) continue;
      slots_.push_back({ref, true});
      if (!name->repeats) {
        name->repeats = true;
        name->second = ref;
        repeated_.push_back(name);
      }
    }
    if (k > 0) steps_.emplace_back();
    return;
  }

  ChainStep step;
  // (where the left column lies in slots_, relation k's column)
  std::vector<std::pair<size_t, int32_t>> keys;
  for (size_t c = 0; c < names.size(); ++c) {
    const auto column = static_cast<int32_t>(c);
    const auto [name, added] = find_or_add(names[c], {relation, column});
    if (added) continue;
    if (name->added_at == k) {
      // Twice in relation k and not on the left: its first two columns pair.
      if (name->right_paired_at != k) {
        name->right_paired_at = k;
        step.right_filters.emplace_back(name->first.column, column);
      }
      continue;
    }
    // A name the left holds twice pairs there, and its columns in relation
    // k take no part; a name the left holds once keys on relation k's first
    // column of it.
    if (name->repeats || name->keyed_at == k) continue;
    name->keyed_at = k;
    keys.emplace_back(name->first_slot, column);
  }
  std::sort(keys.begin(), keys.end());
  for (const auto& [slot, column] : keys) {
    step.left_keys.push_back(slots_[slot].ref);
    step.right_keys.push_back(column);
  }
  std::sort(step.right_filters.begin(), step.right_filters.end());
  std::sort(repeated_.begin(), repeated_.end(),
            [](const Name* a, const Name* b) { return a->first_slot < b->first_slot; });
  for (Name* name : repeated_) {
    step.left_filters.emplace_back(name->first, name->second);
    name->repeats = false;
  }
  repeated_.clear();
  // The projection keeps the first column of each name: every repeat held
  // so far is dropped.
  deduplicated_ = slots_.size();
  steps_.push_back(std::move(step));
}

JoinChainPlan ChainPlanner::Finish() {
  JoinChainPlan plan;
  plan.steps = std::move(steps_);
  for (size_t s = 0; s < slots_.size(); ++s) {
    if (!slots_[s].repeat || s >= deduplicated_) plan.columns.push_back(slots_[s].ref);
  }
  *this = ChainPlanner();
  return plan;
}

JoinChainPlan PlanJoinChain(const std::vector<std::vector<std::string_view>>& names) {
  ChainPlanner planner;
  for (const std::vector<std::string_view>& relation : names) planner.Add(relation);
  return planner.Finish();
}
