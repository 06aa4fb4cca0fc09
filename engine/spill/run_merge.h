#ifndef NATJOIN_ENGINE_SPILL_RUN_MERGE_H_
#define NATJOIN_ENGINE_SPILL_RUN_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/temp_file.h"
#include "engine/spill/spill_files.h"

/// A run of records in order, and the file it is in.
struct OrderedRun {
  const TempFile* file = nullptr;
  SpillStream stream;
};

/// How a merge of runs goes: its threads, the bytes of all its buffers
/// together, and the directory of the files its threads write.
struct MergeSettings {
  size_t threads = 1;
  uint64_t budget = 0;
  std::string temp_dir;
};

/// Hands the records of `runs` (`words` words each, each run ordered by
/// its first word, then by its second, no two records alike in both) to
/// `out` in that order, on the calling thread, and returns their number.
/// With four threads or more and records enough, the order is cut into
/// stretches by keys found in the runs themselves, one stretch a thread:
/// each thread merges its stretch of every run into a file of its own, and
/// the stretches are handed on one after the other. `done` (when given) is
/// called with the records handed on, now and then.
uint64_t MergeRuns(const std::vector<OrderedRun>& runs, size_t words, const MergeSettings& settings,
                   const std::function<void(const uint64_t* record)>& out,
                   const std::function<void(uint64_t records)>& done = nullptr);

/// For tests: the records a thread of MergeRuns takes at least, so that
/// small runs are merged on many threads too; 0 puts back the default.
void SetMergeStretchForTesting(uint64_t records);

#endif  // NATJOIN_ENGINE_SPILL_RUN_MERGE_H_
