// The stage names the step a failure part-way happened in; its words end
// the message "out of memory while ...", so each text is pinned here.

#include "run/run_stage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/join_chain.h"
#include "run/input/reader.h"

namespace {

// Each case replays a sequence of events on a stage of its own and compares the text left at the
// end, so a case with several events also checks that the later one wins.
TEST(RunStage, NamesEachStepOfTheRun) {
  const std::string text = "JOIN(A,B,Orders)\n\nA(K int)\n1\n\nB(K int)\n1\n\nOrders(K int)\n1\n";
  // The relations' values lie in the text, so it is a named variable that lives as long as the
  // file.
  const RelationFile file = ReadRelationFile(text, "in.rel");
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  // Built only because Indexed takes a chain; the stage ignores it.
  const JoinChain chain(relations);
  const struct {
    const char* label;
    // The cases capture the file and the chain by reference, which holds because they run before
    // the test returns.
    std::function<void(RunStage&)> events;
    std::string what;
  } cases[] = {
      {"before anything", [](RunStage&) {}, "starting"},
      {"reading", [](RunStage& s) { s.Reading("in.rel"); }, "reading in.rel"},
      {"reading standard input", [](RunStage& s) { s.Reading("standard input"); },
       "reading standard input"},
      {"creating",
       [](RunStage& s) {
         s.Reading("in.rel");
         s.Creating("out.rel");
       },
       "creating out.rel"},
      {"planning", [&](RunStage& s) { s.Joining(file); }, "planning the join"},
      {"indexing the second relation",
       [&](RunStage& s) {
         s.Joining(file);
         // The index counts from zero and the text from one: 1 is relations[1], B, shown as
         // relation 2.
         s.Indexing(1, 3);
       },
       "joining relation 2 (B)"},
      {"indexing the last relation",
       [&](RunStage& s) {
         s.Joining(file);
         s.Indexing(1, 3);
         s.Indexing(2, 3);
       },
       "joining relation 3 (Orders)"},
      // The join's reports change nothing once the output is being written.
      {"writing",
       [&](RunStage& s) {
         s.Joining(file);
         s.Indexing(2, 3);
         s.Indexed(chain);
         s.Streaming();
         // RunStage overrides neither this call nor Finished, so the text set by Streaming stays.
         s.RowsWritten(65536, 7);
         s.Finished({});
       },
       "writing the output"},
      {"joining in memory, by parts",
       [&](RunStage& s) {
         s.Joining(file);
         s.JoiningByParts(65536);
         // The second field is the step: 2 picks relations[2], Orders, and replaces the text
         // JoiningByParts set.
         s.StageBegins({JoinStage::Kind::kJoining, 2, 2, 0, 10, true});
       },
       "joining relation 3 (Orders)"},
      {"splitting",
       [&](RunStage& s) {
         s.Joining(file);
         s.JoiningByParts(65536);
         s.StageBegins({JoinStage::Kind::kSplitting, 1, 2, 4, 10, false});
       },
       "splitting join step 1 into parts"},
      {"joining parts",
       [&](RunStage& s) {
         s.Joining(file);
         s.StageBegins({JoinStage::Kind::kJoiningParts, 2, 2, 4, 10, true});
         // Progress within a stage, here rows and then a part, leaves the stage's text as it was.
         s.RowsDone(5);
         s.PartDone();
       },
       "joining the parts of join step 2"},
      {"merging",
       [&](RunStage& s) {
         s.Joining(file);
         s.StageBegins({JoinStage::Kind::kMerging, 1, 2, 4, 10, false});
       },
       "merging the parts of join step 1"},
      {"closing",
       [&](RunStage& s) {
         s.Finished({});
         // Closing uses the name it is given, so no Joining is needed first.
         s.Closing("out.rel");
       },
       "closing out.rel"},
  };
  for (const auto& c : cases) {
    // A new stage for each case starts at "starting" with no file, so nothing carries over from
    // the case before.
    RunStage stage;
    c.events(stage);
    EXPECT_EQ(stage.what(), c.what) << c.label;
  }
}

}  // namespace
