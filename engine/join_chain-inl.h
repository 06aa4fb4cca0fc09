#ifndef NATJOIN_ENGINE_JOIN_CHAIN_INL_H_
#define NATJOIN_ENGINE_JOIN_CHAIN_INL_H_

// The template bodies of JoinChain's runs; included by join_chain.h only.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/invariant.h"
#include "engine/join_chain.h"

// ------------------------------------------------------------------------------------------------
// Depth first: one tuple at a time
// ------------------------------------------------------------------------------------------------

template <typename Emit>
uint64_t JoinChain::RunDepthFirst(Emit&& emit, StepCounts* counts) const {
  const size_t n = relations_.size();
  // Counted whether or not they are asked for, on the run's own state.
  StepCounts own;
  StepCounts& steps = counts != nullptr ? *counts : own;
  steps.assign(n, {});
  if (n == 0) return 0;
  std::vector<uint64_t> rows(n, 0);
  // The rows still to visit at each level, for the tuple above it.
  std::vector<RowIndex::Group> pending(n);
  std::vector<std::string_view> key;
  // A level's narrowed group, while it is being visited.
  std::vector<std::vector<uint32_t>> narrowed(n);
  std::vector<NarrowUse> narrow_use(n);
  NarrowSpace narrow_space;
  const uint64_t first_begin = FirstBegin();
  const uint64_t first_end = FirstEnd();
  uint64_t next_first = first_begin;
  uint64_t emitted = 0;
  size_t level = 0;
  for (;;) {
    uint64_t r;
    if (level == 0) {
      if (next_first >= first_end) break;
      // Every tuple of the previous row of relation 0 is done by now.
      if ((next_first - first_begin) % kWindowRows == 0) {
        relations_[0]->LoadWindow(next_first, kWindowRows);
      }
      r = next_first++;
      D_ASSERT(Loaded(r));
    } else {
      RowIndex::Group& group = pending[level];
      if (group.begin == group.end) {
        --level;
        continue;
      }
      r = *group.begin++;
    }
    rows[level] = r;
    ++steps[level].produced;
    if (!early_[level].empty() && !PassesEarly(level, rows.data(), key)) continue;
    if (level + 1 == n) {
      emit(static_cast<const uint64_t*>(rows.data()));
      ++emitted;
      continue;
    }
    ++level;
    ++steps[level].probed;
    const RowIndex::Group whole = Open(level, rows.data(), key);
    pending[level] = Narrow(level, rows.data(), key.data(), whole, narrow_use[level],
                            narrowed[level], narrow_space);
    steps[level].narrowed += static_cast<uint64_t>((whole.end - whole.begin) -
                                                   (pending[level].end - pending[level].begin));
  }
  steps[0].probed = steps[0].produced;
  return emitted;
}

// ------------------------------------------------------------------------------------------------
// Batched: a batch of tuples per relation
// ------------------------------------------------------------------------------------------------

template <typename Emit>
uint64_t JoinChain::RunBatched(Emit&& emit, StepCounts* counts) const {
  const size_t n = relations_.size();
  if (counts != nullptr) counts->assign(n, {});
  if (n == 0) return 0;
  Batches b;
  b.width = n;
  // Small enough that what a batch's prefetches bring in (a few cache lines
  // a tuple: its slot, row list, spans and text) is still in the first
  // level of cache when it is used; large enough that a batch's loads
  // overlap.
  b.capacity = 64;
  b.tuples.assign(n, std::vector<uint64_t>(b.capacity * n));
  b.counts.assign(n, 0);
  b.probes.resize(n);
  b.keys.resize(n);
  b.live.resize(n);
  for (size_t k = 1; k < n; ++k) {
    b.probes[k].resize(b.capacity);
    b.keys[k].resize(b.capacity * plan_.steps[k - 1].left_keys.size());
    b.live[k].resize(b.capacity);
  }
  b.narrowed.resize(n);
  b.narrow_use.resize(n);
  b.filter.resize(n);
  b.alive.resize(n);
  for (size_t k = 0; k < n; ++k) {
    if (!early_[k].empty()) b.alive[k].resize(b.capacity);
  }
  b.steps.assign(n, {});

  const PackedRelation& first = *relations_[0];
  const uint64_t first_begin = FirstBegin();
  const uint64_t first_end = FirstEnd();
  for (uint64_t r = first_begin; r < first_end; ++r) {
    if ((r - first_begin) % b.capacity == 0) first.LoadWindow(r, b.capacity);
    D_ASSERT(Loaded(r) && b.counts[0] < b.capacity);
    b.tuples[0][b.counts[0]++ * n] = r;
    if (b.counts[0] < b.capacity) continue;
    Flush(0, b, emit);
    // A streamed relation 0 holds only this batch's rows: every tuple that
    // refers to them goes out before the next batch is loaded.
    if (first.streamed) {
      for (size_t k = 1; k < n; ++k) Flush(k, b, emit);
      D_ASSERT(std::all_of(b.counts.begin(), b.counts.end(), [](size_t c) { return c == 0; }));
    }
  }
  b.steps[0].probed = b.steps[0].produced = first_end - first_begin;
  // What is left in each batch follows everything already handed on, and a
  // deeper batch holds earlier tuples than a shallower one: flushing from
  // the top down keeps the order.
  for (size_t k = 0; k < n; ++k) Flush(k, b, emit);
  D_ASSERT(std::all_of(b.counts.begin(), b.counts.end(), [](size_t c) { return c == 0; }));
  if (counts != nullptr) *counts = std::move(b.steps);
  return b.emitted;
}

// ------------------------------------------------------------------------------------------------
// Handing a full batch on
// ------------------------------------------------------------------------------------------------

template <typename Emit>
void JoinChain::Flush(size_t k, Batches& b, Emit& emit) const {
  const size_t count = b.counts[k];
  if (count == 0) return;
  D_ASSERT(count <= b.capacity);
  const uint64_t* tuples = b.tuples[k].data();
  const size_t n = b.width;
  if (k + 1 < n) {
    Expand(k + 1, tuples, count, b, emit);
    b.counts[k] = 0;
    return;
  }
  // Last level: load the values the writer will read, then emit.
  for (size_t i = 0; i < count; ++i) {
    for (ColumnRef ref : plan_.columns) {
      const PackedRelation& rel = *relations_[ref.relation];
      __builtin_prefetch(rel.Entry(tuples[i * n + ref.relation], ref.column));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    for (ColumnRef ref : plan_.columns) __builtin_prefetch(Value(tuples + i * n, ref).data());
  }
  for (size_t i = 0; i < count; ++i) emit(static_cast<const uint64_t*>(tuples + i * n));
  b.emitted += count;
  b.counts[k] = 0;
}

// ------------------------------------------------------------------------------------------------
// Joining a batch with the next relation
// ------------------------------------------------------------------------------------------------

template <typename Emit>
void JoinChain::Expand(size_t k, const uint64_t* in, size_t count, Batches& b, Emit& emit) const {
  const size_t n = b.width;
  const ChainStep& step = plan_.steps[k - 1];
  const RowIndex& index = *indexes_[k];
  const PackedRelation& right = *relations_[k];
  const size_t key_width = step.left_keys.size();
  RowIndex::Probe* probes = b.probes[k].data();
  std::string_view* keys = b.keys[k].data();
  D_ASSERT(count <= b.capacity && b.counts[k] < b.capacity);
  const bool checked = !early_[k - 1].empty();
  if (checked) CheckEarly(k - 1, in, count, b);
  StepCount& done = b.steps[k];
  if (checked) {
    for (size_t i = 0; i < count; ++i) done.probed += b.alive[k - 1][i];
  } else {
    done.probed += count;
  }

  // Stage 1: the key values of every tuple that may match, then the slots
  // they hash to.
  for (size_t i = 0; i < count; ++i) {
    for (ColumnRef ref : step.left_keys) {
      const PackedRelation& rel = *relations_[ref.relation];
      __builtin_prefetch(rel.Entry(in[i * n + ref.relation], ref.column));
    }
  }
  uint8_t* live = b.live[k].data();
  FilterUse& filter = b.filter[k];
  for (size_t i = 0; i < count; ++i) {
    live[i] = (!checked || b.alive[k - 1][i] != 0) && StepKey(k, in + i * n, keys + i * key_width);
    if (live[i] == 0) continue;
    for (size_t j = 0; j < key_width; ++j) __builtin_prefetch(keys[i * key_width + j].data());
  }
  // The filter's words are loaded side by side, as the slots are below: a
  // large index's filter outgrows the nearest caches.
  const bool filtered = filter.Wanted(index);
  for (size_t i = 0; i < count; ++i) {
    if (live[i] == 0) continue;
    probes[i] = index.MakeProbe(keys + i * key_width);
    if (filtered) index.PrefetchFilter(probes[i]);
  }
  bool all_exact = true;
  for (size_t i = 0; i < count; ++i) {
    if (live[i] == 0) continue;
    // A key the index cannot hold is dropped here, without a load of its
    // slot from memory.
    if (filter.Wanted(index)) {
      const bool rejected = !index.MayContain(probes[i]);
      filter.Count(rejected);
      if (rejected) {
        live[i] = 0;
        continue;
      }
    }
    index.Prefetch(probes[i]);
    all_exact = all_exact && probes[i].exact;
  }
  // Exact keys compare no values: only the row lists are wanted.
  const int waves = all_exact ? 1 : 3;
  for (int wave = 1; wave <= waves; ++wave) {
    for (size_t i = 0; i < count; ++i) {
      if (live[i] != 0) index.PrefetchGroup(probes[i], wave);
    }
  }

  // Stage 2: each tuple followed by each matching row, in order.
  const bool narrowed = narrowing_[k].later_index != nullptr;
  std::vector<uint64_t>& out = b.tuples[k];
  uint64_t produced = 0;
  uint64_t left_out = 0;
  for (size_t i = 0; i < count; ++i) {
    if (live[i] == 0) continue;
    const uint64_t* tuple = in + i * n;
    RowIndex::Group group = index.Find(probes[i], keys + i * key_width);
    if (narrowed) {
      const auto whole = static_cast<uint64_t>(group.end - group.begin);
      group = Narrow(k, tuple, keys + i * key_width, group, b.narrow_use[k], b.narrowed[k],
                     b.narrow_space);
      left_out += whole - static_cast<uint64_t>(group.end - group.begin);
    }
    for (const uint32_t* r = group.begin; r != group.end; ++r) {
      D_ASSERT(b.counts[k] < b.capacity);
      uint64_t* slot = out.data() + b.counts[k] * n;
      std::copy(tuple, tuple + k, slot);
      slot[k] = *r;
      __builtin_prefetch(right.Entry(*r, 0));
      ++produced;
      if (++b.counts[k] == b.capacity) Flush(k, b, emit);
    }
  }
  done.produced += produced;
  done.narrowed += left_out;
}

#endif  // NATJOIN_ENGINE_JOIN_CHAIN_INL_H_
