// The progress line as a user sees it: natjoin runs with standard error on
// a pseudo-terminal, and the test reads what it draws there. A join by
// parts of a small file is slowed down (each read and write of a temporary
// file waits a moment, see failing_fsync.cpp) so that every stage lasts
// long enough to be watched.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/binary_run.h"
#include "tests/terminal.h"

namespace {

// A chain R0(A,B), R1(B,C), R2(C,D) of `rows`, `rows` and 3 * `rows` rows:
// a row of R0 meets one row of R1, and that one three rows of R2, so that
// the last step, the one watched, has the most to merge.
std::string Chain(int rows) {
  std::string text = "JOIN(R0,R1,R2)\n\nR0(A int, B int)\n";
  for (int r = 0; r < rows; ++r) text += std::to_string(r) + "," + std::to_string(rows - r) + "\n";
  text += "\nR1(B int, C int)\n";
  for (int r = 0; r < rows; ++r) text += std::to_string(r) + "," + std::to_string(r * 7) + "\n";
  text += "\nR2(C int, D int)\n";
  for (int r = 0; r < 3 * rows; ++r) {
    text += std::to_string(r % rows * 7) + "," + std::to_string(r) + "\n";
  }
  return text;
}

// The run of a join by parts of Chain(kRows), on the least budget, slowed
// down: a few seconds in all.
constexpr int kRows = 10000;
const std::vector<std::string> kByParts = {"--memory-limit=64K", "in.rel", "out.rel"};
RunOptions SlowTempFiles(const ScratchDir& dir) {
  RunOptions options;
  options.environment = {std::string("LD_PRELOAD=") + NATJOIN_FAILING_FSYNC,
                         "NATJOIN_TEST_SLOW_TEMP_IO=750", "ASAN_OPTIONS=verify_asan_link_order=0",
                         "TMPDIR=" + dir.path()};
  return options;
}

// The lines drawn, in order: what each carriage return starts, without
// the sequence that erases the rest of the line.
std::vector<std::string> Lines(const std::string& drawn) {
  std::vector<std::string> lines;
  size_t start = drawn.find('\r');
  while (start != std::string::npos) {
    const size_t end = drawn.find('\r', start + 1);
    std::string line = drawn.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    const std::string erase = "\x1b[K";
    if (line.size() >= erase.size() && line.substr(line.size() - erase.size()) == erase) {
      line.resize(line.size() - erase.size());
    }
    lines.push_back(line);
    start = end;
  }
  return lines;
}

// All drawn, for a failure message, one line a line.
std::string Shown(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// Everything but the temporary output's name, which a signal must not
// leave behind either.
std::vector<std::string> Entries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgressLine, AJoinByPartsShowsEachStageMovingWithItsRateAndTimeLeft) {
  Terminal terminal(200);
  if (terminal.path().empty()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  const ScratchDir dir;
  dir.Write("in.rel", Chain(kRows));
  RunOptions options = SlowTempFiles(dir);
  options.stderr_file = terminal.path();
  std::string drawn;
  options.while_running = [&](pid_t pid) { drawn = terminal.DrawnUntilExit(pid, [](auto&) {}); };
  const RunResult run = RunNatjoin(dir.path(), kByParts, options);
  ASSERT_EQ(run.status, 0) << run.err;

  // Drawn or not, the output is the same.
  const ScratchDir plain;
  plain.Write("in.rel", Chain(kRows));
  ASSERT_EQ(RunNatjoin(plain.path(), {"in.rel", "out.rel"}).status, 0);
  EXPECT_EQ(dir.Read("out.rel"), plain.Read("out.rel"));

  const std::vector<std::string> lines = Lines(drawn);
  ASSERT_FALSE(lines.empty()) << "nothing drawn";
  // The line is erased at the end.
  EXPECT_EQ(lines.back(), "") << Shown(lines);
  // Every count has its digits grouped.
  EXPECT_FALSE(std::regex_search(drawn, std::regex("[0-9]{4}"))) << Shown(lines);

  // Each stage of a step by parts shows its share done moving, a rate and
  // the time it has left, in one step or another: at least two shares
  // (none yet counts as 0%), one of them part of the way.
  const struct {
    const char* stage;  // what its lines say after "step K of 2: "
  } stages[] = {{"splitting into [0-9]+ parts"},
                {"joining part [0-9]+ of [0-9]+"},
                {"merging [0-9]+ parts(?: into the result)?"}};
  for (const auto& s : stages) {
    const std::regex line("natjoin: step ([12]) of 2: " + std::string(s.stage) +
                          "(?:: ([0-9]+)%)?(, [0-9]+ s left)?(, [0-9,]+ rows/s)?(?:, [0-9]+ s)?");
    std::set<int> shares[3];  // by step
    bool rate = false;
    bool left = false;
    for (const std::string& text : lines) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) continue;
      shares[std::stoi(m[1])].insert(m[2].matched ? std::stoi(m[2]) : 0);
      left = left || m[3].matched;
      rate = rate || m[4].matched;
    }
    const auto moves = [](const std::set<int>& seen) {
      return seen.size() >= 2 && std::any_of(seen.begin(), seen.end(),
                                             [](int share) { return share > 0 && share < 100; });
    };
    EXPECT_TRUE(moves(shares[1]) || moves(shares[2])) << s.stage << " does not move:\n"
                                                      << Shown(lines);
    EXPECT_TRUE(rate) << s.stage << " shows no rate:\n" << Shown(lines);
    EXPECT_TRUE(left) << s.stage << " shows no time left:\n" << Shown(lines);
  }
}

// Ctrl-C, or a hang-up, or a kill: the line goes with the run, and so does
// every temporary file.
TEST(ProgressLine, ASignalThatEndsTheRunErasesTheLine) {
  for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) {
    Terminal terminal(200);
    if (terminal.path().empty()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    const ScratchDir dir;
    dir.Write("in.rel", Chain(kRows));
    RunOptions options = SlowTempFiles(dir);
    options.stderr_file = terminal.path();
    std::string drawn;
    options.while_running = [&](pid_t pid) {
      bool sent = false;
      drawn = terminal.DrawnUntilExit(pid, [&](const std::string& so_far) {
        if (!sent && so_far.find("natjoin: step") != std::string::npos) {
          ::kill(pid, signal_number);
          sent = true;
        }
      });
    };
    const RunResult run = RunNatjoin(dir.path(), kByParts, options);
    const std::string name = strsignal(signal_number);
    EXPECT_EQ(run.signal, signal_number) << name << ", status " << run.status;
    const std::vector<std::string> lines = Lines(drawn);
    ASSERT_GE(lines.size(), 2u) << name << ": " << Shown(lines);
    EXPECT_EQ(lines.back(), "") << name << ": the line stays:\n" << Shown(lines);
    EXPECT_EQ(drawn.substr(drawn.rfind('\r')), "\r\x1b[K") << name;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"in.rel"}) << name;
  }
}

// Off a terminal, nothing is drawn, and nothing erased, however the run ends.
TEST(ProgressLine, OffATerminalNothingIsDrawn) {
  const ScratchDir dir;
  dir.Write("in.rel", Chain(kRows));
  RunOptions options = SlowTempFiles(dir);
  options.while_running = [](pid_t pid) {
    // Long past the moment the line would be drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGINT);
  };
  const RunResult run = RunNatjoin(dir.path(), kByParts, options);
  EXPECT_EQ(run.signal, SIGINT) << "status " << run.status;
  EXPECT_EQ(run.err, "");
}

// Standard input from a pipe that fills slowly: the bytes read so far, and
// how fast they come.
TEST(ProgressLine, ReadingStandardInputShowsTheBytesRead) {
  Terminal terminal(200);
  if (terminal.path().empty()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  const ScratchDir dir;
  const std::string input = Chain(4000);
  ASSERT_EQ(::mkfifo((dir / "in").c_str(), 0600), 0) << std::strerror(errno);
  RunOptions options;
  options.stdin_file = "in";
  options.stderr_file = terminal.path();
  std::string drawn;
  options.while_running = [&](pid_t pid) {
    // Opened once natjoin opens it as its standard input.
    const int fifo = ::open((dir / "in").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0) << std::strerror(errno);
    constexpr size_t kPieces = 40;  // one every 40 ms
    const size_t piece = input.size() / kPieces + 1;
    for (size_t done = 0; done < input.size(); done += piece) {
      const std::string bytes = input.substr(done, piece);
      ASSERT_EQ(::write(fifo, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      terminal.Read(drawn, 40);
    }
    ::close(fifo);
    drawn += terminal.DrawnUntilExit(pid, [](auto&) {});
  };
  const RunResult run = RunNatjoin(dir.path(), {"-", "out.rel"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(dir.Read("out.rel").substr(0, input.size()), input);

  const std::vector<std::string> lines = Lines(drawn);
  const std::regex line(
      "natjoin: reading standard input: ([0-9,]+) bytes(, [0-9.]+ MB/s)?(, [0-9]+ s)?");
  std::set<std::string> counts;
  bool rate = false;
  for (const std::string& text : lines) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    counts.insert(m[1]);
    rate = rate || m[2].matched;
  }
  EXPECT_GE(counts.size(), 2u) << Shown(lines);
  EXPECT_TRUE(rate) << Shown(lines);
  EXPECT_FALSE(std::regex_search(drawn, std::regex("[0-9]{4}"))) << Shown(lines);
}

}  // namespace
