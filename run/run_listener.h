#ifndef NATJOIN_RUN_RUN_LISTENER_H_
#define NATJOIN_RUN_RUN_LISTENER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/join_listener.h"
#include "engine/step_counts.h"

class JoinChain;
struct RelationFile;

/// Follows a run as it goes, for whatever reports on it: what the run is
/// doing, and how its join pass goes. The calls come on the run's own
/// thread, in the order they are declared; a run without an output file
/// makes no Creating or Closing call. A join by parts tells its stages
/// between JoiningByParts and Finished, as a JoinListener: those counts
/// (RowsDone, PartDone) may come from any thread of the join.
class RunListener : public JoinListener {
 public:
  /// The input, called `name` in messages, is being read.
  virtual void Reading(const std::string& /*name*/) {}
  /// `bytes` of the input are read so far, told after each read where the
  /// input is read rather than mapped (a pipe, standard input). Cheap, as
  /// RowsDone is.
  virtual void ReadBytes(uint64_t /*bytes*/) {}
  /// The output file `name` is being created.
  virtual void Creating(const std::string& /*name*/) {}
  /// The join pass over the relations of `file` starts: the join is being
  /// planned. `file` outlives the pass.
  virtual void Joining(const RelationFile& /*file*/) {}
  /// Relation k of n (0 < k < n) is about to be indexed for join step k.
  virtual void Indexing(size_t /*k*/, size_t /*n*/) {}
  /// The chain is planned and every index built.
  virtual void Indexed(const JoinChain& /*chain*/) {}
  /// The relations do not fit `budget` bytes: instead of Indexing and
  /// Indexed, the join is done step by step, by parts in temporary files.
  virtual void JoiningByParts(uint64_t /*budget*/) {}
  /// The echo is written; the single streaming pass of all joins starts.
  virtual void Streaming() {}
  /// Called every kRowsPerHook result rows; see RowsWrittenHook.
  virtual void RowsWritten(uint64_t /*written*/, uint64_t /*outer_row*/) {}
  /// Every row is written and flushed. `counts` holds what each step of
  /// the join did (see JoinChain::Run), as every run counts it, or nothing
  /// when the join was not run (a SQL script, or a result without columns).
  virtual void Finished(const StepCounts& /*counts*/) {}
  /// The output is complete and is being put in place as `name`.
  virtual void Closing(const std::string& /*name*/) {}
};

/// Hands each call on to every listener added, in the order they were
/// added.
class RunListeners : public RunListener {
 public:
  /// Adds `listener`, which must outlive this object; null adds nothing.
  void Add(RunListener* listener) {
    if (listener != nullptr) all_.push_back(listener);
  }

  void Reading(const std::string& name) override;
  void ReadBytes(uint64_t bytes) override;
  void Creating(const std::string& name) override;
  void Joining(const RelationFile& file) override;
  void Indexing(size_t k, size_t n) override;
  void Indexed(const JoinChain& chain) override;
  void JoiningByParts(uint64_t budget) override;
  void Streaming() override;
  void StageBegins(const JoinStage& stage) override;
  void RowsDone(uint64_t rows) override;
  void PartDone() override;
  void RowsWritten(uint64_t written, uint64_t outer_row) override;
  void Finished(const StepCounts& counts) override;
  void Closing(const std::string& name) override;

 private:
  std::vector<RunListener*> all_;
};

#endif  // NATJOIN_RUN_RUN_LISTENER_H_
