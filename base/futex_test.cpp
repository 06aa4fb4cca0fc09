#include "base/futex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "tests/deadline.h"

namespace {

struct WaitCase {
  const char* name;
  size_t waiters;
  // How long the waiters have before the flag is set: none, or long
  // enough that they are all asleep on it.
  std::chrono::milliseconds before_set;
};

TEST(OnceFlag, EveryWaiterReturnsOnceItIsSetWhetherItSleptOrNot) {
  const WaitCase cases[] = {
      {"one waiter, set at once", 1, std::chrono::milliseconds(0)},
      {"many waiters, set at once", 16, std::chrono::milliseconds(0)},
      {"one waiter asleep", 1, std::chrono::milliseconds(50)},
      {"many waiters asleep", 16, std::chrono::milliseconds(50)},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Deadline deadline(c.name);
    OnceFlag flag;
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < c.waiters; ++i) waiters.emplace_back([&flag] { flag.Await(); });
    std::this_thread::sleep_for(c.before_set);
    EXPECT_FALSE(flag.IsSet());
    flag.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_TRUE(flag.IsSet());
  }
}

TEST(OnceFlag, AWaiterAfterTheSetReturnsAtOnce) {
  const Deadline deadline("a wait for a flag set before");
  OnceFlag flag;
  flag.Set();
  flag.Await();
  EXPECT_TRUE(flag.IsSet());
}

// A relay: thread t waits for flag i and sets flag i + 1 for every i with
// i % threads == t, so that every flag is set by one thread while another
// may be going to sleep on it. A wake-up lost anywhere stops the relay.
TEST(OnceFlag, ARelayAcrossThreadsLosesNoWakeUp) {
  const Deadline deadline("a relay of flags");
  constexpr size_t kThreads = 8;
  constexpr size_t kFlags = 20000;
  std::vector<OnceFlag> flags(kFlags + 1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&flags, t] {
      for (size_t i = t; i < kFlags; i += kThreads) {
        flags[i].Await();
        flags[i + 1].Set();
      }
    });
  }
  flags[0].Set();
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(flags[kFlags].IsSet());
}

}  // namespace
