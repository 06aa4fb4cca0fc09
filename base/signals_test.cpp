// The handlers a signal meets: a bus error in the guarded mapping ends the
// run with one line, however many threads fault together.

#include "base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/binary_run.h"

namespace {

// Maps `path`, `pages` pages of it, guards the mapping with `message`, cuts
// the file to nothing and has `pages` threads, this one among them, read a
// page each at the same moment. Each of them faults.
[[noreturn]] void FaultOnThreads(const std::string& path, size_t pages,
                                 const std::string& message) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  WriteFile(path, std::string(pages * page, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  void* mapping = ::mmap(nullptr, pages * page, PROT_READ, MAP_PRIVATE, fd, 0);
  if (fd < 0 || mapping == MAP_FAILED) std::_Exit(3);
  const char* bytes = static_cast<const char*>(mapping);
  GuardMapping(bytes, pages * page, message);
  if (::truncate(path.c_str(), 0) != 0) std::_Exit(3);
  std::atomic<size_t> waiting{pages};
  const auto read_page = [&](size_t k) {
    waiting.fetch_sub(1);
    while (waiting.load() != 0) {
    }
    volatile char sink = bytes[k * page];
    (void)sink;
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < pages; ++k) threads.emplace_back(read_page, k);
  read_page(0);
  for (std::thread& thread : threads) thread.join();
  std::_Exit(0);  // no fault: the guard failed
}

// Every thread that reads the input meets the cut at about the same time;
// the message must still come once, and its name's control bytes as text.
TEST(SignalsDeathTest, AMappingCutShortUnderManyThreadsSaysSoOnce) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const ScratchDir dir;
  for (int run = 0; run < 5; ++run) {
    EXPECT_EXIT(FaultOnThreads(dir / "in.rel", 8,
                               "natjoin: cannot read in\x1b[2J.rel: the file was cut short while "
                               "it was being read\n"),
                testing::ExitedWithCode(1),
                "^natjoin: cannot read in\\\\033\\[2J\\.rel: the file was cut short while it was "
                "being read\n$")
        << "run " << run;
  }
}

// A line drawn on standard error, then a signal that ends the process, or
// a bus error in a guarded mapping: the line is erased first, once.
[[noreturn]] void DrawThenEnd(bool erase_first, bool draw, int signal_number,
                              const std::string& path) {
  InstallCleanupHandlers();
  if (draw && !DrawErasableLine(STDERR_FILENO, "\rnatjoin: drawn")) std::_Exit(3);
  if (erase_first) EraseLine();
  if (signal_number == SIGBUS) FaultOnThreads(path, 1, "natjoin: cannot read in.rel\n");
  ::raise(signal_number);
  std::_Exit(0);  // not ended by the signal
}

TEST(SignalsDeathTest, ASignalErasesTheLineDrawnBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const ScratchDir dir;
  const std::string erased = "\rnatjoin: drawn\r\x1b\\[K";
  const struct {
    const char* label;
    bool draw;
    bool erase_first;
    int signal_number;
    std::string err;  // a pattern
  } cases[] = {
      {"Ctrl-C", true, false, SIGINT, "^" + erased + "$"},
      {"hang-up", true, false, SIGHUP, "^" + erased + "$"},
      {"kill", true, false, SIGTERM, "^" + erased + "$"},
      {"closed pipe", true, false, SIGPIPE, "^" + erased + "$"},
      {"erased already", true, true, SIGTERM, "^" + erased + "$"},
      {"nothing drawn", false, false, SIGTERM, "^$"},
      {"bus error", true, false, SIGBUS, "^" + erased + "natjoin: cannot read in\\.rel\n$"},
  };
  for (const auto& c : cases) {
    if (c.signal_number == SIGBUS) {
      EXPECT_EXIT(DrawThenEnd(c.erase_first, c.draw, c.signal_number, dir / "in.rel"),
                  testing::ExitedWithCode(1), c.err)
          << c.label;
    } else {
      EXPECT_EXIT(DrawThenEnd(c.erase_first, c.draw, c.signal_number, dir / "in.rel"),
                  testing::KilledBySignal(c.signal_number), c.err)
          << c.label;
    }
  }
}

}  // namespace
