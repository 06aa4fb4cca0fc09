/*
 * Turns the run's events into the phrase that ends a failure message. Each handler overwrites
 * what_, so the text names the latest event handled here. Joining has to come before Indexing or a
 * kJoining stage, because both look up a relation's name through file_.
 */
#include "run/run_stage.h"

#include "run/input/reader.h"

void RunStage::Reading(const std::string& name) { what_ = "reading " + name; }

void RunStage::Creating(const std::string& name) { what_ = "creating " + name; }

void RunStage::Joining(const RelationFile& file) {
  // Kept as a pointer, not a copy: the file must outlive the later calls that name its relations.
  file_ = &file;
  what_ = "planning the join";
}

void RunStage::Indexing(size_t k, size_t /*n*/) {
  what_ = "joining relation " + std::to_string(k + 1) + " (" + file_->relations[k].nev + ")";
}

void RunStage::JoiningByParts(uint64_t /*budget*/) {
  what_ = "joining by parts in temporary files";
}

void RunStage::StageBegins(const JoinStage& stage) {
  const std::string step = "join step " + std::to_string(stage.step);
  switch (stage.kind) {
    case JoinStage::Kind::kJoining:
      // A step's number is also the index of the relation it adds: step 2 joins relations[2],
      // shown counted from one as relation 3.
      what_ = "joining relation " + std::to_string(stage.step + 1) + " (" +
              file_->relations[stage.step].nev + ")";
      break;
    case JoinStage::Kind::kSplitting:
      what_ = "splitting " + step + " into parts";
      break;
    case JoinStage::Kind::kJoiningParts:
      what_ = "joining the parts of " + step;
      break;
    case JoinStage::Kind::kMerging:
      what_ = "merging the parts of " + step;
      break;
  }
}

void RunStage::Indexed(const JoinChain& /*chain*/) { what_ = "writing the output"; }

// A SQL script is written without indexing: the stage is set here too.
void RunStage::Streaming() { what_ = "writing the output"; }

void RunStage::Closing(const std::string& name) { what_ = "closing " + name; }
