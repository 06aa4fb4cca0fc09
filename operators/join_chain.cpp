/*
 * Sets up a left-deep join chain and finds, for a partial tuple of row numbers, the rows of a
 * later relation that match it. The constructor plans from the column names, adopts or builds an
 * index for each relation after the first, then picks the steps to check early, which needs the
 * finished indexes. StepKey turns a tuple into a step's key; Open looks up one tuple, and
 * CheckEarly a whole batch. Working space for the lookups comes from the caller.
 */
#include "operators/join_chain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

std::vector<std::string_view> ColumnNames(const PackedRelation& relation) {
  std::vector<std::string_view> names;
  names.reserve(relation.oszlopok.size());
  for (const Belso& column : relation.oszlopok) names.push_back(column.nev);
  return names;
}

JoinChain::JoinChain(std::vector<const PackedRelation*> relations, const IndexHook& before_index,
                     unsigned threads, std::vector<BuiltIndex> built)
    : relations_(std::move(relations)) {
  std::vector<std::vector<std::string_view>> names;
  names.reserve(relations_.size());
  for (const PackedRelation* r : relations_) names.push_back(ColumnNames(*r));
  plan_ = PlanJoinChain(names);

  const size_t n = relations_.size();
  indexes_.resize(n);
  index_seconds_.assign(n, 0.0);
  // Builds relation k's index on `index_threads` threads; each k is built
  // once, and writes only its own entries.
  auto build = [&](size_t k, size_t index_threads) {
    // An index handed in is taken over with its recorded time. `built` may be shorter than the
    // chain or have null entries: those relations are indexed here.
    if (k < built.size() && built[k].index != nullptr) {
      indexes_[k] = std::move(built[k].index);
      index_seconds_[k] = built[k].seconds;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const JoinStepPlan& step = plan_.steps[k - 1].plan;
    std::vector<int32_t> right_keys;
    for (const ColumnPair& key : step.keys) right_keys.push_back(key.second);
    indexes_[k] = std::make_shared<const RowIndex>(
        *relations_[k], std::move(right_keys), step.right_filters, RunHashSeed(), index_threads);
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
      // fetch_add gives each k to one thread, so the writes to indexes_[k] and failed[k] need no
      // lock. Catching everything matters: an exception leaving a helper thread would end the
      // process.
      for (size_t k; (k = next.fetch_add(1)) < n;) {
        try {
          if (caller) tell_up_to(k);
          build(k, 1);
        } catch (...) {
          failed[k] = std::current_exception();
        }
      }
    };
    std::vector<std::thread> helpers;
    // The calling thread works too, hence the last -1: 8 threads and 4 relations give min(8, 3) -
    // 1 = 2 helpers for 3 indexes.
    const size_t wanted = std::min<size_t>(threads, n - 1) - 1;
    for (size_t t = 0; t < wanted; ++t) {
      try {
        helpers.emplace_back(work, false);
      } catch (const std::system_error&) {
        break;  // fewer threads then
      }
    }
    work(true);
    for (std::thread& helper : helpers) helper.join();
    // All helpers are joined by now, so `failed` can be read. If several relations failed, the
    // lowest numbered one is reported.
    for (size_t k = 1; k < n; ++k) {
      if (!failed[k]) continue;
      if (before_index) before_index(k);
      std::rethrow_exception(failed[k]);
    }
    tell_up_to(n - 1);
  }

  early_.assign(relations_.size(), {});
  // Step 1 has no step before it to overtake, so this starts at 2. `ready` is the last relation
  // the step's comparisons read. If step 3 compares only columns of relation 0, ready is 0 and
  // steps 1 and 2 lie between; when either index has a group of more than one row, 3 goes into
  // early_[0]. If ready is k - 1, the inner loop is empty and nothing is added.
  for (size_t k = 2; k < relations_.size(); ++k) {
    const ChainStep& step = plan_.steps[k - 1];
    if (step.left_keys.empty() && step.left_filters.empty()) continue;  // a product
    int32_t ready = 0;
    for (ColumnRef ref : step.left_keys) ready = std::max(ready, ref.relation);
    for (const auto& [x, y] : step.left_filters) ready = std::max({ready, x.relation, y.relation});
    bool multiplies = false;
    for (size_t i = static_cast<size_t>(ready) + 1; i < k; ++i) {
      multiplies = multiplies || indexes_[i]->largest_group() > 1;
    }
    if (multiplies) early_[static_cast<size_t>(ready)].push_back(k);
  }
}

bool JoinChain::PassesEarly(size_t level, const uint32_t* rows,
                            std::vector<std::string_view>& key) const {
  for (size_t k : early_[level]) {
    const RowIndex::Group group = Open(k, rows, key);
    if (group.begin == group.end) return false;
  }
  return true;
}

void JoinChain::CheckEarly(size_t level, const uint32_t* in, size_t count, Batches& b) const {
  D_ASSERT(count <= b.capacity);
  const size_t n = b.width;
  std::vector<uint8_t>& alive = b.alive[level];
  std::fill(alive.begin(), alive.begin() + static_cast<std::ptrdiff_t>(count), uint8_t{1});
  // Each check goes only over the tuples that the checks before it left alive. Entries of
  // early_probes for dropped tuples may be stale and must not be read.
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
      // Tuples are n entries wide, but only those up to `level` are set. That is enough, since an
      // early step compares nothing beyond them.
      if (!StepKey(k, in + i * n, key)) {
        alive[i] = 0;
        continue;
      }
      b.early_probes[i] = index.MakeProbe(key);
      if (b.filter[k].Wanted(index)) {
        // A probe the filter rules out has no match, so the tuple is dropped without a prefetch or
        // a Find. One that passes may still find an empty group below.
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

// `key` is scratch space that callers pass again and again, resized to this step's key. A tuple
// that fails the step's left filters gets an empty group, just as if no row matched.
RowIndex::Group JoinChain::Open(size_t level, const uint32_t* rows,
                                std::vector<std::string_view>& key) const {
  key.resize(plan_.steps[level - 1].left_keys.size());
  if (!StepKey(level, rows, key.data())) return {};
  return indexes_[level]->Find(key.data());
}

// Fills `key`, which must have room for left_keys.size() views, from the tuple. Returns false,
// with `key` untouched, when two columns already in the tuple that must agree differ.
bool JoinChain::StepKey(size_t k, const uint32_t* rows, std::string_view* key) const {
  const ChainStep& step = plan_.steps[k - 1];
  for (const auto& [x, y] : step.left_filters) {
    if (Value(rows, x) != Value(rows, y)) return false;
  }
  for (size_t j = 0; j < step.left_keys.size(); ++j) key[j] = Value(rows, step.left_keys[j]);
  return true;
}

bool JoinChain::HasEmptyStep() const {
  // Entry 0 has no index, so an empty relation 0 is not noticed here.
  for (size_t k = 1; k < indexes_.size(); ++k) {
    if (indexes_[k]->size() == 0) return true;
  }
  return false;
}
