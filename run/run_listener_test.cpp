// The fan-out hands every call to every listener, in the order they were
// added.

#include "run/run_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/join_chain.h"
#include "run/input/reader.h"

namespace {

// Notes each call it gets, with its listener's name, in one shared log.
class Recorder : public RunListener {
 public:
  // The log is borrowed, not owned: it must outlive the recorder.
  Recorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}

  void Reading(const std::string& name) override { Note("Reading " + name); }
  void ReadBytes(uint64_t bytes) override { Note("ReadBytes " + std::to_string(bytes)); }
  void Creating(const std::string& name) override { Note("Creating " + name); }
  // A relation file has no short text form, so its relation count stands for it: the two relations
  // of the test's input give "Joining 2".
  void Joining(const RelationFile& file) override {
    Note("Joining " + std::to_string(file.relations.size()));
  }
  void Indexing(size_t k, size_t n) override {
    Note("Indexing " + std::to_string(k) + "/" + std::to_string(n));
  }
  void Indexed(const JoinChain& chain) override {
    Note("Indexed " + std::to_string(chain.relation_count()));
  }
  void JoiningByParts(uint64_t budget) override {
    Note("JoiningByParts " + std::to_string(budget));
  }
  void Streaming() override { Note("Streaming"); }
  // Puts the numbers of the stage in one line, so that two swapped or lost on the way would show:
  // step 1 of 1 with 8 parts and 300 rows gives "StageBegins 1/1 8 parts, 300 rows into the
  // result". The ending depends on writes_result.
  void StageBegins(const JoinStage& stage) override {
    Note("StageBegins " + std::to_string(stage.step) + "/" + std::to_string(stage.steps) + " " +
         std::to_string(stage.parts) + " parts, " + std::to_string(stage.total) +
         (stage.writes_result ? " rows into the result" : " rows"));
  }
  void RowsDone(uint64_t rows) override { Note("RowsDone " + std::to_string(rows)); }
  void PartDone() override { Note("PartDone"); }
  void RowsWritten(uint64_t written, uint64_t outer_row) override {
    Note("RowsWritten " + std::to_string(written) + "@" + std::to_string(outer_row));
  }
  // Only the number of entries is noted, not the counts in them.
  void Finished(const StepCounts& counts) override {
    Note("Finished " + std::to_string(counts.size()));
  }
  void Closing(const std::string& name) override { Note("Closing " + name); }

 private:
  // Appends without a lock, which is enough here because the test makes its calls from one thread.
  void Note(const std::string& call) { log_->push_back(name_ + ": " + call); }
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(RunListeners, EveryCallReachesEveryListenerInOrder) {
  const RelationFile file = ReadRelationFile("JOIN(A,B)\n\nA(K int)\n1\n\nB(K int)\n1\n", "in.rel");
  // The chain is built from pointers into file.relations; file is const and declared first, so
  // they stay valid as long as the chain lives.
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  const JoinChain chain(relations);
  std::vector<std::string> log;
  // Both recorders write to one log, so it shows how their calls interleave; a log for each would
  // show only its own order.
  Recorder a("a", &log), b("b", &log);
  RunListeners all;
  all.Add(&a);
  // A null between two listeners must leave no entry behind: the loops call through each pointer
  // without a check.
  all.Add(nullptr);
  all.Add(&b);
  // Each call is made once, with arguments that tell it apart. This is no real run, which would
  // make either the Indexing and Indexed calls or JoiningByParts, not both.
  all.Reading("in.rel");
  all.ReadBytes(4096);
  all.Creating("out.rel");
  all.Joining(file);
  all.Indexing(1, 2);
  all.Indexed(chain);
  all.JoiningByParts(65536);
  all.Streaming();
  all.StageBegins({JoinStage::Kind::kJoiningParts, 1, 1, 8, 300, true});
  all.RowsDone(100);
  all.PartDone();
  all.RowsWritten(65536, 9);
  all.Finished({{4, 4, 0}, {4, 2, 0}});
  all.Closing("out.rel");
  const std::vector<std::string> calls = {"Reading in.rel",
                                          "ReadBytes 4096",
                                          "Creating out.rel",
                                          "Joining 2",
                                          "Indexing 1/2",
                                          "Indexed 2",
                                          "JoiningByParts 65536",
                                          "Streaming",
                                          "StageBegins 1/1 8 parts, 300 rows into the result",
                                          "RowsDone 100",
                                          "PartDone",
                                          "RowsWritten 65536@9",
                                          "Finished 2",
                                          "Closing out.rel"};
  // Each call is expected from a and then b before the next call starts: 14 calls give 28 lines,
  // beginning "a: Reading in.rel", "b: Reading in.rel".
  std::vector<std::string> expected;
  for (const std::string& call : calls) {
    expected.push_back("a: " + call);
    expected.push_back("b: " + call);
  }
  // Comparing the whole log catches a lost, repeated or reordered call alike. If RunListeners
  // lacked an override of Streaming, say, the empty default would run and both its lines would be
  // missing.
  EXPECT_EQ(log, expected);
}

}  // namespace
