#include "base/direct_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/parallel.h"
#include "tests/binary_run.h"

namespace {

constexpr size_t kChunk = DirectOutput::kChunk;

// A byte pattern that shows misplaced or repeated pieces: no two chunks
// hold the same bytes at the same places.
char PatternByte(uint64_t at) { return static_cast<char>('a' + (at * 7 + at / kChunk) % 26); }

std::string Pattern(uint64_t from, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = PatternByte(from + i);
  return bytes;
}

class DirectOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string path() const { return dir_ / "out"; }
  // Fills the current buffer with the pattern's bytes from `at`.
  static void Fill(DirectOutput& direct, uint64_t at, size_t size) {
    const std::string bytes = Pattern(at, size);
    bytes.copy(direct.buffer(), size);
  }
  uint64_t FileSize() const {
    struct stat info;
    EXPECT_EQ(::fstat(fd_, &info), 0);
    return static_cast<uint64_t>(info.st_size);
  }

  ScratchDir dir_;
  int fd_ = -1;
};

// Writes whole chunks and a tail, finishing in between; the file must hold
// exactly the bytes written so far after every Finish.
TEST_F(DirectOutputTest, ChunksAndTailsLandInOrderAndTheFileEndsAfterThem) {
  std::unique_ptr<DirectOutput> direct = DirectOutput::Start(fd_, 0, path());
  if (direct == nullptr) GTEST_SKIP() << "this file system takes no direct writes";
  const struct {
    size_t chunks;  // written before the Finish
    size_t tail;    // bytes finished after them
  } cases[] = {
      {0, 0},
      {0, 1},
      {1, 4095},
      {3, 4096},
      {0, 4097},
      {1, kChunk - 1},
      // Round the ring of buffers many times, and past the file's first
      // step of growth.
      {70, 5},
  };
  uint64_t written = 0;
  for (const auto& c : cases) {
    for (size_t k = 0; k < c.chunks; ++k) {
      Fill(*direct, written, kChunk);
      direct->WriteChunk();
      written += kChunk;
    }
    Fill(*direct, written, c.tail);
    direct->Finish(c.tail);
    ASSERT_EQ(FileSize(), written + c.tail) << c.chunks << " chunks, tail " << c.tail;
    // The tail is written again as the start of the next chunk.
    Fill(*direct, written, kChunk);
    direct->WriteChunk();
    written += kChunk;
  }
  direct->Finish(0);
  ASSERT_EQ(FileSize(), written);
  const std::string content = dir_.Read("out");
  ASSERT_EQ(content.size(), written);
  EXPECT_TRUE(content == Pattern(0, written)) << "the file's bytes differ from those written";
}

TEST_F(DirectOutputTest, AFailedWriteNamesTheFile) {
  // Read-only: every write fails, whether it is direct or not.
  const int read_only = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  std::unique_ptr<DirectOutput> direct = DirectOutput::Start(read_only, 0, "some.out");
  if (direct == nullptr) {
    ::close(read_only);
    GTEST_SKIP() << "this file system takes no direct writes";
  }
  try {
    Fill(*direct, 0, kChunk);
    direct->WriteChunk();
    direct->Finish(0);
    ADD_FAILURE() << "a write to a read-only descriptor succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot write some.out: ", 0), 0u) << error.what();
  }
  direct.reset();
  ::close(read_only);
}

// Where no thread starts for the writes, the file is left to the page
// cache, as it was.
TEST_F(DirectOutputTest, NoThreadLeavesTheFileAsItWas) {
  LimitThreadStartsForTesting(0);
  std::unique_ptr<DirectOutput> direct = DirectOutput::Start(fd_, 0, path());
  LimitThreadStartsForTesting(SIZE_MAX);
  EXPECT_EQ(direct, nullptr);
  const int flags = ::fcntl(fd_, F_GETFL);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(flags & O_DIRECT, 0) << "the descriptor was left bypassing the page cache";
}

// Restores the file size limit and SIGXFSZ's handling when it ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_;
  sighandler_t saved_signal_;
};

// The chunks are written behind the caller: a write that fails (here past
// a limit on file sizes, in room the file already has) shows at a later
// call, and the chunks handed on after it are let go, so that neither the
// caller nor the end of the output waits for them.
TEST_F(DirectOutputTest, AWriteFailedBehindTheCallerShowsAtALaterCall) {
  const size_t cases[] = {1, 3, 12};  // chunks handed on past the limit
  for (const size_t chunks : cases) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks");
    std::unique_ptr<DirectOutput> direct = DirectOutput::Start(fd_, 0, path());
    if (direct == nullptr) GTEST_SKIP() << "this file system takes no direct writes";
    Fill(*direct, 0, kChunk);
    direct->WriteChunk();
    direct->Finish(0);
    ASSERT_EQ(FileSize(), kChunk);
    // The next chunk makes room for many: no write after it moves the end.
    Fill(*direct, kChunk, kChunk);
    direct->WriteChunk();
    const FileSizeLimit limit(kChunk);
    try {
      for (size_t k = 0; k < chunks; ++k) {
        Fill(*direct, (k + 2) * kChunk, kChunk);
        direct->WriteChunk();
      }
      direct->Finish(0);
      ADD_FAILURE() << "a write past the limit succeeded";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("cannot write " + path() + ": ", 0), 0u)
          << error.what();
      EXPECT_NE(std::string(error.what()).find(std::strerror(EFBIG)), std::string::npos)
          << error.what();
    }
  }
}

// The file grows ahead of the writes; under a limit on file sizes that
// room must not fail an output that fits, nor hide one that does not.
TEST_F(DirectOutputTest, AFileSizeLimitFailsOnlyWhatExceedsIt) {
  std::unique_ptr<DirectOutput> direct = DirectOutput::Start(fd_, 0, path());
  if (direct == nullptr) GTEST_SKIP() << "this file system takes no direct writes";
  const FileSizeLimit limit(3 * kChunk + 100);
  for (uint64_t at = 0; at < 3 * kChunk; at += kChunk) {
    Fill(*direct, at, kChunk);
    direct->WriteChunk();
  }
  Fill(*direct, 3 * kChunk, 100);
  direct->Finish(100);
  EXPECT_EQ(FileSize(), 3 * kChunk + 100);
  EXPECT_TRUE(dir_.Read("out") == Pattern(0, 3 * kChunk + 100));

  Fill(*direct, 3 * kChunk, kChunk);
  try {
    direct->WriteChunk();
    direct->Finish(0);
    ADD_FAILURE() << "a write past the limit succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(std::strerror(EFBIG)), std::string::npos)
        << error.what();
  }
}

// A write cut short without an error number (here by a file size limit
// lowered after the file grew ahead of the writes, as a disk that fills
// mid-chunk would) must fail the output, not leave a hole in it.
TEST_F(DirectOutputTest, AWriteCutShortFailsTheOutput) {
  std::unique_ptr<DirectOutput> direct = DirectOutput::Start(fd_, 0, path());
  if (direct == nullptr) GTEST_SKIP() << "this file system takes no direct writes";
  Fill(*direct, 0, kChunk);
  direct->WriteChunk();
  ASSERT_GT(FileSize(), 2 * kChunk) << "the file did not grow ahead of the writes";
  const struct {
    const char* label;
    rlim_t limit;  // bytes of the file that may be written
  } cases[] = {
      {"half of the next chunk", kChunk + kChunk / 2},
      {"one block of the next chunk", kChunk + 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FileSizeLimit limit(c.limit);
    Fill(*direct, kChunk, kChunk);
    try {
      // The failure may show when the write ends or when the output does.
      direct->WriteChunk();
      direct->Finish(0);
      ADD_FAILURE() << "a write cut short went unnoticed";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot write " + path() + ": the disk took only part of a write");
    }
    direct.reset();
    direct = DirectOutput::Start(fd_, kChunk, path());
    ASSERT_NE(direct, nullptr);
  }
}

TEST_F(DirectOutputTest, StartsOnlyOnAChunkBoundary) {
  EXPECT_EQ(DirectOutput::Start(fd_, kChunk / 2, path()), nullptr);
}

}  // namespace
