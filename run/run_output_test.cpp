#include "run/run_output.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/binary_run.h"

namespace {

// A plan that writes the output `name` calls `output_name`, with the echo
// early or not and flushing behind or not.
RunPlan Plan(bool early_echo, bool flush_behind, const std::string& output_name = "out.rel") {
  RunPlan plan;
  plan.output_name = output_name;
  plan.early_echo = early_echo;
  plan.flush_behind = flush_behind;
  return plan;
}

// The input's bytes, more than the echo writes between two looks at
// whether to stop.
std::string LargeInput() {
  std::string text = "JOIN(R)\n\nR(A int)\n";
  while (text.size() < (size_t{24} << 20)) text += "1234567\n";
  return text;
}

// The output as a run writes it: opened, the echo (under way or written
// now), the result, then committed. Whether the echo was early or not, and
// whether the file is flushed behind, the bytes are the same.
TEST(RunOutput, TheEchoIsWrittenOnceBeforeTheResultEarlyOrNot) {
  const std::string input = "JOIN(R)\n\nR(A int)\n1\n";
  for (const bool early : {true, false}) {
    for (const bool behind : {true, false}) {
      const std::string what = std::string(early ? "early echo" : "echo in its turn") +
                               (behind ? ", flushed behind" : "");
      const ScratchDir dir;
      dir.Write("out.rel", "old\n");
      const RunPlan plan = Plan(early, behind);
      RunOutput output(dir / "out.rel", plan, input);
      EXPECT_EQ(output.echo_under_way() != nullptr, early) << what;
      // As the run does: opened before the echo is waited for.
      OutputBuffer& out = output.Open();
      if (EchoWriter* echo = output.echo_under_way()) {
        echo->Finish();
      } else {
        WriteEcho(input, out);
      }
      EXPECT_EQ(&output.Open(), &out) << what << ": opened twice";
      out.Append("result(A int)\n1\n");
      out.Flush();
      EXPECT_EQ(dir.Read("out.rel"), "old\n") << what << ": replaced before the commit";
      output.Commit();
      EXPECT_EQ(dir.Read("out.rel"), input + "\nresult(A int)\n1\n") << what;
      EXPECT_EQ(dir.Snapshot().size(), 1u) << what << ": more than the output is left";
    }
  }
}

// A large echo's head goes through a mapping of the file, copied by the
// plan's threads, and the rest through the buffer after it: the bytes are
// the same for any number of threads, with a tail past the last whole
// chunk of the head or none.
TEST(RunOutput, AnEchoCopiedInPiecesOnManyThreadsKeepsItsBytes) {
  std::string ragged = "JOIN(R)\n\nR(A int)\n";
  while (ragged.size() < (size_t{65} << 20)) ragged += "1234567\n";
  std::string whole = ragged.substr(0, size_t{64} << 20);
  whole.back() = '\n';
  for (const std::string* input : {&ragged, &whole}) {
    for (const unsigned threads : {1u, 3u, 7u}) {
      const std::string what =
          std::to_string(input->size()) + " bytes, " + std::to_string(threads) + " threads";
      const ScratchDir dir;
      dir.Write("out.rel", "old\n");
      RunPlan plan = Plan(/*early_echo=*/true, /*flush_behind=*/true);
      plan.threads = threads;
      RunOutput output(dir / "out.rel", plan, *input);
      ASSERT_NE(output.echo_under_way(), nullptr) << what;
      OutputBuffer& out = output.Open();
      output.echo_under_way()->Finish();
      out.Append("result(A int)\n1\n");
      out.Flush();
      output.Commit();
      EXPECT_TRUE(dir.Read("out.rel") == *input + "\nresult(A int)\n1\n") << what;
      EXPECT_EQ(dir.Snapshot().size(), 1u) << what << ": more than the output is left";
    }
  }
}

// A run that fails before the commit leaves the old output as it was and
// nothing beside it: wherever it stopped, with the echo early and still
// under way too.
TEST(RunOutput, AnOutputNotCommittedLeavesTheOldOneAndNothingElse) {
  const std::string input = LargeInput();
  const struct {
    const char* what;
    bool early;
    bool open;
    bool finish_echo;
    bool write;
  } cases[] = {
      {"early echo under way", true, false, false, false},
      {"early echo under way, opened", true, true, false, false},
      {"early echo done, result written", true, true, true, true},
      {"not opened", false, false, false, false},
      {"opened, echo and result written", false, true, false, true},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("out.rel", "old\n");
    const std::map<std::string, std::string> before = dir.Snapshot();
    const RunPlan plan = Plan(c.early, /*flush_behind=*/true);
    {
      RunOutput output(dir / "out.rel", plan, input);
      ASSERT_EQ(output.echo_under_way() != nullptr, c.early) << c.what;
      if (c.open) {
        OutputBuffer& out = output.Open();
        if (c.finish_echo) output.echo_under_way()->Finish();
        if (c.write) {
          if (!c.early) WriteEcho(input, out);
          out.Append("result(A int)\n");
          out.Flush();
        }
      }
    }
    EXPECT_EQ(dir.Snapshot(), before) << c.what;
  }
}

// An output that cannot be made while the input is read is not an error
// then: the run reads its input, and the output fails in its turn, with
// the message of any run that cannot make it.
TEST(RunOutput, AnOutputThatCannotBeMadeEarlyFailsInItsTurn) {
  const ScratchDir dir;
  const std::string path = dir / "missing/out.rel";
  const RunPlan plan = Plan(/*early_echo=*/true, /*flush_behind=*/true);
  std::optional<RunOutput> output;
  ASSERT_NO_THROW(output.emplace(path, plan, "JOIN(R)\n\nR(A int)\n"));
  EXPECT_EQ(output->echo_under_way(), nullptr);
  std::string error;
  try {
    output->Open();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  std::string want;
  try {
    OpenOutput(path);
  } catch (const std::runtime_error& e) {
    want = e.what();
  }
  ASSERT_NE(want, "");
  EXPECT_EQ(error, want);
}

// Where the output is not replaced whole (a device, here), nothing is
// opened early and the echo waits for its turn: a failed run would leave
// part of it there.
TEST(RunOutput, NoEarlyEchoWhereTheOutputIsNotReplacedWhole) {
  const RunPlan plan = Plan(/*early_echo=*/true, /*flush_behind=*/true);
  RunOutput output("/dev/null", plan, "JOIN(R)\n\nR(A int)\n");
  EXPECT_EQ(output.echo_under_way(), nullptr);
  OutputBuffer& out = output.Open();
  out.Append("result(A int)\n");
  out.Flush();
  EXPECT_NO_THROW(output.Commit());
}

// A write that fails names the output as the plan names it ("standard
// output" for "-"), not by the path given.
TEST(RunOutput, AFailedWriteNamesTheOutputAsThePlanDoes) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  for (const bool early : {true, false}) {
    const RunPlan plan = Plan(early, /*flush_behind=*/false, "the output");
    RunOutput output("/dev/full", plan, "JOIN(R)\n\nR(A int)\n");
    OutputBuffer& out = output.Open();
    out.Append("result(A int)\n");
    std::string error;
    try {
      out.Flush();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "cannot write the output: No space left on device");
  }
}

}  // namespace
