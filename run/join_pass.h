#ifndef NATJOIN_RUN_JOIN_PASS_H_
#define NATJOIN_RUN_JOIN_PASS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "engine/index_ahead.h"
#include "engine/join_chain.h"
#include "engine/morsel_join.h"
#include "engine/spill/spill_join.h"
#include "relation/ext_tabla.h"
#include "relation/tabla.h"
#include "run/input/reader.h"
#include "run/output/echo_writer.h"
#include "run/output/output_format.h"
#include "run/output/sql_dialect.h"
#include "run/run_listener.h"

/// Joins the relation list left-deep in list order with Join and orders the
/// last result's columns by name with LexRendez. A list of one relation
/// gives that relation with its columns ordered. Expects a non-empty list.
Tabla JoinPass(const std::vector<ExtTabla>& list);

/// How the relations of a file are joined, chosen once they are read.
enum class JoinMode {
  kSqlScript,  ///< a SQL script that computes the result; the join is not run
  kInMemory,   ///< the relations after the first held and indexed
  kByParts,    ///< every relation streamed, what does not fit spilled
};

/// How WriteJoinOutput joins and writes, as the run's plan says.
struct JoinSettings {
  /// kSqlScript exactly where form.format is OutputFormat::kSql.
  JoinMode mode = JoinMode::kInMemory;
  OutputForm form;
  /// The threads of a join in memory; a join by parts takes its threads
  /// from `spill`.
  JoinThreads threads;
  /// Whether the echo is written on a thread of its own while the indexes
  /// are built, when it is not under way already.
  bool echo_beside = false;
  /// The threads the indexes of a join in memory are built on; 0 for
  /// threads.threads.
  unsigned index_threads = 0;
  /// Bytes a join in memory may spend on indexes beyond one a relation,
  /// which a cycle may want (JoinChain's narrowing).
  uint64_t index_bytes = 0;
  /// The memory, the temporary files and the threads of a join by parts.
  SpillSettings spill;
  /// How a SQL script is written (kSqlScript).
  SqlSettings sql;

  /// A join in memory on `threads`, written as `form`.
  static JoinSettings InMemory(const JoinThreads& threads = {}, const OutputForm& form = {});
  /// A join by parts within `spill`, written as `form`.
  static JoinSettings ByParts(const SpillSettings& spill, const OutputForm& form = {});
};

/// Writes the whole output for the relation file `file` read from `input`:
/// the echo (the input's bytes followed by one line break), then the result
/// block of all its relations joined left-deep in file order, columns
/// ordered by name. The result's rows are streamed, never held. When given,
/// `listener` is told how the pass goes, from Joining to Finished.
/// how.form may leave the echo out or ask for CSV (the result alone); a
/// SQL script (kSqlScript, see WriteSqlScript) computes the result instead:
/// the join is not run, and the listener hears of no index and no counts.
/// A join in memory on how.threads above one joins on several (see
/// WriteMorsels), for the same bytes. A join by parts (of relations
/// all streamed, see StreamAll) finds their rows in `input` and spills what
/// does not fit how.spill's budget to temporary files (see RunSpillJoin),
/// on how.spill.threads, for the same bytes again. The indexes `ahead` built
/// while `file` was read, when given, are used rather than built again.
/// `echo_under_way`, when given (for the relation format with the echo
/// only), is writing the echo to `out` already: the pass waits for it where
/// it would write the echo. Returns the number of result rows, 0 for a SQL
/// script.
uint64_t WriteJoinOutput(std::string_view input, const RelationFile& file, const JoinSettings& how,
                         OutputBuffer& out, RunListener* listener = nullptr,
                         IndexesAhead* ahead = nullptr, EchoWriter* echo_under_way = nullptr);

/// Throws InputError naming `file_name` when `format` (written as `sql`
/// says, for the sql format) cannot carry a name or value of `file`, read
/// from `input`: to be called before any output.
void CheckFormatCarries(std::string_view input, const RelationFile& file,
                        const std::string& file_name, OutputFormat format,
                        const SqlSettings& sql = {});

#endif  // NATJOIN_RUN_JOIN_PASS_H_
