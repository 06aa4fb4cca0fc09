#ifndef NATJOIN_ENGINE_HELD_RELATIONS_H_
#define NATJOIN_ENGINE_HELD_RELATIONS_H_

#include <cstddef>

#include "engine/join_plan.h"
#include "relation/packed_relation.h"

/// Told by whoever reads the relations of a chain of the relations it
/// holds, as it reads them: what the engine may start on before the
/// reading is done (IndexesAhead).
class HeldRelations {
 public:
  virtual ~HeldRelations() = default;
  /// Relation k (from 1) of the `count` relations of the chain is read and
  /// held as `relation`, and `step` is its join step (the plan's
  /// steps[k - 1]). Relations 0..k stay where they are until the reading
  /// returns or LetGo is called.
  virtual void Held(const PackedRelation& relation, size_t k, size_t count,
                    const ChainStep& step) = 0;
  /// Nothing of the relations told of may be used once this returns: they
  /// are to be streamed instead, or the reading failed. Called by the
  /// reader when it fails, or by the reader's caller.
  virtual void LetGo() = 0;
  /// Whether it is busy on a thread of its own now: the reader then splits
  /// rows on one thread fewer.
  virtual bool Busy() { return false; }
};

#endif  // NATJOIN_ENGINE_HELD_RELATIONS_H_
