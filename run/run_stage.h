#ifndef NATJOIN_RUN_RUN_STAGE_H_
#define NATJOIN_RUN_RUN_STAGE_H_

#include <string>

#include "run/run_listener.h"

/// What the run is doing, in words that finish "out of memory while ...",
/// for messages about a failure part-way. Follows the run as a listener.
class RunStage : public RunListener {
 public:
  /// For example "reading in.rel", "joining relation 3 (Orders)" or
  /// "splitting join step 2 into parts"; "starting" before the first call.
  const std::string& what() const { return what_; }

  void Reading(const std::string& name) override;
  void Creating(const std::string& name) override;
  void Joining(const RelationFile& file) override;
  void Indexing(size_t k, size_t n) override;
  void Indexed(const JoinChain& chain) override;
  void JoiningByParts(uint64_t budget) override;
  void Streaming() override;
  void StageBegins(const JoinStage& stage) override;
  void Closing(const std::string& name) override;

 private:
  std::string what_ = "starting";
  const RelationFile* file_ = nullptr;  // the relations being joined
};

#endif  // NATJOIN_RUN_RUN_STAGE_H_
