#ifndef NATJOIN_OPERATORS_JOIN_CHAIN_H_
#define NATJOIN_OPERATORS_JOIN_CHAIN_H_

#include <cstdint>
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

  /// Calls `emit(rows)` for each result row in order, where rows[k] is the
  /// row of relation k. Returns the number of rows emitted. When
  /// `rows_after` is given, it receives n counts: entry 0 the rows of
  /// relation 0, entry k the rows of the join up to relation k.
  template <typename Emit>
  uint64_t Run(Emit&& emit, std::vector<uint64_t>* rows_after = nullptr) const;

  /// The value of `ref` in the tuple `rows`.
  std::string_view Value(const uint32_t* rows, ColumnRef ref) const {
    return relations_[ref.relation]->Value(rows[ref.relation], ref.column);
  }

 private:
  // The first row of relation `level` matching the tuple rows[0..level-1].
  uint32_t Open(size_t level, const uint32_t* rows, std::vector<std::string_view>& key) const;

  std::vector<const PackedRelation*> relations_;
  JoinChainPlan plan_;
  std::vector<std::unique_ptr<RowIndex>> indexes_;  // indexes_[k] serves level k; [0] is unused
};

template <typename Emit>
uint64_t JoinChain::Run(Emit&& emit, std::vector<uint64_t>* rows_after) const {
  const size_t n = relations_.size();
  if (rows_after != nullptr) rows_after->assign(n, 0);
  if (n == 0) return 0;
  uint64_t* counts = rows_after != nullptr ? rows_after->data() : nullptr;
  std::vector<uint32_t> rows(n, 0);
  std::vector<uint32_t> pending(n, RowIndex::kNone);
  std::vector<std::string_view> key;
  const size_t first_rows = relations_[0]->rows;
  size_t next_first = 0;
  uint64_t emitted = 0;
  size_t level = 0;
  for (;;) {
    uint32_t r;
    if (level == 0) {
      if (next_first >= first_rows) break;
      r = static_cast<uint32_t>(next_first++);
    } else {
      r = pending[level];
      if (r == RowIndex::kNone) {
        --level;
        continue;
      }
      pending[level] = indexes_[level]->Next(r);
    }
    rows[level] = r;
    if (counts != nullptr) ++counts[level];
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

#endif  // NATJOIN_OPERATORS_JOIN_CHAIN_H_
