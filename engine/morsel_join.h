#ifndef NATJOIN_ENGINE_MORSEL_JOIN_H_
#define NATJOIN_ENGINE_MORSEL_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/output_buffer.h"
#include "engine/join_chain.h"
#include "engine/result_rows.h"
#include "relation/packed_relation.h"

/// How many threads join, and how they split the work.
struct JoinThreads {
  /// Threads in all, the calling one included; 1 runs on the calling
  /// thread alone.
  unsigned threads = 1;
  /// Rows of relation 0 per morsel; 0 picks a size from the row count.
  size_t morsel_rows = 0;
  /// Bytes a thread may hold for a morsel that is not yet next to be
  /// written before it waits for its turn. Morsels done before their turn,
  /// parked for the thread ahead to write while their own threads go on,
  /// may take half as much memory in all.
  size_t held_bytes = size_t{4} << 20;
};

/// What the threads of WriteMorsels held at most, for a caller that
/// watches its memory.
struct MorselMemory {
  /// Bytes one thread held at once for a morsel before its turn: at most
  /// JoinThreads::held_bytes.
  size_t most_held = 0;
};

/// Writes the rows of a morsel's `chain` (relation 0 cut to the morsel's
/// rows, as `relations[0]`) to `out`, each through the output's row
/// writer, and returns their number; `counts`, when given, receives what
/// each step did. Called on the joining threads, one morsel at a time each.
using WriteRows = std::function<uint64_t(const JoinChain& chain,
                                         const std::vector<const PackedRelation*>& relations,
                                         OutputBuffer& out, StepCounts* counts)>;

/// Writes the row lines of `chain`'s result to `out` with `write_rows`, on
/// `how.threads` threads: relation 0's rows are cut into morsels of
/// consecutive rows, each thread joins and formats one morsel at a time
/// into its own buffer, and the morsels reach `out` in order, so the bytes
/// are those of one thread. A thread done with a morsel before its turn
/// leaves it to the thread ahead and takes the next. Returns the number of
/// rows; `counts` gets what each step did, summed over the morsels, and
/// `on_rows` is called in order about every kRowsPerHook rows. The first
/// exception of any thread stops the others and is rethrown here. `memory`,
/// when given, is told what the threads held.
uint64_t WriteMorsels(const JoinChain& chain, const std::vector<const PackedRelation*>& relations,
                      OutputBuffer& out, const WriteRows& write_rows, const JoinThreads& how,
                      StepCounts* counts = nullptr, const RowsWrittenHook& on_rows = nullptr,
                      MorselMemory* memory = nullptr);

#endif  // NATJOIN_ENGINE_MORSEL_JOIN_H_
