#ifndef NATJOIN_OPERATORS_JOIN_PLAN_H_
#define NATJOIN_OPERATORS_JOIN_PLAN_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

/// A pair of column positions whose values must be equal.
using ColumnPair = std::pair<int32_t, int32_t>;

/// What one natural join step does, decided by column names alone. The
/// step's product has the left input's columns at positions 0..m-1 and the
/// right input's at m..m+n-1.
struct JoinStepPlan {
  /// Whether a name occurs in both inputs. Without one the step is a plain
  /// Cartesian product: no filters, no keys, every column kept.
  bool shared = false;
  /// Pairs within the left input (left positions) that a left row must satisfy.
  std::vector<ColumnPair> left_filters;
  /// Pairs within the right input (right positions) that a right row must satisfy.
  std::vector<ColumnPair> right_filters;
  /// Pairs across the inputs: (left position, right position).
  std::vector<ColumnPair> keys;
  /// The product positions the result keeps, in order.
  std::vector<int32_t> kept;
};

/// Plans the natural join of a relation with columns `left` and one with
/// columns `right`. Pairs follow the selection rule over the whole product
/// (the first two columns of each repeated name must agree) and the kept
/// columns the projection rule (the first column of each name).
JoinStepPlan PlanJoinStep(const std::vector<std::string_view>& left,
                          const std::vector<std::string_view>& right);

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

#endif  // NATJOIN_OPERATORS_JOIN_PLAN_H_
