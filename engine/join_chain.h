#ifndef NATJOIN_ENGINE_JOIN_CHAIN_H_
#define NATJOIN_ENGINE_JOIN_CHAIN_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/join_plan.h"
#include "engine/row_index.h"
#include "engine/step_counts.h"
#include "relation/packed_relation.h"

/// The column names of `relation`, as views into it.
std::vector<std::string_view> ColumnNames(const PackedRelation& relation);

/// Plans the chain over `relations`, by their column names (see ChainPlanner).
JoinChainPlan PlanJoinChain(const std::vector<const PackedRelation*>& relations);

/// An index built ahead of its chain, and the seconds it took.
struct BuiltIndex {
  std::shared_ptr<const RowIndex> index;
  double seconds = 0;
};

/// Runs a left-deep chain of natural joins without building any
/// intermediate relation: each result row is produced as the tuple of the
/// input rows it comes from, in the order the chain of joins gives (rows of
/// relation 0 outermost, then relation 1, ...).
///
/// A tuple holds a 64-bit row number per relation: relation 0 is never
/// indexed and may have 2^32 rows or more. The rows of the relations after
/// it come out of their indexes, which hold them in 32 bits and refuse a
/// relation of more than RowIndex::kMostRows.
class JoinChain {
 public:
  JoinChain(const JoinChain&) = default;
  JoinChain& operator=(const JoinChain&) = delete;

  /// Called with k just before relation k is indexed.
  using IndexHook = std::function<void(size_t k)>;

  /// Plans the chain and indexes relations 1..n-1, calling `before_index`
  /// (when set) before each, on the calling thread and in order. With
  /// `threads` above one, several relations are indexed at once; a failure
  /// is rethrown after the hook for the relation it came from. Entry k of
  /// `built`, where set, is relation k's index built ahead, on the key
  /// columns its step looks up. Where a step closes a cycle, two more
  /// indexes may be built to narrow the rows of the step before it (see
  /// Narrowing), as long as they fit `spare_bytes`. `plan`, when given, is
  /// the chain's plan as PlanJoinChain gives it, planned once for the run;
  /// otherwise the chain plans itself. The relations and the plan must
  /// outlive this object and stay unchanged.
  explicit JoinChain(std::vector<const PackedRelation*> relations,
                     const IndexHook& before_index = nullptr, unsigned threads = 1,
                     std::vector<BuiltIndex> built = {}, uint64_t spare_bytes = UINT64_MAX,
                     const JoinChainPlan* plan = nullptr);

  /// The same chain with `first` in place of relation 0, sharing the plan
  /// and the indexes: to run over rows of relation 0 held elsewhere.
  /// `first` must have relation 0's columns and outlive the copy.
  JoinChain WithFirst(const PackedRelation* first) const {
    JoinChain copy(*this);
    copy.relations_[0] = first;
    return copy;
  }
  /// The same chain run over rows [begin, end) of relation 0 only (cut to
  /// its rows), sharing the plan and the indexes; the tuples keep the rows'
  /// own numbers, and the counts of step 0 are the rows run.
  JoinChain WithFirstRows(uint64_t begin, uint64_t end) const {
    JoinChain copy(*this);
    copy.first_begin_ = begin;
    copy.first_end_ = end;
    return copy;
  }

  const JoinChainPlan& plan() const { return plan_; }
  /// Seconds spent building the index of relation k (0 for k = 0).
  double index_seconds(size_t k) const { return index_seconds_[k]; }
  size_t relation_count() const { return relations_.size(); }
  /// Number of steps that a run also checks ahead of their place, to drop
  /// tuples that cannot match them early.
  size_t early_checks() const {
    size_t total = 0;
    for (const std::vector<size_t>& steps : early_) total += steps.size();
    return total;
  }

  /// Number of relations whose rows a run may narrow to those a later step
  /// can still match.
  size_t narrowed_levels() const {
    size_t total = 0;
    for (const Narrowing& narrowing : narrowing_) total += narrowing.later_index != nullptr;
    return total;
  }
  /// The later step whose rows relation k's groups are narrowed to, or 0
  /// where they are not.
  size_t narrowed_by(size_t k) const {
    return narrowing_[k].later_index != nullptr ? narrowing_[k].later : 0;
  }
  /// A group of relation k is narrowed only from this many rows up.
  static constexpr size_t kNarrowFrom = 32;

  /// Calls `emit(rows)` for each result row in order, where rows (a const
  /// uint64_t*) holds at [k] the row of relation k. Returns the number of
  /// rows emitted. Every run counts what each step did (see StepCount) and
  /// hands the n counts to `counts` when given; whether they are asked for
  /// changes nothing of how the run goes.
  template <typename Emit>
  uint64_t Run(Emit&& emit, StepCounts* counts = nullptr) const {
    // A relation with no row that can match makes the result empty: say so
    // without walking the steps before it, which then count nothing.
    if (HasEmptyStep()) {
      if (counts != nullptr) counts->assign(relations_.size(), {});
      return 0;
    }
    if (relations_.size() > kMaxBatchedRelations) return RunDepthFirst(emit, counts);
    return RunBatched(emit, counts);
  }

  /// Run, one tuple at a time, depth first. Its memory does not grow with
  /// the number of relations beyond a row number per relation.
  template <typename Emit>
  uint64_t RunDepthFirst(Emit&& emit, StepCounts* counts = nullptr) const;

  /// Run, a batch of tuples per relation at a time: the hash-table slots
  /// and rows a batch needs are requested from memory together before they
  /// are used, so that their loads overlap. Same rows in the same order as
  /// RunDepthFirst, and the same counts.
  template <typename Emit>
  uint64_t RunBatched(Emit&& emit, StepCounts* counts = nullptr) const;

  /// Chains longer than this run depth first.
  static constexpr size_t kMaxBatchedRelations = 64;
  /// Rows of a streamed relation 0 loaded at a time by RunDepthFirst.
  static constexpr size_t kWindowRows = 4096;

  /// The value of `ref` in the tuple `rows`.
  std::string_view Value(const uint64_t* rows, ColumnRef ref) const {
    return relations_[ref.relation]->Value(rows[ref.relation], ref.column);
  }

 private:
  // Where step m compares columns of relation k (k < m) and of relations
  // before k, and of none after k, a tuple's rows of relation k can be cut
  // down to those that agree with some row of m on the columns m compares
  // with them: every other row fails at m, whatever comes between. On a
  // cycle such as R(A,B), S(B,C), T(C,A) this is what keeps a run from
  // walking every A-B-C path of R and S when T's rows for A are few: the
  // rows of T with the tuple's A are found first, and then only the rows of
  // S with the tuple's B and one of their Cs.
  struct Narrowing {
    size_t later = 0;                   // m
    std::vector<ColumnRef> early_refs;  // m's key columns from before k
    // Relation m indexed on the columns it pairs with early_refs.
    std::shared_ptr<const RowIndex> later_index;
    // Relation m's columns that it pairs with columns of relation k.
    std::vector<int32_t> later_columns;
    // Relation k indexed on its own step's key columns, then the columns
    // that later_columns pair with.
    std::shared_ptr<const RowIndex> wide_index;
  };
  // Builds narrowing_[k] for each level worth it, within `spare_bytes`.
  void PlanNarrowing(unsigned threads, uint64_t spare_bytes);
  // A shortcut a run takes only while it pays: after its first kTrial
  // tries, it keeps trying only if at least one in eight was of use.
  template <uint64_t kTrial>
  struct TrialUse {
    uint64_t tried = 0;
    uint64_t useful = 0;
    bool on = true;
    // Counts one try.
    void Count(bool of_use) {
      ++tried;
      useful += of_use ? 1 : 0;
      if (tried == kTrial) on = useful * 8 >= tried;
    }
  };
  // How a run narrows the groups of one relation: a try is a large group,
  // of use when it was narrowed. Where the later step's rows are seldom
  // few, the look-up that finds them only adds to every large group.
  using NarrowUse = TrialUse<1024>;
  // Working space of Narrow, used within one call.
  struct NarrowSpace {
    std::vector<std::string_view> wide_key;
    std::vector<RowIndex::Group> groups;
  };
  // `group`, the rows of relation k that the tuple rows[0..k-1] matches on
  // the step's `key`, or, when it is large and the rows of the later step
  // that the tuple can still meet are few, the rows of it that agree with
  // one of them, ascending: one group of the wide index, or several held in
  // `kept`.
  RowIndex::Group Narrow(size_t k, const uint64_t* rows, const std::string_view* key,
                         RowIndex::Group group, NarrowUse& use, std::vector<uint32_t>& kept,
                         NarrowSpace& space) const;
  // A narrowed group is taken only when the later step's rows are fewer
  // than its rows by this factor: each of them costs a look-up, where a
  // row of the group costs a look-up further down.
  static constexpr size_t kNarrowRatio = 4;

  // Whether some relation after the first has no row left to match.
  bool HasEmptyStep() const;
  // Whether the tuple rows[0..level] has a match in every step checked
  // early after `level` (see early_).
  bool PassesEarly(size_t level, const uint64_t* rows, std::vector<std::string_view>& key) const;
  // The rows of relation `level` that match the tuple rows[0..level-1].
  RowIndex::Group Open(size_t level, const uint64_t* rows,
                       std::vector<std::string_view>& key) const;
  // Gathers into `key` the values of the tuple `rows` that step k looks up
  // in relation k's index, one per key column. False when the tuple fails
  // the step's filters on its own columns: then nothing in relation k matches.
  bool StepKey(size_t k, const uint64_t* rows, std::string_view* key) const;
  // Whether row `r` of the streamed relation 0 has its values loaded; always
  // true for a relation held whole.
  bool Loaded(size_t r) const {
    const PackedRelation& first = *relations_[0];
    return !first.streamed || first.SpanIndex(r, 0) + first.width() <= first.spans.size();
  }

  // How a run uses the filter of one index: a try is a key asked about, of
  // use when the filter rejected it.
  struct FilterUse : TrialUse<4096> {
    // Whether to ask the filter of `index` about the next key.
    bool Wanted(const RowIndex& index) const { return on && index.has_filter(); }
  };
  // Working state of RunBatched: per level k, a batch of tuples in which
  // rows[0..k] are set, and the probes for the next relation.
  struct Batches {
    size_t width = 0;                                  // n: entries per tuple
    size_t capacity = 0;                               // tuples per batch
    std::vector<std::vector<uint64_t>> tuples;         // [k]: capacity * width
    std::vector<size_t> counts;                        // [k]: tuples held
    std::vector<std::vector<RowIndex::Probe>> probes;  // [k]: one per tuple of level k - 1
    std::vector<std::vector<std::string_view>> keys;   // [k]: key values, one key per tuple
    // [k]: per tuple of level k - 1, whether it may match relation k (it
    // passed the early checks and the step's filters).
    std::vector<std::vector<uint8_t>> live;
    // [k]: per tuple of level k, whether it passed the early checks after
    // level k. One per level: a check further down runs while this level's
    // batch is still being expanded.
    std::vector<std::vector<uint8_t>> alive;
    // [k]: how the filter of relation k's index does: its keys checked and
    // rejected so far. A filter that rejects few is not asked again: it
    // would only add a load to probes that find their rows anyway.
    std::vector<FilterUse> filter;
    std::vector<std::string_view> early_keys;     // key values for an early check
    std::vector<RowIndex::Probe> early_probes;    // probes for an early check
    std::vector<std::vector<uint32_t>> narrowed;  // [k]: the narrowed group being expanded
    std::vector<NarrowUse> narrow_use;            // [k]: how narrowing relation k does
    NarrowSpace narrow_space;
    StepCounts steps;  // [k]: what step k did so far
    uint64_t emitted = 0;
  };
  // Hands on the batch of level k: joins it with relation k + 1, or emits it.
  template <typename Emit>
  void Flush(size_t k, Batches& b, Emit& emit) const;
  // Joins the tuples `in` (a batch of level k - 1) with relation k.
  template <typename Emit>
  void Expand(size_t k, const uint64_t* in, size_t count, Batches& b, Emit& emit) const;
  // Marks in b.alive[level] which of the tuples `in` (a batch of level
  // `level`) pass the early checks after `level`.
  void CheckEarly(size_t level, const uint64_t* in, size_t count, Batches& b) const;

  // The rows of relation 0 a run goes through, [first_begin_, first_end_)
  // cut to its rows.
  uint64_t FirstBegin() const { return std::min<uint64_t>(first_begin_, relations_[0]->rows); }
  uint64_t FirstEnd() const { return std::min<uint64_t>(first_end_, relations_[0]->rows); }

  std::vector<const PackedRelation*> relations_;
  uint64_t first_begin_ = 0;
  uint64_t first_end_ = UINT64_MAX;
  // The plan the chain made for itself, if it made one; shared by the
  // copies WithFirst makes.
  std::shared_ptr<const JoinChainPlan> own_plan_;
  const JoinChainPlan& plan_;
  // indexes_[k] serves level k; [0] is unused. Shared by the copies
  // WithFirst makes.
  std::vector<std::shared_ptr<const RowIndex>> indexes_;
  std::vector<double> index_seconds_;  // [k] building indexes_[k]
  // early_[j]: the later steps whose compared columns all come from
  // relations 0..j, with a step between them and j that can give a tuple
  // several rows. Such a step is also checked as soon as relation j is
  // joined: a tuple it would reject is dropped before the steps between
  // multiply it, instead of after. The rows that come out are the same,
  // in the same order; only the counts of the steps between them differ.
  std::vector<std::vector<size_t>> early_;
  // [k]: how relation k's groups are narrowed; later_index is unset where
  // they are not.
  std::vector<Narrowing> narrowing_;
};

// The template bodies of the runs.
#include "engine/join_chain-inl.h"

#endif  // NATJOIN_ENGINE_JOIN_CHAIN_H_
