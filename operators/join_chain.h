#ifndef NATJOIN_OPERATORS_JOIN_CHAIN_H_
#define NATJOIN_OPERATORS_JOIN_CHAIN_H_

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "operators/join_plan.h"
#include "operators/row_index.h"
#include "relation/packed_relation.h"

/// A column of a chain's result: column `column` of input relation `relation`.
struct ColumnRef {
  int32_t relation = 0;
  int32_t column = 0;
  bool operator==(const ColumnRef&) const = default;
};

/// One step of a chain: the step's plan, with the left input's positions
/// that it compares resolved to the input columns they stand for.
struct ChainStep {
  JoinStepPlan plan;
  /// plan.left_filters as input columns.
  std::vector<std::pair<ColumnRef, ColumnRef>> left_filters;
  /// The left side of each of plan.keys as an input column.
  std::vector<ColumnRef> left_keys;
};

/// The plan of a left-deep chain of natural joins: relation 0 joined with
/// relation 1, that result with relation 2, and so on.
struct JoinChainPlan {
  /// steps[k - 1] joins the result so far with relation k.
  std::vector<ChainStep> steps;
  /// The result's columns after the last step, before any ordering.
  std::vector<ColumnRef> columns;
};

/// Plans the chain over relations with the given column names.
JoinChainPlan PlanJoinChain(const std::vector<std::vector<std::string_view>>& names);

/// The column names of `relation`, as views into it.
std::vector<std::string_view> ColumnNames(const PackedRelation& relation);

/// Runs a left-deep chain of natural joins without building any
/// intermediate relation: each result row is produced as the tuple of the
/// input rows it comes from, in the order the chain of joins gives (rows of
/// relation 0 outermost, then relation 1, ...).
class JoinChain {
 public:
  /// Called with k just before relation k is indexed.
  using IndexHook = std::function<void(size_t k)>;

  /// Plans the chain and indexes relations 1..n-1, calling `before_index`
  /// (when set) before each. The relations must outlive this object and
  /// stay unchanged.
  explicit JoinChain(std::vector<const PackedRelation*> relations,
                     const IndexHook& before_index = nullptr);

  const JoinChainPlan& plan() const { return plan_; }
  size_t relation_count() const { return relations_.size(); }
  /// Number of steps that a run without counts also checks ahead of their
  /// place, to drop tuples that cannot match them early.
  size_t early_checks() const {
    size_t total = 0;
    for (const std::vector<size_t>& steps : early_) total += steps.size();
    return total;
  }

  /// Calls `emit(rows)` for each result row in order, where rows[k] is the
  /// row of relation k. Returns the number of rows emitted. When
  /// `rows_after` is given, it receives n counts: entry 0 the rows of
  /// relation 0, entry k the rows of the join up to relation k.
  template <typename Emit>
  uint64_t Run(Emit&& emit, std::vector<uint64_t>* rows_after = nullptr) const {
    // A relation with no row that can match makes the result empty: say so
    // without walking the steps before it, unless their counts are wanted.
    if (rows_after == nullptr && HasEmptyStep()) return 0;
    if (relations_.size() > kMaxBatchedRelations) return RunDepthFirst(emit, rows_after);
    return RunBatched(emit, rows_after);
  }

  /// Run, one tuple at a time, depth first. Its memory does not grow with
  /// the number of relations beyond a row number per relation.
  template <typename Emit>
  uint64_t RunDepthFirst(Emit&& emit, std::vector<uint64_t>* rows_after = nullptr) const;

  /// Run, a batch of tuples per relation at a time: the hash-table slots
  /// and rows a batch needs are requested from memory together before they
  /// are used, so that their loads overlap. Same rows in the same order as
  /// RunDepthFirst.
  template <typename Emit>
  uint64_t RunBatched(Emit&& emit, std::vector<uint64_t>* rows_after = nullptr) const;

  /// Chains longer than this run depth first.
  static constexpr size_t kMaxBatchedRelations = 64;
  /// Rows of a streamed relation 0 loaded at a time by RunDepthFirst.
  static constexpr size_t kWindowRows = 4096;

  /// The value of `ref` in the tuple `rows`.
  std::string_view Value(const uint32_t* rows, ColumnRef ref) const {
    return relations_[ref.relation]->Value(rows[ref.relation], ref.column);
  }

 private:
  // Whether some relation after the first has no row left to match.
  bool HasEmptyStep() const;
  // Whether the tuple rows[0..level] has a match in every step checked
  // early after `level` (see early_).
  bool PassesEarly(size_t level, const uint32_t* rows, std::vector<std::string_view>& key) const;
  // The rows of relation `level` that match the tuple rows[0..level-1].
  RowIndex::Group Open(size_t level, const uint32_t* rows, std::vector<std::string_view>& key) const;

  // Working state of RunBatched: per level k, a batch of tuples in which
  // rows[0..k] are set, and the probes for the next relation.
  struct Batches {
    size_t width = 0;                                 // n: entries per tuple
    size_t capacity = 0;                              // tuples per batch
    std::vector<std::vector<uint32_t>> tuples;        // [k]: capacity * width
    std::vector<size_t> counts;                       // [k]: tuples held
    std::vector<std::vector<RowIndex::Probe>> probes; // [k]: one per tuple of level k - 1
    std::vector<std::vector<std::string_view>> keys;  // [k]: key values, one key per tuple
    // [k]: per tuple of level k, whether it passed the early checks after
    // level k. One per level: a check further down runs while this level's
    // batch is still being expanded.
    std::vector<std::vector<uint8_t>> alive;
    std::vector<std::string_view> early_keys;         // key values for an early check
    std::vector<RowIndex::Probe> early_probes;        // probes for an early check
    std::vector<uint64_t>* rows_after = nullptr;
    uint64_t emitted = 0;
  };
  // Hands on the batch of level k: joins it with relation k + 1, or emits it.
  template <typename Emit>
  void Flush(size_t k, Batches& b, Emit& emit) const;
  // Joins the tuples `in` (a batch of level k - 1) with relation k.
  template <typename Emit>
  void Expand(size_t k, const uint32_t* in, size_t count, Batches& b, Emit& emit) const;
  // Marks in b.alive[level] which of the tuples `in` (a batch of level
  // `level`) pass the early checks after `level`.
  void CheckEarly(size_t level, const uint32_t* in, size_t count, Batches& b) const;

  std::vector<const PackedRelation*> relations_;
  JoinChainPlan plan_;
  std::vector<std::unique_ptr<RowIndex>> indexes_;  // indexes_[k] serves level k; [0] is unused
  // early_[j]: the later steps whose compared columns all come from
  // relations 0..j, with a step between them and j that can give a tuple
  // several rows. Such a step is also checked as soon as relation j is
  // joined: a tuple it would reject is dropped before the steps between
  // multiply it, instead of after. The rows that come out are the same,
  // in the same order; only the counts between steps would differ, so a
  // run that counts them checks nothing early.
  std::vector<std::vector<size_t>> early_;
};

template <typename Emit>
uint64_t JoinChain::RunDepthFirst(Emit&& emit, std::vector<uint64_t>* rows_after) const {
  const size_t n = relations_.size();
  if (rows_after != nullptr) rows_after->assign(n, 0);
  if (n == 0) return 0;
  uint64_t* counts = rows_after != nullptr ? rows_after->data() : nullptr;
  std::vector<uint32_t> rows(n, 0);
  // The rows still to visit at each level, for the tuple above it.
  std::vector<RowIndex::Group> pending(n);
  std::vector<std::string_view> key;
  const size_t first_rows = relations_[0]->rows;
  size_t next_first = 0;
  uint64_t emitted = 0;
  size_t level = 0;
  for (;;) {
    uint32_t r;
    if (level == 0) {
      if (next_first >= first_rows) break;
      // Every tuple of the previous row of relation 0 is done by now.
      if (next_first % kWindowRows == 0) relations_[0]->LoadWindow(next_first, kWindowRows);
      r = static_cast<uint32_t>(next_first++);
    } else {
      RowIndex::Group& group = pending[level];
      if (group.begin == group.end) {
        --level;
        continue;
      }
      r = *group.begin++;
    }
    rows[level] = r;
    if (counts != nullptr) {
      ++counts[level];
    } else if (!early_[level].empty() && !PassesEarly(level, rows.data(), key)) {
      continue;
    }
    if (level + 1 == n) {
      emit(static_cast<const uint32_t*>(rows.data()));
      ++emitted;
      continue;
    }
    ++level;
    pending[level] = Open(level, rows.data(), key);
  }
  return emitted;
}

template <typename Emit>
uint64_t JoinChain::RunBatched(Emit&& emit, std::vector<uint64_t>* rows_after) const {
  const size_t n = relations_.size();
  if (rows_after != nullptr) rows_after->assign(n, 0);
  if (n == 0) return 0;
  Batches b;
  b.width = n;
  b.capacity = 256;
  b.tuples.assign(n, std::vector<uint32_t>(b.capacity * n));
  b.counts.assign(n, 0);
  b.probes.resize(n);
  b.keys.resize(n);
  for (size_t k = 1; k < n; ++k) {
    b.probes[k].resize(b.capacity);
    b.keys[k].resize(b.capacity * plan_.steps[k - 1].left_keys.size());
  }
  b.alive.resize(n);
  for (size_t k = 0; k < n; ++k) {
    if (!early_[k].empty()) b.alive[k].resize(b.capacity);
  }
  b.rows_after = rows_after;

  const PackedRelation& first = *relations_[0];
  const size_t first_rows = first.rows;
  for (size_t r = 0; r < first_rows; ++r) {
    if (r % b.capacity == 0) first.LoadWindow(r, b.capacity);
    b.tuples[0][b.counts[0]++ * n] = static_cast<uint32_t>(r);
    if (b.counts[0] < b.capacity) continue;
    Flush(0, b, emit);
    // A streamed relation 0 holds only this batch's rows: every tuple that
    // refers to them goes out before the next batch is loaded.
    if (first.streamed) {
      for (size_t k = 1; k < n; ++k) Flush(k, b, emit);
    }
  }
  if (rows_after != nullptr) (*rows_after)[0] = first_rows;
  // What is left in each batch follows everything already handed on, and a
  // deeper batch holds earlier tuples than a shallower one: flushing from
  // the top down keeps the order.
  for (size_t k = 0; k < n; ++k) Flush(k, b, emit);
  return b.emitted;
}

template <typename Emit>
void JoinChain::Flush(size_t k, Batches& b, Emit& emit) const {
  const size_t count = b.counts[k];
  if (count == 0) return;
  const uint32_t* tuples = b.tuples[k].data();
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
      __builtin_prefetch(&rel.spans[rel.SpanIndex(tuples[i * n + ref.relation], ref.column)]);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    for (ColumnRef ref : plan_.columns) __builtin_prefetch(Value(tuples + i * n, ref).data());
  }
  for (size_t i = 0; i < count; ++i) emit(static_cast<const uint32_t*>(tuples + i * n));
  b.emitted += count;
  b.counts[k] = 0;
}

template <typename Emit>
void JoinChain::Expand(size_t k, const uint32_t* in, size_t count, Batches& b, Emit& emit) const {
  const size_t n = b.width;
  const ChainStep& step = plan_.steps[k - 1];
  const RowIndex& index = *indexes_[k];
  const PackedRelation& right = *relations_[k];
  const size_t key_width = step.left_keys.size();
  RowIndex::Probe* probes = b.probes[k].data();
  std::string_view* keys = b.keys[k].data();
  const bool checked = b.rows_after == nullptr && !early_[k - 1].empty();
  if (checked) CheckEarly(k - 1, in, count, b);

  // Stage 1: the key values of every tuple, then the slots they hash to.
  for (size_t i = 0; i < count; ++i) {
    for (ColumnRef ref : step.left_keys) {
      const PackedRelation& rel = *relations_[ref.relation];
      __builtin_prefetch(&rel.spans[rel.SpanIndex(in[i * n + ref.relation], ref.column)]);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < key_width; ++j) {
      keys[i * key_width + j] = Value(in + i * n, step.left_keys[j]);
      __builtin_prefetch(keys[i * key_width + j].data());
    }
  }
  bool all_exact = true;
  for (size_t i = 0; i < count; ++i) {
    probes[i] = index.MakeProbe(keys + i * key_width);
    index.Prefetch(probes[i]);
    all_exact = all_exact && probes[i].exact;
  }
  // Exact keys compare no values: only the row lists are wanted.
  const int waves = all_exact ? 1 : 3;
  for (int wave = 1; wave <= waves; ++wave) {
    for (size_t i = 0; i < count; ++i) index.PrefetchGroup(probes[i], wave);
  }

  // Stage 2: each tuple followed by each matching row, in order.
  std::vector<uint32_t>& out = b.tuples[k];
  uint64_t produced = 0;
  for (size_t i = 0; i < count; ++i) {
    if (checked && b.alive[k - 1][i] == 0) continue;
    const uint32_t* tuple = in + i * n;
    bool passes = true;
    for (const auto& [x, y] : step.left_filters) passes = passes && Value(tuple, x) == Value(tuple, y);
    if (!passes) continue;
    const RowIndex::Group group = index.Find(probes[i], keys + i * key_width);
    for (const uint32_t* r = group.begin; r != group.end; ++r) {
      uint32_t* slot = out.data() + b.counts[k] * n;
      std::copy(tuple, tuple + k, slot);
      slot[k] = *r;
      __builtin_prefetch(&right.spans[right.SpanIndex(*r, 0)]);
      ++produced;
      if (++b.counts[k] == b.capacity) Flush(k, b, emit);
    }
  }
  if (b.rows_after != nullptr) (*b.rows_after)[k] += produced;
}

#endif  // NATJOIN_OPERATORS_JOIN_CHAIN_H_
