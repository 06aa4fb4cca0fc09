#include "run/output/echo_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(EchoWriter, WritesTheInputAndALineBreakOnItsThread) {
  // Empty, small, and past one piece of the writer's loop.
  for (const size_t size : {size_t{0}, size_t{5}, (size_t{8} << 20) + 3}) {
    std::string input(size, 'x');
    for (size_t i = 0; i < size; i += 4099) input[i] = static_cast<char>('a' + i % 26);
    std::string written;
    {
      OutputBuffer out(&written);
      EchoWriter echo(input, out);
      ASSERT_TRUE(echo.started());
      echo.Finish();
      out.Flush();
    }
    EXPECT_EQ(written, input + "\n") << size;
  }
}

TEST(EchoWriter, FinishRethrowsAFailedWrite) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  const std::string input(size_t{3} << 20, 'x');  // past what the buffer holds
  {
    OutputBuffer out(fd, "/dev/full");
    EchoWriter echo(input, out);
    try {
      echo.Finish();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
    }
  }
  ::close(fd);
}

// A run that fails while the echo is written does not wait for all of it:
// the writer stops at its next piece.
TEST(EchoWriter, DroppedUnfinishedItStopsAtItsNextPiece) {
  const std::string input(size_t{64} << 20, 'x');
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  std::atomic<size_t> taken{0};
  OutputBuffer out([&](std::string_view bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    taken += bytes.size();
  });
  std::optional<EchoWriter> echo(std::in_place, input, out);
  ASSERT_TRUE(echo->started());
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  // The sink holds the first piece until the writer is being dropped.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  });
  echo.reset();
  opener.join();
  EXPECT_GT(taken.load(), 0u);
  EXPECT_LE(taken.load(), size_t{16} << 20) << "of " << input.size();
}

}  // namespace
