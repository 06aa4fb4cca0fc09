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

#endif  // NATJOIN_OPERATORS_JOIN_PLAN_H_
