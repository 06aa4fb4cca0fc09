#ifndef NATJOIN_TESTS_WHOLE_RUN_CHECK_H_
#define NATJOIN_TESTS_WHOLE_RUN_CHECK_H_

// The whole run in memory, checked against the literal operators. Shared by
// the whole-run fuzz target and the test that replays its corpus.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/output_buffer.h"
#include "engine/index_ahead.h"
#include "operators/join.h"
#include "operators/join_list.h"
#include "relation/tabla.h"
#include "run/input/input_error.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/output/result_writer.h"
#include "tests/output_difference.h"

/// Joins bigger than this are not checked; see JoinCostBound.
inline constexpr uint64_t kMaxCheckedJoinCost = uint64_t{1} << 22;

/// An upper bound on the work and output of joining `file`: the product of
/// the relations' row counts (an empty relation counted as one row), times
/// the input's length plus one. The left-deep chain never holds more partial
/// rows at one level than that product, and no result row is longer than a
/// few times the input, so both time and output grow with this bound.
/// Saturates at UINT64_MAX.
inline uint64_t JoinCostBound(const RelationFile& file, size_t input_size) {
  uint64_t bound = uint64_t{input_size} + 1;
  for (const PackedRelation& relation : file.relations) {
    const uint64_t rows = std::max<uint64_t>(relation.rows, 1);
    if (bound > UINT64_MAX / rows) return UINT64_MAX;
    bound *= rows;
  }
  return bound;
}

/// What happened to one input.
struct WholeRunOutcome {
  enum Kind { kRejected, kTooBigToJoin, kJoined } kind = kRejected;
  /// Empty unless the run broke a promise; then what went wrong.
  std::string problem;
};

/// Reads `input` with ReadRelationFile and, when the join is small enough
/// (JoinCostBound at most kMaxCheckedJoinCost), writes the whole output with
/// WriteJoinOutput into memory. The output must be the input, one line
/// break, and the result block that JoinList gives for the relation list
/// joined with JoinViaProduct (the whole product, then selection and
/// projection) and ordered, and the output of two threads with tiny
/// morsels and those of the join by parts in temporary files (in TMPDIR)
/// with a tiny budget, on one thread and on three, must be the same. A reader error is a valid
/// outcome; any other exception escapes.
inline WholeRunOutcome CheckWholeRun(std::string_view input) {
  WholeRunOutcome outcome;
  RelationFile file;
  try {
    file = ReadRelationFile(input, "input.rel", ReadSettings(/*stream_first=*/true));
  } catch (const InputError&) {
    return outcome;
  }
  if (file.count < 1 || file.relations.size() != static_cast<size_t>(file.count)) {
    outcome.problem = "the reader returned " + std::to_string(file.relations.size()) +
                      " relations for a first line naming " + std::to_string(file.count);
    return outcome;
  }
  if (JoinCostBound(file, input.size()) > kMaxCheckedJoinCost) {
    outcome.kind = WholeRunOutcome::kTooBigToJoin;
    return outcome;
  }
  outcome.kind = WholeRunOutcome::kJoined;

  std::string streamed;
  {
    OutputBuffer out(&streamed);
    WriteJoinOutput(input, file, {}, out);
  }

  std::vector<Tabla> inputs;
  for (ExtTabla& relation : ToRelationList(file)) inputs.push_back(std::move(relation.tabla));
  const Tabla ordered = JoinList(std::move(inputs), JoinViaProduct, /*order_columns=*/true);
  std::string expected(input);
  expected.push_back('\n');
  {
    OutputBuffer out(&expected);
    WriteResultBlock(ordered, out);
    out.Flush();
  }

  const std::string difference = DescribeDifference(streamed, expected);
  if (!difference.empty()) {
    outcome.problem = "the output of the join chain " + difference;
    return outcome;
  }

  // Two threads with morsels of one row, holding next to nothing before
  // their turn: every row of relation 0 is stitched to the next. The
  // relations are read again with their indexes built ahead on a thread of
  // their own, as a run on several threads reads them.
  std::string threaded;
  {
    // The file goes last: the builds refer to it.
    RelationFile ahead_file;
    IndexesAhead ahead;
    ahead_file =
        ReadRelationFile(input, "input.rel", ReadSettings(/*stream_first=*/true, 2), &ahead);
    OutputBuffer out(&threaded);
    WriteJoinOutput(input, ahead_file, JoinSettings::InMemory({2, 1, 16}), out, nullptr, &ahead);
  }
  const std::string threaded_difference = DescribeDifference(threaded, streamed);
  if (!threaded_difference.empty()) {
    outcome.problem = "the output of two threads " + threaded_difference;
    return outcome;
  }

  // Nothing held: every relation streamed and joined by parts, with tables
  // of two rows, so that the parts, the blocks of one key and the merge
  // back into order all run; on one thread, and on three with batches of a
  // few tuples each, handed back in order.
  const RelationFile streamed_file = ReadRelationFile(
      input, "input.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  for (const unsigned threads : {1u, 3u}) {
    std::string spilled;
    {
      OutputBuffer out(&spilled);
      // A file of one relation has nothing to join by parts.
      WriteJoinOutput(input, streamed_file,
                      streamed_file.relations.size() > 1
                          ? JoinSettings::ByParts({/*budget=*/100, "", threads})
                          : JoinSettings::InMemory(),
                      out);
    }
    const std::string spilled_difference = DescribeDifference(spilled, streamed);
    if (!spilled_difference.empty()) {
      outcome.problem = "the output of the join by parts on " + std::to_string(threads) +
                        " threads " + spilled_difference;
      return outcome;
    }
  }
  return outcome;
}

#endif  // NATJOIN_TESTS_WHOLE_RUN_CHECK_H_
