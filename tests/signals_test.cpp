// End-to-end runs of natjoin that a signal, a closed pipe or a file size
// limit meets: whatever thread is running then, the run ends as it would on
// one thread, and leaves no temporary file behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/binary_run.h"
#include "tests/terminal.h"

namespace {

namespace fs = std::filesystem;

// The names in `dir` that begin as a temporary output's.
std::vector<std::string> NamedTemps(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".natjoin-", 0) == 0) names.push_back(name);
  }
  return names;
}

// A signal sent while the output has its temporary name, between the link
// that names it and the rename onto the old output, must wait for the
// rename: no thread may take it meanwhile, not even the one that draws the
// progress line, which lives as long as the run.
TEST(Signals, ASignalWhileTheOutputIsNamedWaitsForTheRename) {
  const Terminal terminal;
  if (terminal.path().empty()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  const struct {
    const char* label;
    const char* threads;
    bool terminal;
  } cases[] = {
      {"one thread", "--threads=1", false},
      {"one thread and the progress line", "--threads=1", true},
      {"two threads and the progress line", "--threads=2", true},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", kItems);
    dir.Write("out", "the previous output\n");
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + NATJOIN_FAILING_FSYNC,
                           "NATJOIN_TEST_SIGNAL_AFTER_LINK=" + std::to_string(SIGTERM),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (c.terminal) options.stderr_file = terminal.path();
    const RunResult run = RunNatjoin(dir.path(), {c.threads, "in.rel", "out"}, options);
    // The signal ends the run once the new output is in place.
    EXPECT_EQ(run.signal, SIGTERM) << c.label << " (status " << run.status << ") " << run.err;
    EXPECT_EQ(NamedTemps(dir), std::vector<std::string>()) << c.label;
    EXPECT_EQ(dir.Read("out"), kItemsOutput) << c.label;
  }
}

// Output that a reader stops reading: on one thread or on several, the run
// ends by SIGPIPE, without a word, as `yes | head` does.
TEST(Signals, AClosedPipeEndsTheRunAsOnOneThread) {
  const ScratchDir dir;
  // A product of 9 million rows, written long after the reader is gone.
  std::string input = "JOIN(A,B)\n\nA(K int)\n";
  for (int i = 0; i < 3000; ++i) input += std::to_string(i) + "\n";
  input += "\nB(L int)\n";
  for (int i = 0; i < 3000; ++i) input += std::to_string(i) + "\n";
  dir.Write("in.rel", input);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  for (const char* threads : {"--threads=1", "--threads=4"}) {
    const int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    RunOptions options;
    options.stdout_file = "pipe";
    bool read_some = false;
    options.while_running = [&](pid_t) {
      // Some output first, then the reader goes away.
      pollfd ready = {reader, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) == 1) {
        char buffer[4096];
        read_some = ::read(reader, buffer, sizeof buffer) > 0;
      }
      ::close(reader);
    };
    const RunResult run = RunNatjoin(dir.path(), {threads, "--no-echo", "in.rel", "-"}, options);
    EXPECT_TRUE(read_some) << threads;
    EXPECT_EQ(run.signal, SIGPIPE) << threads << " (status " << run.status << ")";
    EXPECT_EQ(run.err, "") << threads;
  }
}

// A file size limit that a write passes, a temporary file's or the output's,
// and whatever the output is: one line that names the file, status 1, and
// the previous output kept.
TEST(Signals, AFileSizeLimitFailsWithAMessageWhateverTheOutput) {
  const ScratchDir dir;
  std::string input = "JOIN(A,B)\n\nA(K int, X char(20))\n";
  for (int i = 0; i < 20000; ++i)
    input += std::to_string(i % 500) + ",'x" + std::to_string(i) + "'\n";
  input += "\nB(K int, Y char(20))\n";
  for (int i = 0; i < 20000; ++i)
    input += std::to_string(i % 500) + ",'y" + std::to_string(i) + "'\n";
  dir.Write("in.rel", input);
  const std::string spill_failure =
      "natjoin: cannot write a temporary file in " + dir.path() + ": File too large\n";
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* stdout_file;
    std::string err;
  } cases[] = {
      // The budget is too small for the relations: they spill to TMPDIR.
      {"joined by parts, standard output",
       {"--memory-limit=64K", "in.rel", "-"},
       "/dev/null",
       spill_failure},
      {"joined by parts, output file", {"--memory-limit=64K", "in.rel", "out"}, "", spill_failure},
      {"standard output",
       {"in.rel", "-"},
       "stdout",
       "natjoin: cannot write standard output: File too large\n"},
      {"standard output, four threads",
       {"--threads=4", "in.rel", "-"},
       "stdout",
       "natjoin: cannot write standard output: File too large\n"},
      {"output file", {"in.rel", "out"}, "", "natjoin: cannot write out: File too large\n"},
  };
  for (const auto& c : cases) {
    dir.Write("out", "the previous output\n");
    RunOptions options = FileSizeLimit(64 << 10);
    options.stdout_file = c.stdout_file;
    options.environment = {"TMPDIR=" + dir.path()};
    const RunResult run = RunNatjoin(dir.path(), c.args, options);
    EXPECT_EQ(run.status, 1) << c.label << " (signal " << run.signal << ")";
    EXPECT_EQ(run.err, c.err) << c.label;
    EXPECT_EQ(dir.Read("out"), "the previous output\n") << c.label;
    EXPECT_EQ(NamedTemps(dir), std::vector<std::string>()) << c.label;
  }
}

}  // namespace
