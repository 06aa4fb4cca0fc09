#include "engine/join_chain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>

#include "base/parallel.h"

std::vector<std::string_view> ColumnNames(const PackedRelation& relation) {
  std::vector<std::string_view> names;
  names.reserve(relation.oszlopok.size());
  for (const ColumnDecl& column : relation.oszlopok) names.push_back(column.nev);
  return names;
}

JoinChainPlan PlanJoinChain(const std::vector<const PackedRelation*>& relations) {
  ChainPlanner planner;
  for (const PackedRelation* relation : relations) planner.Add(ColumnNames(*relation));
  return planner.Finish();
}

JoinChain::JoinChain(std::vector<const PackedRelation*> relations, const IndexHook& before_index,
                     unsigned threads, std::vector<BuiltIndex> built, uint64_t spare_bytes,
                     const JoinChainPlan* plan)
    : relations_(std::move(relations)),
      own_plan_(plan != nullptr ? nullptr
                                : std::make_shared<const JoinChainPlan>(PlanJoinChain(relations_))),
      plan_(plan != nullptr ? *plan : *own_plan_) {
  const size_t n = relations_.size();
  indexes_.resize(n);
  index_seconds_.assign(n, 0.0);
  // Builds relation k's index on `index_threads` threads; each k is built
  // once, and writes only its own entries.
  auto build = [&](size_t k, size_t index_threads) {
    if (k < built.size() && built[k].index != nullptr) {
      indexes_[k] = std::move(built[k].index);
      index_seconds_[k] = built[k].seconds;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const ChainStep& step = plan_.steps[k - 1];
    indexes_[k] = std::make_shared<const RowIndex>(
        *relations_[k], step.right_keys, step.right_filters, RunHashSeed(), index_threads);
    index_seconds_[k] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  size_t to_build = 0;
  for (size_t k = 1; k < n; ++k) to_build += k >= built.size() || built[k].index == nullptr;
  if (threads <= 1 || to_build <= 1) {
    // One index at most to build: on every thread.
    for (size_t k = 1; k < n; ++k) {
      if (before_index) before_index(k);
      build(k, threads);
    }
  } else {
    // Every thread takes the next relation not yet taken. The calling
    // thread tells the hook of every relation once, in order, by the time
    // it starts one of its own or all are done. A failure is kept with its
    // relation and rethrown once every thread is done, after the hook is
    // told of that relation again, so that it names the one that failed.
    std::vector<std::exception_ptr> failed(n);
    std::atomic<size_t> next{1};
    size_t told = 0;  // relations the hook was told of
    auto tell_up_to = [&](size_t k) {
      for (; told < k; ++told) {
        if (before_index) before_index(told + 1);
      }
    };
    auto work = [&](bool caller) {
      for (size_t k; (k = next.fetch_add(1)) < n;) {
        try {
          if (caller) tell_up_to(k);
          build(k, 1);
        } catch (...) {
          failed[k] = std::current_exception();
        }
      }
    };
    RunOnThreads(std::min<size_t>(threads, n - 1), [&](size_t t) { work(t == 0); });
    for (size_t k = 1; k < n; ++k) {
      if (!failed[k]) continue;
      if (before_index) before_index(k);
      std::rethrow_exception(failed[k]);
    }
    tell_up_to(n - 1);
  }

  early_.assign(relations_.size(), {});
  // The last relation before k whose index can give a tuple several rows;
  // 0 while there is none.
  size_t last_multiplying = 0;
  for (size_t k = 2; k < relations_.size(); ++k) {
    if (indexes_[k - 1]->largest_group() > 1) last_multiplying = k - 1;
    const ChainStep& step = plan_.steps[k - 1];
    if (step.left_keys.empty() && step.left_filters.empty()) continue;  // a product
    int32_t ready = 0;
    for (ColumnRef ref : step.left_keys) ready = std::max(ready, ref.relation);
    for (const auto& [x, y] : step.left_filters) ready = std::max({ready, x.relation, y.relation});
    // Whether a step between `ready` and k can multiply a tuple.
    if (last_multiplying > static_cast<size_t>(ready)) {
      early_[static_cast<size_t>(ready)].push_back(k);
    }
  }
  PlanNarrowing(threads, spare_bytes);
}

void JoinChain::PlanNarrowing(unsigned threads, uint64_t spare_bytes) {
  const size_t n = relations_.size();
  narrowing_.assign(n, {});
  // A later step m can narrow relation k when its key columns come from k
  // and from relations before k, and from none after k: k is the last
  // relation m's key looks at, and not the first. later_step[k] is the
  // first such m, or 0.
  std::vector<size_t> later_step(n, 0);
  for (size_t m = 2; m < n; ++m) {
    const std::vector<ColumnRef>& keys = plan_.steps[m - 1].left_keys;
    if (keys.empty()) continue;
    int32_t first = keys[0].relation;
    int32_t last = keys[0].relation;
    for (ColumnRef ref : keys) {
      first = std::min(first, ref.relation);
      last = std::max(last, ref.relation);
    }
    if (first < last && later_step[static_cast<size_t>(last)] == 0) {
      later_step[static_cast<size_t>(last)] = m;
    }
  }
  for (size_t k = 1; k + 1 < n; ++k) {
    // Only relations with groups large enough to narrow.
    const size_t m = later_step[k];
    if (m == 0 || indexes_[k]->largest_group() < kNarrowFrom) continue;
    const ChainStep& later = plan_.steps[m - 1];
    Narrowing narrowing;
    narrowing.later = m;
    std::vector<int32_t> later_keys;
    std::vector<int32_t> wide_keys = plan_.steps[k - 1].right_keys;
    for (size_t j = 0; j < later.left_keys.size(); ++j) {
      const ColumnRef ref = later.left_keys[j];
      const int32_t column = later.right_keys[j];
      if (static_cast<size_t>(ref.relation) < k) {
        narrowing.early_refs.push_back(ref);
        later_keys.push_back(column);
      } else {
        narrowing.later_columns.push_back(column);
        wide_keys.push_back(ref.column);
      }
    }
    const uint64_t bytes = RowIndex::BytesFor(relations_[m]->rows, later_keys.size()) +
                           RowIndex::BytesFor(relations_[k]->rows, wide_keys.size());
    if (bytes > spare_bytes) continue;
    spare_bytes -= bytes;
    const auto start = std::chrono::steady_clock::now();
    narrowing.later_index = std::make_shared<const RowIndex>(
        *relations_[m], std::move(later_keys), later.right_filters, RunHashSeed(), threads);
    narrowing.wide_index =
        std::make_shared<const RowIndex>(*relations_[k], std::move(wide_keys),
                                         plan_.steps[k - 1].right_filters, RunHashSeed(), threads);
    index_seconds_[k] +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    narrowing_[k] = std::move(narrowing);
  }
}

RowIndex::Group JoinChain::Narrow(size_t k, const uint64_t* rows, const std::string_view* key,
                                  RowIndex::Group group, NarrowUse& use,
                                  std::vector<uint32_t>& kept, NarrowSpace& space) const {
  const Narrowing& narrowing = narrowing_[k];
  const auto group_rows = static_cast<size_t>(group.end - group.begin);
  if (narrowing.later_index == nullptr || group_rows < kNarrowFrom || !use.on) return group;
  const size_t key_width = plan_.steps[k - 1].left_keys.size();
  std::vector<std::string_view>& wide_key = space.wide_key;
  wide_key.resize(
      std::max(narrowing.early_refs.size(), key_width + narrowing.later_columns.size()));
  for (size_t j = 0; j < narrowing.early_refs.size(); ++j) {
    wide_key[j] = Value(rows, narrowing.early_refs[j]);
  }
  const RowIndex::Group later = narrowing.later_index->Find(wide_key.data());
  const auto later_rows = static_cast<size_t>(later.end - later.begin);
  const bool worth_it = later_rows * kNarrowRatio < group_rows;
  use.Count(worth_it);
  if (!worth_it) return group;

  // The groups of the wide index that the rows of m point to. Rows of m
  // with the same values find the same group: each is taken once, or a
  // group could be taken as many times as m has rows for it.
  std::copy(key, key + key_width, wide_key.begin());
  const PackedRelation& relation = *relations_[narrowing.later];
  std::vector<RowIndex::Group>& groups = space.groups;
  groups.clear();
  for (const uint32_t* t = later.begin; t != later.end; ++t) {
    for (size_t j = 0; j < narrowing.later_columns.size(); ++j) {
      wide_key[key_width + j] = relation.Value(*t, static_cast<size_t>(narrowing.later_columns[j]));
    }
    const RowIndex::Group agreeing = narrowing.wide_index->Find(wide_key.data());
    if (agreeing.begin != agreeing.end) groups.push_back(agreeing);
  }
  // A group is known by where its rows are held.
  const auto before = [](const RowIndex::Group& x, const RowIndex::Group& y) {
    return std::less<const uint32_t*>()(x.begin, y.begin);
  };
  const auto same = [](const RowIndex::Group& x, const RowIndex::Group& y) {
    return x.begin == y.begin;
  };
  std::sort(groups.begin(), groups.end(), before);
  groups.erase(std::unique(groups.begin(), groups.end(), same), groups.end());
  if (groups.empty()) return {};
  if (groups.size() == 1) return groups[0];
  // Distinct groups hold distinct rows: together, in the group's order.
  kept.clear();
  for (const RowIndex::Group& g : groups) kept.insert(kept.end(), g.begin, g.end);
  std::sort(kept.begin(), kept.end());
  return {kept.data(), kept.data() + kept.size()};
}

bool JoinChain::PassesEarly(size_t level, const uint64_t* rows,
                            std::vector<std::string_view>& key) const {
  for (size_t k : early_[level]) {
    const RowIndex::Group group = Open(k, rows, key);
    if (group.begin == group.end) return false;
  }
  return true;
}

void JoinChain::CheckEarly(size_t level, const uint64_t* in, size_t count, Batches& b) const {
  D_ASSERT(count <= b.capacity);
  const size_t n = b.width;
  std::vector<uint8_t>& alive = b.alive[level];
  std::fill(alive.begin(), alive.begin() + static_cast<std::ptrdiff_t>(count), uint8_t{1});
  for (size_t k : early_[level]) {
    const RowIndex& index = *indexes_[k];
    const size_t key_width = plan_.steps[k - 1].left_keys.size();
    b.early_keys.resize(count * key_width);
    b.early_probes.resize(count);
    // As in Expand: every probe is requested from memory before the first
    // is used.
    for (size_t i = 0; i < count; ++i) {
      if (alive[i] == 0) continue;
      std::string_view* key = b.early_keys.data() + i * key_width;
      if (!StepKey(k, in + i * n, key)) {
        alive[i] = 0;
        continue;
      }
      b.early_probes[i] = index.MakeProbe(key);
      if (b.filter[k].Wanted(index)) {
        const bool rejected = !index.MayContain(b.early_probes[i]);
        b.filter[k].Count(rejected);
        if (rejected) {
          alive[i] = 0;
          continue;
        }
      }
      index.Prefetch(b.early_probes[i]);
    }
    for (size_t i = 0; i < count; ++i) {
      if (alive[i] == 0) continue;
      const RowIndex::Group group =
          index.Find(b.early_probes[i], b.early_keys.data() + i * key_width);
      if (group.begin == group.end) alive[i] = 0;
    }
  }
}

RowIndex::Group JoinChain::Open(size_t level, const uint64_t* rows,
                                std::vector<std::string_view>& key) const {
  key.resize(plan_.steps[level - 1].left_keys.size());
  if (!StepKey(level, rows, key.data())) return {};
  return indexes_[level]->Find(key.data());
}

bool JoinChain::StepKey(size_t k, const uint64_t* rows, std::string_view* key) const {
  const ChainStep& step = plan_.steps[k - 1];
  for (const auto& [x, y] : step.left_filters) {
    if (Value(rows, x) != Value(rows, y)) return false;
  }
  for (size_t j = 0; j < step.left_keys.size(); ++j) key[j] = Value(rows, step.left_keys[j]);
  return true;
}

bool JoinChain::HasEmptyStep() const {
  for (size_t k = 1; k < indexes_.size(); ++k) {
    if (indexes_[k]->size() == 0) return true;
  }
  return false;
}
