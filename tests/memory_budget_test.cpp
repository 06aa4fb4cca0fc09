// The binary under a memory budget: standard input spooled to a temporary
// file, relations joined by parts, a budget too small to join in at all,
// and a temporary directory that fills up. Whatever happens, the output is
// whole or the old one stays, and no temporary file is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/spill/spill_join.h"
#include "run/command_line.h"
#include "run/input/reader.h"
#include "run/run_plan.h"
#include "tests/binary_run.h"
#include "tests/output_difference.h"
#include "tests/xorshift.h"

namespace {

namespace fs = std::filesystem;

// Three relations of `rows` rows each, joined in a chain on B and C, with
// some keys matching several rows and some none: about 16 bytes a row.
std::string Chain(size_t rows) {
  Xorshift random(rows);
  std::string text = "JOIN(R,S,T)\n\nR(A int, B int)\n";
  for (size_t r = 0; r < rows; ++r) {
    text += std::to_string(r) + "," + std::to_string(random.Below(rows)) + "\n";
  }
  text += "\nS(B int, C char(8))\n";
  for (size_t r = 0; r < rows; ++r) {
    text += std::to_string(random.Below(rows)) + ",'c" + std::to_string(random.Below(rows)) + "'\n";
  }
  text += "\nT(C char(8), D int)\n";
  for (size_t r = 0; r < rows; ++r) {
    text += "'c" + std::to_string(random.Below(rows)) + "'," + std::to_string(r) + "\n";
  }
  return text;
}

class MemoryBudgetTest : public BinaryTest {
 protected:
  void SetUp() override {
    BinaryTest::SetUp();
    Write("in.rel", Chain(40000));
    const RunResult free_run = Natjoin({"in.rel", "free.out"});
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    expected_ = Read("free.out");
    fs::remove(dir_ / "free.out");
    fs::create_directory(dir_ / "tmp");
  }

  // Options for a run whose temporary files go to the directory tmp.
  RunOptions InTmp() const {
    RunOptions options;
    options.environment = {"TMPDIR=" + (dir_ / "tmp")};
    return options;
  }

  std::string expected_;
};

TEST_F(MemoryBudgetTest, SmallBudgetsGiveTheBytesOfARunWithoutOne) {
  // Held whole, the relations need megabytes: each of these joins by parts.
  // An input that cannot be mapped is copied to a temporary file past half
  // the budget, however it is named: held in memory, it would leave the
  // relations nothing of the budget.
  enum class Source { kFile, kStandardInput, kNamedPipe };
  // S fits, S and T together do not: S is held until T is read, then
  // handed back before the join by parts.
  const std::string s_fits = std::to_string(HeldBytes(40000, 2) * 3 / 2);
  const struct {
    const char* label;
    std::vector<std::string> args;
    Source source;
  } kCases[] = {
      {"file, 64K", {"--memory-limit=64K", "in.rel", "out"}, Source::kFile},
      {"file, 1 MiB", {"--memory-limit", "1MiB", "in.rel", "out"}, Source::kFile},
      {"pipe, 64K", {"--memory-limit=64K", "-", "out"}, Source::kStandardInput},
      {"pipe, 600K", {"--memory-limit=600K", "-", "out"}, Source::kStandardInput},
      {"pipe as /dev/stdin", {"--memory-limit=64K", "/dev/stdin", "out"}, Source::kStandardInput},
      {"pipe as /dev/fd/0", {"--memory-limit=600K", "/dev/fd/0", "out"}, Source::kStandardInput},
      {"named pipe, 64K", {"--memory-limit=64K", "fifo", "out"}, Source::kNamedPipe},
      {"file, S held until T", {"--memory-limit=" + s_fits, "in.rel", "out"}, Source::kFile},
      {"file, S held until T, 2 threads",
       {"--threads=2", "--memory-limit=" + s_fits, "in.rel", "out"},
       Source::kFile},
  };
  for (const auto& c : kCases) {
    RunOptions options = InTmp();
    if (c.source == Source::kStandardInput) options.stdin_bytes = Read("in.rel");
    std::optional<NamedPipeFeeder> feeder;
    if (c.source == Source::kNamedPipe) feeder.emplace(dir_ / "fifo", Read("in.rel"));
    const RunResult run = RunNatjoin(dir_.path(), c.args, options);
    ASSERT_EQ(run.status, 0) << c.label << ": " << run.err;
    EXPECT_EQ(DescribeDifference(Read("out"), expected_), "") << c.label;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.label << ": a temporary file was left behind";
    fs::remove(dir_ / "out");
    fs::remove(dir_ / "fifo");
  }
}

TEST_F(MemoryBudgetTest, ABudgetTooSmallToJoinByPartsFailsAndKeepsTheOldOutput) {
  Write("out", "old");
  const RunResult run = RunNatjoin(dir_.path(), {"--memory-limit=16K", "in.rel", "out"}, InTmp());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "natjoin: a memory limit of 16384 bytes is too small for in.rel: its relations do not "
            "fit, and joining them by parts needs at least 65536 bytes\n");
  EXPECT_EQ(Read("out"), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel", "out", "tmp"}));

  // A file whose relations fit the same budget joins in memory.
  Write("small.rel", "JOIN(A,B)\n\nA(X int)\n1\n2\n\nB(X int)\n2\n");
  const RunResult small = RunNatjoin(dir_.path(), {"--memory-limit=16K", "small.rel", "-"});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, "JOIN(A,B)\n\nA(X int)\n1\n2\n\nB(X int)\n2\n\nresult(X int)\n2\n");
}

TEST_F(MemoryBudgetTest, AFullTemporaryDirectoryFailsTheRunAndKeepsTheOldOutput) {
  Write("out", "old");
  RunOptions options = InTmp();
  // Room for the first chunks of the parts, not for all of them.
  options.tmpfs_dir = (dir_ / "tmp");
  options.tmpfs_bytes = 64 * 1024;
  const RunResult run = RunNatjoin(dir_.path(), {"--memory-limit=64K", "in.rel", "out"}, options);
  if (run.status == kNoTmpfs) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "natjoin: cannot write a temporary file in " + (dir_ / "tmp") +
                         ": No space left on device\n");
  EXPECT_EQ(Read("out"), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel", "out", "tmp"}));
}

// The most anonymous memory (RssAnon) the natjoin binary run as process
// `pid` held, sampled every millisecond until it ends, from when it starts
// the binary (before, it is a copy of this process): a peak that lasts a
// few milliseconds may slip by, but never one that is not there.
uint64_t PeakAnonymousBytes(pid_t pid) {
  uint64_t peak = 0;
  const std::string proc = "/proc/" + std::to_string(pid);
  const fs::path binary = fs::canonical(NATJOIN_BINARY);
  for (;;) {
    // An ended process, waited for or not, has no binary.
    std::error_code error;
    const fs::path exe = fs::read_symlink(proc + "/exe", error);
    if (error) return 0;
    if (exe == binary) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  for (;;) {
    std::ifstream in(proc + "/status");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      if (line.rfind("RssAnon:", 0) != 0) continue;
      peak = std::max<uint64_t>(peak, std::stoull(line.substr(8)) * 1024);
      found = true;
    }
    // Nor any memory left to show.
    if (!found) return peak;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Two relations of `rows` rows joined on B: with every other key matching
// nothing, the second is joined by parts a block of rows at a time.
std::string Pair(size_t rows) {
  Xorshift random(rows);
  std::string text = "JOIN(R,S)\n\nR(A int, B int)\n";
  for (size_t r = 0; r < rows; ++r) {
    text += std::to_string(r) + "," + std::to_string(random.Below(rows)) + "\n";
  }
  text += "\nS(B int, C int)\n";
  for (size_t r = 0; r < rows; ++r) {
    text += std::to_string(random.Below(2 * rows)) + "," + std::to_string(r) + "\n";
  }
  return text;
}

class MemoryPeakTest : public BinaryTest {};

TEST_F(MemoryPeakTest, AJoinByPartsOnSeveralThreadsStaysWithinItsBudget) {
  if (const char* sanitizer = MemoryHungrySanitizer()) {
    GTEST_SKIP() << sanitizer << " counts memory of its own";
  }
  // Blocks of parts indexed on eight threads at once, each index let go
  // while the others are still being built: the memory of every one must
  // be given back as it goes. The input is mapped, not anonymous memory.
  Write("in.rel", Pair(2000000));
  constexpr uint64_t kBudget = uint64_t{32} << 20;
  constexpr uint64_t kSlack = uint64_t{16} << 20;
  uint64_t peak = 0;
  const RunResult run =
      RunNatjoin(dir_.path(), {"--threads=8", "--memory-limit=32M", "in.rel", "out"},
                 WhileRunning([&](pid_t pid) { peak = PeakAnonymousBytes(pid); }));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, kBudget + kSlack) << "peak anonymous memory, in bytes";
}

// The least budget in which `text` is joined in memory on `threads` threads,
// as the run plans it, found by halving the range it lies in.
uint64_t LeastBudgetInMemory(const std::string& text, unsigned threads) {
  const auto in_memory = [&](uint64_t budget) {
    CommandLine line;
    line.input = "in.rel";
    line.output = "out";
    line.threads = threads;
    line.memory_limit = budget;
    RunPlan plan = PlanRun(line, Machine{threads, uint64_t{1} << 34, "/tmp"});
    plan.reading = PlanReading(plan, 0);
    const RelationFile file = ReadRelationFile(text, "in.rel", plan.reading);
    return PlanJoin(plan, file).mode == JoinMode::kInMemory;
  };
  uint64_t low = kMinSpillBudget;  // by parts
  uint64_t high = uint64_t{1} << 32;
  EXPECT_FALSE(in_memory(low));
  EXPECT_TRUE(in_memory(high));
  while (high - low > 1) {
    const uint64_t mid = low + (high - low) / 2;
    (in_memory(mid) ? high : low) = mid;
  }
  return high;
}

TEST_F(MemoryPeakTest, ARunAtTheEdgeOfWhatItsRelationsTakeStaysWithinItsBudget) {
  if (const char* sanitizer = MemoryHungrySanitizer()) {
    GTEST_SKIP() << sanitizer << " counts memory of its own";
  }
  // The second relation held takes some 100 MiB with its index, far more
  // than the slack: a budget that holds it joins in memory, and the run
  // must then stay within it as it does by parts a byte below, on one
  // thread and on several.
  const std::string text = Pair(4000000);
  Write("in.rel", text);
  constexpr uint64_t kSlack = uint64_t{16} << 20;
  ASSERT_EQ(Natjoin({"in.rel", "free.out"}).status, 0);
  const std::string expected = Read("free.out");
  for (const unsigned threads : {1u, 4u}) {
    const uint64_t edge = LeastBudgetInMemory(text, threads);
    for (const uint64_t budget : {edge, edge - 1}) {
      const std::string label =
          std::to_string(threads) + " threads, a budget of " + std::to_string(budget);
      uint64_t peak = 0;
      const RunResult run =
          RunNatjoin(dir_.path(),
                     {"--explain", "--threads=" + std::to_string(threads),
                      "--memory-limit=" + std::to_string(budget), "in.rel", "out"},
                     WhileRunning([&](pid_t pid) { peak = PeakAnonymousBytes(pid); }));
      ASSERT_EQ(run.status, 0) << label << ": " << run.err;
      EXPECT_EQ(run.err.find("do not fit") == std::string::npos, budget == edge) << label;
      EXPECT_EQ(DescribeDifference(Read("out"), expected), "") << label;
      EXPECT_GT(peak, 0u) << label;
      EXPECT_LE(peak, budget + kSlack) << label << ": peak anonymous memory, in bytes";
    }
  }
}

}  // namespace
