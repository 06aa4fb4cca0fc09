#ifndef NATJOIN_ENGINE_JOIN_PLAN_H_
#define NATJOIN_ENGINE_JOIN_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/// A pair of column positions whose values must be equal.
using ColumnPair = std::pair<int32_t, int32_t>;

/// A column of a chain's result: column `column` of input relation `relation`.
struct ColumnRef {
  int32_t relation = 0;
  int32_t column = 0;
  bool operator==(const ColumnRef&) const = default;
};

/// What step k of a chain compares when it joins the result so far (the
/// left input) with relation k, decided by column names alone: over the
/// step's product, the first two columns of each repeated name must agree
/// (selection), and the result keeps the first column of each name
/// (projection). Where no name of relation k is in the result so far, the
/// step is a plain Cartesian product: nothing is compared, and every column
/// is kept, repeated names too. Each list is in the order of its first
/// columns in the product.
struct ChainStep {
  /// Pairs of the result so far, as input columns, that a tuple must satisfy.
  std::vector<std::pair<ColumnRef, ColumnRef>> left_filters;
  /// Pairs within relation k (its positions) that its rows must satisfy.
  std::vector<ColumnPair> right_filters;
  /// The key: the tuple's column left_keys[j] must equal column
  /// right_keys[j] of relation k, which is indexed on right_keys.
  std::vector<ColumnRef> left_keys;
  std::vector<int32_t> right_keys;
};

/// The plan of a left-deep chain of natural joins: relation 0 joined with
/// relation 1, that result with relation 2, and so on.
struct JoinChainPlan {
  /// steps[k - 1] joins the result so far with relation k.
  std::vector<ChainStep> steps;
  /// The result's columns after the last step, before any ordering.
  std::vector<ColumnRef> columns;
};

/// Plans a chain one relation at a time. Adding a relation costs what its
/// own names cost (and, once, each repeated name of the result so far that
/// its step pairs), whatever the number of relations before it and the
/// width of their result: a chain of n relations is planned in time and
/// memory linear in its number of columns.
class ChainPlanner {
 public:
  /// Adds the next relation, k, with the column names `names`. From the
  /// second relation on, its step is steps()[k - 1].
  void Add(const std::vector<std::string_view>& names);
  /// The steps planned so far.
  const std::vector<ChainStep>& steps() const { return steps_; }
  /// The plan of the relations added; the planner is left empty.
  JoinChainPlan Finish();

 private:
  // A name of the result so far.
  struct Name {
    ColumnRef first;                    // its first column
    size_t first_slot = 0;              // where that column lies in slots_
    ColumnRef second;                   // its second column, while it repeats
    bool repeats = false;               // whether the result so far holds it twice
    size_t added_at = 0;                // the relation that brought it in
    size_t keyed_at = SIZE_MAX;         // the last step that made it a key
    size_t right_paired_at = SIZE_MAX;  // the last step that paired it within relation k
  };
  // Hashes names by their bytes, so that a view finds a stored name.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  // A column of the result so far, or one dropped since by a projection.
  struct Slot {
    ColumnRef ref;
    bool repeat = false;  // whether an earlier column has its name
  };

  std::unordered_map<std::string, Name, NameHash, std::equal_to<>> names_;
  // Every column the result so far has held, in result order. A repeat is
  // dropped by the next step that compares something: the repeats before
  // `deduplicated_` are gone.
  std::vector<Slot> slots_;
  size_t deduplicated_ = 0;
  // The names the result so far holds twice or more, for the left filters
  // of the next step that compares something.
  std::vector<Name*> repeated_;
  std::vector<ChainStep> steps_;
  size_t added_ = 0;
};

/// Plans the chain over relations with the given column names.
JoinChainPlan PlanJoinChain(const std::vector<std::vector<std::string_view>>& names);

#endif  // NATJOIN_ENGINE_JOIN_PLAN_H_
