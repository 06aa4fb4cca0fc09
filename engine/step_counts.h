#ifndef NATJOIN_ENGINE_STEP_COUNTS_H_
#define NATJOIN_ENGINE_STEP_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

/// What a run of a join chain did at one step: step k (0 < k < n) joins
/// the tuples of relations 0..k-1 with relation k. Every run counts these,
/// on every path, whether or not anybody reads them: they tell the work
/// done, not the size of the join up to each relation. Entry 0 stands for
/// relation 0: the rows of it the run went through, in `probed` and
/// `produced` alike.
///
/// A run on several threads counts what one thread does, but where groups
/// are narrowed: each morsel finds out afresh whether narrowing pays, so
/// `narrowed`, and the counts of the steps up to the one it narrows to,
/// may differ with the morsels. A join by parts drops nothing early and
/// narrows nothing: it counts every tuple of the join up to each relation.
struct StepCount {
  /// Tuples that looked up relation k: those no earlier check dropped.
  uint64_t probed = 0;
  /// Tuples the step put out.
  uint64_t produced = 0;
  /// Rows of relation k that matched a tuple but were left out, because
  /// the later step its groups are narrowed to has no row for them.
  uint64_t narrowed = 0;

  bool operator==(const StepCount&) const = default;
};

/// One StepCount per relation of the chain, entry k for step k.
using StepCounts = std::vector<StepCount>;

/// Adds `more`, counted over other rows of relation 0, to `into`, which it
/// sizes to `more` when empty.
inline void AddStepCounts(StepCounts& into, const StepCounts& more) {
  if (into.size() < more.size()) into.resize(more.size());
  for (size_t k = 0; k < more.size(); ++k) {
    into[k].probed += more[k].probed;
    into[k].produced += more[k].produced;
    into[k].narrowed += more[k].narrowed;
  }
}

/// "{probed, produced, narrowed}", for test messages.
inline std::ostream& operator<<(std::ostream& out, const StepCount& count) {
  return out << "{" << count.probed << ", " << count.produced << ", " << count.narrowed << "}";
}

#endif  // NATJOIN_ENGINE_STEP_COUNTS_H_
