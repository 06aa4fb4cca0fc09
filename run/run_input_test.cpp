#include "run/run_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "run/join_pass.h"
#include "tests/binary_run.h"

namespace {

const std::string kText =
    "JOIN(R,S,T)\n\nR(A int, B int)\n1,2\n3,4\n\nS(B int, C int)\n2,5\n4,6\n\nT(C int)\n5\n6\n";

// Standard input reads `fd` until destroyed, when it is what it was.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int fd) : saved_(::dup(STDIN_FILENO)) {
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  }
  ~StandardInputFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

 private:
  int saved_;
};

// The command line `natjoin INPUT OUTPUT`.
CommandLine Line(const std::string& input, const std::string& output) {
  return ParseCommandLine({input, output});
}

// The plan of `natjoin INPUT OUTPUT` on a machine of `cpus` and 1 GiB.
RunPlan Plan(const std::string& input, const std::string& output, unsigned cpus = 1) {
  return PlanRun(Line(input, output), {cpus, uint64_t{1} << 30, ""});
}

// The input is what the command line names, standard input for "-"; one
// that cannot be mapped is copied to a temporary file, and mapped, past
// the plan's threshold, and held in memory below it.
TEST(ReadInput, ReadsWhatTheCommandLineNamesSpoolingStandardInputPastThePlansThreshold) {
  const ScratchDir dir;
  std::string bytes = kText;
  while (bytes.size() < 4000) bytes += "7\n";  // more rows of T, well within a pipe's buffer
  dir.Write("in.rel", bytes);
  enum class Source { kPath, kPipe, kFile };
  const struct {
    const char* what;
    const char* input;
    Source source;
    uint64_t spool_above;
    bool mapped;
  } cases[] = {
      {"a file by its path", "in.rel", Source::kPath, 100, true},
      {"a pipe past the threshold", "-", Source::kPipe, 100, true},
      {"a pipe just past it", "-", Source::kPipe, 3999, true},
      {"a pipe within it", "-", Source::kPipe, 4000, false},
      {"a pipe, no threshold", "-", Source::kPipe, UINT64_MAX, false},
      {"a file on standard input, mapped whatever the threshold", "-", Source::kFile, UINT64_MAX,
       true},
  };
  for (const auto& c : cases) {
    const std::string input = c.source == Source::kPath ? dir / c.input : std::string(c.input);
    RunPlan plan = Plan(input, dir / "out.rel");
    plan.spool_above = c.spool_above;
    std::optional<InputText> text;
    if (c.source == Source::kPath) {
      text.emplace(ReadInput(Line(input, dir / "out.rel"), plan));
    } else {
      int fds[2] = {-1, -1};
      if (c.source == Source::kPipe) {
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
      } else {
        fds[0] = ::open((dir / "in.rel").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fds[0], 0);
      }
      const StandardInputFrom from(fds[0]);
      ::close(fds[0]);
      text.emplace(ReadInput(Line(input, dir / "out.rel"), plan));
    }
    EXPECT_TRUE(text->view() == bytes) << c.what;
    EXPECT_EQ(text->mapped(), c.mapped) << c.what;
  }
}

// An output that is the input, by whatever name, is refused before it is
// opened, and the input is left as it is; the file standard input reads is
// the input as much as one named by its path.
TEST(ReadInput, RefusesAnOutputThatIsTheInputByAnyName) {
  const struct {
    const char* what;
    bool from_stdin;
    const char* output;
    const char* error;  // empty: no clash
  } cases[] = {
      {"the same path", false, "in.rel",
       "the output DIR/in.rel is the input file DIR/in.rel; writing it would destroy the input"},
      {"another path to it", false, "./in.rel", "is the input file"},
      {"a symbolic link to it", false, "link.rel", "is the input file"},
      {"a hard link to it", false, "hard.rel", "is the input file"},
      {"the file on standard input", true, "in.rel",
       "the output DIR/in.rel is the file on standard input; writing it would destroy the input"},
      {"a link to the file on standard input", true, "link.rel", "is the file on standard input"},
      {"another file", false, "other.rel", ""},
      {"another file, from standard input", true, "other.rel", ""},
      {"a file not there yet", true, "new.rel", ""},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", kText);
    dir.Write("other.rel", kText);
    ASSERT_EQ(::symlink("in.rel", (dir / "link.rel").c_str()), 0);
    ASSERT_EQ(::link((dir / "in.rel").c_str(), (dir / "hard.rel").c_str()), 0);
    const std::string input = c.from_stdin ? "-" : dir / "in.rel";
    const std::string output =
        std::string(c.output) == "./in.rel" ? dir.path() + "/./in.rel" : dir / c.output;
    const RunPlan plan = Plan(input, output);
    std::optional<StandardInputFrom> from;
    if (c.from_stdin) {
      const int fd = ::open((dir / "in.rel").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      from.emplace(fd);
      ::close(fd);
    }
    std::string error;
    try {
      const InputText text = ReadInput(Line(input, output), plan);
      EXPECT_TRUE(text.view() == kText) << c.what;
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    std::string want = c.error;
    for (size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, dir.path());
    if (want.empty()) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_NE(error.find(want), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_EQ(dir.Read("in.rel"), kText) << c.what;
  }
}

// The result of the relations read, joined as the plan says.
std::string Joined(const std::string& text, RunRelations& relations, const RunPlan& plan) {
  std::string output;
  OutputBuffer out(&output);
  WriteJoinOutput(text, relations.file(), plan.join, out, nullptr, relations.ahead());
  return output;
}

// Indexes are built ahead only where the plan says, and the join takes
// them for the bytes it would give without; a join by parts, for which
// every relation is streamed, is given none, and gives those bytes too.
TEST(RunRelations, IndexesAheadWhereThePlanSaysAndNoneOnceStreamed) {
  const RunPlan one = Plan("in.rel", "out.rel");
  RunRelations alone(kText, "in.rel", one);
  EXPECT_EQ(alone.ahead(), nullptr);
  EXPECT_EQ(alone.file().relations.size(), 3u);
  RunPlan plan = one;
  plan.join = PlanJoin(one, alone.file());
  const std::string want = Joined(kText, alone, plan);
  ASSERT_NE(want.find("result(A int, B int, C int)\n1,2,5\n3,4,6\n"), std::string::npos) << want;

  // Three CPUs: the echo's writer takes the second, the builder ahead the
  // third.
  const RunPlan two = Plan("in.rel", "out.rel", /*cpus=*/3);
  ASSERT_TRUE(two.indexes_ahead);
  {
    RunRelations ahead(kText, "in.rel", two);
    ASSERT_NE(ahead.ahead(), nullptr);
    EXPECT_EQ(Joined(kText, ahead, plan), want);
  }
  RunRelations streamed(kText, "in.rel", two);
  streamed.StreamAll();
  for (const PackedRelation& relation : streamed.file().relations) {
    EXPECT_NE(relation.streamed, nullptr) << relation.nev << " is still held";
  }
  ASSERT_NE(streamed.ahead(), nullptr);
  const std::vector<BuiltIndex> left = streamed.ahead()->Take(3);
  for (size_t k = 0; k < left.size(); ++k) {
    EXPECT_EQ(left[k].index, nullptr) << "relation " << k << " is still indexed";
  }
  const ScratchDir temp_dir;
  RunPlan by_parts = plan;
  by_parts.join = JoinSettings::ByParts({kMinSpillBudget, temp_dir.path()}, plan.join.form);
  EXPECT_EQ(Joined(kText, streamed, by_parts), want);
}

}  // namespace
