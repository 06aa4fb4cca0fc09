// The handlers a signal meets: a bus error in the guarded mapping ends the
// run with one line, however many threads fault together.

#include "base/signals.h"

#include <fcntl.h>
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

}  // namespace
