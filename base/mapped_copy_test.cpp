// The head of a file copied through a mapping: the same bytes on any number
// of threads, whatever the size, and a fault under a store ends the run
// with a line naming the file, the input's guard kept beside it.

#include "base/mapped_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "base/parallel.h"
#include "base/signals.h"
#include "tests/binary_run.h"

namespace {

constexpr size_t kPiece = MappedCopy::kPieceBytes;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return bytes;
}

TEST(MappedCopy, CopiesTheSameBytesOnAnyNumberOfThreads) {
  // Pieces that fill the last one, miss it by a byte, or pass it by one.
  for (const size_t size : {size_t{1}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 4097}) {
    const std::string bytes = Pattern(size);
    for (const size_t threads : {1, 2, 3, 5}) {
      const std::string what = std::to_string(size) + " bytes, " + std::to_string(threads);
      const ScratchDir dir;
      const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      {
        const std::unique_ptr<MappedCopy> copy = MappedCopy::Start(fd, bytes, dir / "out");
        if (copy == nullptr) {
          ::close(fd);
          GTEST_SKIP() << "the file system here cannot allocate a file ahead and map it";
        }
        EXPECT_EQ(copy->size(), size);
        RunOnThreads(threads, [&](size_t) { copy->CopyPieces(); });
      }
      ::close(fd);
      EXPECT_TRUE(dir.Read("out") == bytes) << what;
    }
  }
}

TEST(MappedCopy, AStopRequestedEndsTheCopyBeforeItsNextPiece) {
  const std::string bytes = Pattern(2 * kPiece);
  const ScratchDir dir;
  const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::unique_ptr<MappedCopy> copy = MappedCopy::Start(fd, bytes, dir / "out");
  if (copy == nullptr) GTEST_SKIP() << "no file allocated ahead and mapped here";
  std::stop_source stop;
  stop.request_stop();
  copy->CopyPieces(stop.get_token());
  // What a later thread takes is left to it: nothing was taken.
  copy->CopyPieces();
  EXPECT_TRUE(dir.Read("out") == bytes);
  ::close(fd);
}

TEST(MappedCopy, NoRoomForTheBytesFailsAtTheStartNamingTheFile) {
  const ScratchDir dir;
  const std::string bytes = Pattern(kPiece);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past the limit, the blocks cannot be allocated: as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kPiece / 2, kPiece / 2};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
    const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    try {
      const std::unique_ptr<MappedCopy> copy = MappedCopy::Start(fd, bytes, dir / "out");
      std::_Exit(copy == nullptr ? 4 : 5);
    } catch (const std::runtime_error& e) {
      const std::string expected = "cannot write " + (dir / "out") + ": File too large";
      std::_Exit(e.what() == expected ? 0 : 6);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no file allocated ahead and mapped here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "5: no failure, 6: another message";
}

// Guards a mapped input, starts a copy of it to `out`, cuts the file
// short under the output or the input and copies: the store or the
// load faults.
[[noreturn]] void FaultUnderACopy(const ScratchDir& dir, bool cut_output) {
  const std::string bytes = Pattern(kPiece);
  WriteFile(dir / "in", bytes);
  const int in = ::open((dir / "in").c_str(), O_RDWR | O_CLOEXEC);
  void* mapping = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, in, 0);
  if (in < 0 || mapping == MAP_FAILED) std::_Exit(3);
  const std::string_view input(static_cast<const char*>(mapping), bytes.size());
  GuardMapping(input.data(), input.size(), "natjoin: the input was cut short\n");
  const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const std::unique_ptr<MappedCopy> copy = MappedCopy::Start(fd, input, dir / "out");
  if (copy == nullptr) std::_Exit(4);
  if (::ftruncate(cut_output ? fd : in, 0) != 0) std::_Exit(3);
  RunOnThreads(2, [&](size_t) { copy->CopyPieces(); });
  std::_Exit(0);  // no fault: the guard failed
}

TEST(MappedCopyDeathTest, AFaultUnderTheCopyEndsTheRunWithALineNamingTheFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const ScratchDir dir;
  EXPECT_EXIT(FaultUnderACopy(dir, /*cut_output=*/true), testing::ExitedWithCode(1),
              "^natjoin: cannot write " + dir.path() +
                  "/out: the disk failed under a write "
                  "to its mapped pages \\(bus error\\)\n$");
  // The input's own guard stays beside the output's.
  EXPECT_EXIT(FaultUnderACopy(dir, /*cut_output=*/false), testing::ExitedWithCode(1),
              "^natjoin: the input was cut short\n$");
}

}  // namespace
