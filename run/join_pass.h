#ifndef NATJOIN_RUN_JOIN_PASS_H_
#define NATJOIN_RUN_JOIN_PASS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "operators/join_chain.h"
#include "relation/ext_tabla.h"
#include "relation/tabla.h"
#include "run/output/output_buffer.h"
#include "run/output/output_format.h"
#include "run/input/reader.h"

/// Joins the relation list left-deep in list order with Join and orders the
/// last result's columns by name with LexRendez. A list of one relation
/// gives that relation with its columns ordered. Expects a non-empty list.
Tabla JoinPass(const std::vector<ExtTabla>& list);

/// What the run is doing, for messages about a failure part-way.
struct RunStage {
  std::string what = "starting";
};

/// Follows a join pass as it runs, for the reports around it. The pass
/// makes these calls on its own thread, in the order they are declared.
class JoinPassListener {
 public:
  virtual ~JoinPassListener() = default;
  /// Relation k of n (0 < k < n) is about to be indexed for join step k.
  virtual void Indexing(size_t /*k*/, size_t /*n*/) {}
  /// The chain is planned and every index built.
  virtual void Indexed(const JoinChain& /*chain*/) {}
  /// The echo is written; the single streaming pass of all joins starts.
  virtual void Streaming() {}
  /// Called every kRowsPerHook result rows; see RowsWrittenHook.
  virtual void RowsWritten(uint64_t /*written*/, uint32_t /*outer_row*/) {}
  /// Whether Finished needs the row counts after each step. Counting them
  /// turns off the shortcuts that skip tuples bound to come to nothing.
  virtual bool WantsStepCounts() const { return false; }
  /// Every row is written and flushed. `rows_after` holds the chain's row
  /// counts per level (see JoinChain::Run) when WantsStepCounts, or nothing
  /// when the counts were not wanted or the result has no columns and the
  /// chain was not run.
  virtual void Finished(const std::vector<uint64_t>& /*rows_after*/) {}
};

/// Writes the whole output for the relation file `file` read from `input`:
/// the echo (the input's bytes followed by one line break), then the result
/// block of all its relations joined left-deep in file order, columns
/// ordered by name. The result's rows are streamed, never held. Keeps
/// `stage` up to date and, when given, tells `listener` how the pass goes.
/// `form` may leave the echo out or ask for CSV (the result alone) or for a
/// SQL script that computes the result (see WriteSqlScript; the join is not
/// run, and the listener hears of no index and no counts).
/// Returns the number of result rows, 0 for a SQL script.
uint64_t WriteJoinOutput(std::string_view input, const RelationFile& file, OutputBuffer& out,
                         RunStage& stage, JoinPassListener* listener = nullptr,
                         const OutputForm& form = {});

/// Throws InputError naming `file_name` when `format` cannot carry a name
/// or value of `file`, read from `input`: to be called before any output.
void CheckFormatCarries(std::string_view input, const RelationFile& file,
                        const std::string& file_name, OutputFormat format);

#endif  // NATJOIN_RUN_JOIN_PASS_H_
