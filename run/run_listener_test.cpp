// The fan-out hands every call to every listener, in the order they were
// added, and asks for step counts when any one of them wants them.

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
  Recorder(std::string name, bool wants_counts, std::vector<std::string>* log)
      : name_(std::move(name)), wants_counts_(wants_counts), log_(log) {}

  void Reading(const std::string& name) override { Note("Reading " + name); }
  void Creating(const std::string& name) override { Note("Creating " + name); }
  void Joining(const RelationFile& file) override {
    Note("Joining " + std::to_string(file.relations.size()));
  }
  void Indexing(size_t k, size_t n) override {
    Note("Indexing " + std::to_string(k) + "/" + std::to_string(n));
  }
  void Indexed(const JoinChain& chain) override {
    Note("Indexed " + std::to_string(chain.relation_count()));
  }
  void Streaming() override { Note("Streaming"); }
  void RowsWritten(uint64_t written, uint64_t outer_row) override {
    Note("RowsWritten " + std::to_string(written) + "@" + std::to_string(outer_row));
  }
  bool WantsStepCounts() const override { return wants_counts_; }
  void Finished(const std::vector<uint64_t>& rows_after) override {
    Note("Finished " + std::to_string(rows_after.size()));
  }
  void Closing(const std::string& name) override { Note("Closing " + name); }

 private:
  void Note(const std::string& call) { log_->push_back(name_ + ": " + call); }
  std::string name_;
  bool wants_counts_;
  std::vector<std::string>* log_;
};

TEST(RunListeners, EveryCallReachesEveryListenerInOrder) {
  const RelationFile file = ReadRelationFile("JOIN(A,B)\n\nA(K int)\n1\n\nB(K int)\n1\n", "in.rel");
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  const JoinChain chain(relations);
  std::vector<std::string> log;
  Recorder a("a", false, &log), b("b", false, &log);
  RunListeners all;
  all.Add(&a);
  all.Add(nullptr);
  all.Add(&b);
  all.Reading("in.rel");
  all.Creating("out.rel");
  all.Joining(file);
  all.Indexing(1, 2);
  all.Indexed(chain);
  all.Streaming();
  all.RowsWritten(65536, 9);
  all.Finished({4, 2});
  all.Closing("out.rel");
  const std::vector<std::string> calls = {
      "Reading in.rel", "Creating out.rel",    "Joining 2",  "Indexing 1/2",   "Indexed 2",
      "Streaming",      "RowsWritten 65536@9", "Finished 2", "Closing out.rel"};
  std::vector<std::string> expected;
  for (const std::string& call : calls) {
    expected.push_back("a: " + call);
    expected.push_back("b: " + call);
  }
  EXPECT_EQ(log, expected);
}

TEST(RunListeners, WantStepCountsWhenAnyListenerDoes) {
  const struct {
    std::vector<bool> wants;
    bool any;
  } cases[] = {
      {{}, false},           {{false}, false},      {{true}, true}, {{false, false}, false},
      {{false, true}, true}, {{true, false}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    std::vector<Recorder> recorders;
    recorders.reserve(c.wants.size());
    for (bool wants : c.wants) recorders.emplace_back("r", wants, &log);
    RunListeners all;
    for (Recorder& r : recorders) all.Add(&r);
    EXPECT_EQ(all.WantsStepCounts(), c.any) << ::testing::PrintToString(c.wants);
  }
}

}  // namespace
