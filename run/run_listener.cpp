/*
 * Each method loops over all_ in the order of Add and makes the same call with the same arguments
 * on each listener, on the calling thread. Nothing is queued, so a slow listener holds up the
 * caller, and an exception from one keeps the call from those after it. With no listener added, a
 * call does nothing.
 */
#include "run/run_listener.h"

void RunListeners::Reading(const std::string& name) {
  for (RunListener* l : all_) l->Reading(name);
}

void RunListeners::ReadBytes(uint64_t bytes) {
  for (RunListener* l : all_) l->ReadBytes(bytes);
}

void RunListeners::Creating(const std::string& name) {
  for (RunListener* l : all_) l->Creating(name);
}

void RunListeners::Joining(const RelationFile& file) {
  for (RunListener* l : all_) l->Joining(file);
}

void RunListeners::Indexing(size_t k, size_t n) {
  for (RunListener* l : all_) l->Indexing(k, n);
}

void RunListeners::JoiningByParts(uint64_t budget) {
  for (RunListener* l : all_) l->JoiningByParts(budget);
}

void RunListeners::Indexed(const JoinChain& chain) {
  for (RunListener* l : all_) l->Indexed(chain);
}

void RunListeners::Streaming() {
  for (RunListener* l : all_) l->Streaming();
}

void RunListeners::StageBegins(const JoinStage& stage) {
  for (RunListener* l : all_) l->StageBegins(stage);
}

// May run on several join threads at once. The loop only reads all_, so every Add has to come
// before the join starts, and each listener guards its own counts.
void RunListeners::RowsDone(uint64_t rows) {
  for (RunListener* l : all_) l->RowsDone(rows);
}

void RunListeners::PartDone() {
  for (RunListener* l : all_) l->PartDone();
}

void RunListeners::RowsWritten(uint64_t written, uint64_t outer_row) {
  for (RunListener* l : all_) l->RowsWritten(written, outer_row);
}

void RunListeners::Finished(const StepCounts& counts) {
  for (RunListener* l : all_) l->Finished(counts);
}

void RunListeners::Closing(const std::string& name) {
  for (RunListener* l : all_) l->Closing(name);
}
