#include "base/parallel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/start_thread.h"
#include "tests/deadline.h"

namespace {

// Lets every thread start again when a test ends, whatever it limited.
class ThreadStartLimit {
 public:
  explicit ThreadStartLimit(size_t starts) { LimitThreadStartsForTesting(starts); }
  ~ThreadStartLimit() { LimitThreadStartsForTesting(SIZE_MAX); }
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

// While it lives, the calling thread blocks no signal, as the main thread
// of a run takes the cleanup signals; then its mask is as it was.
class CallerTakesEverySignal {
 public:
  CallerTakesEverySignal() {
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, &saved_);
  }
  ~CallerTakesEverySignal() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  CallerTakesEverySignal(const CallerTakesEverySignal&) = delete;
  CallerTakesEverySignal& operator=(const CallerTakesEverySignal&) = delete;

 private:
  sigset_t saved_;
};

// Whether the calling thread blocks every cleanup signal.
bool BlocksCleanupSignals() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  const sigset_t cleanup = CleanupSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&cleanup, s) == 1 && sigismember(&mask, s) != 1) return false;
  }
  return true;
}

// Every index runs once, whether its thread starts or not; those whose
// thread does not start run on the caller, as index 0 does, and every
// other runs on a thread that blocks the cleanup signals while the caller
// takes them.
TEST(RunOnThreads, EveryIndexRunsOnceOnTheCallerOrOnAThreadThatBlocksTheCleanupSignals) {
  const struct {
    size_t threads;
    size_t starts;  // threads that may start
    size_t on_caller;
  } cases[] = {
      {0, SIZE_MAX, 1}, {1, SIZE_MAX, 1}, {2, SIZE_MAX, 1}, {7, SIZE_MAX, 1},
      {7, 0, 7},        {7, 1, 6},        {7, 3, 4},        {3, 2, 1},
  };
  const Deadline deadline("work on threads");
  const CallerTakesEverySignal unmasked;
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.threads) + " threads, " +
        (c.starts == SIZE_MAX ? std::string("all") : std::to_string(c.starts)) + " may start";
    const ThreadStartLimit limit(c.starts);
    const std::thread::id caller = std::this_thread::get_id();
    const size_t indexes = std::max<size_t>(c.threads, 1);
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[indexes]());
    std::atomic<size_t> on_caller{0};
    std::atomic<size_t> unmasked_helpers{0};
    RunOnThreads(c.threads, [&](size_t index) {
      ASSERT_LT(index, indexes) << name;
      runs[index].fetch_add(1);
      if (std::this_thread::get_id() == caller) {
        on_caller.fetch_add(1);
      } else if (!BlocksCleanupSignals()) {
        unmasked_helpers.fetch_add(1);
      }
      if (index == 0) {
        EXPECT_EQ(std::this_thread::get_id(), caller) << name;
      }
    });
    for (size_t i = 0; i < indexes; ++i) EXPECT_EQ(runs[i].load(), 1) << name << ", index " << i;
    EXPECT_EQ(on_caller.load(), c.on_caller) << name;
    EXPECT_EQ(unmasked_helpers.load(), 0u) << name;
    EXPECT_FALSE(BlocksCleanupSignals()) << name << ": the caller's mask changed";
  }
}

// The exception of a failing index comes back to the caller, and only once
// every index is done: a slow one still finishes first. With every index
// on the caller, in order, the first one thrown is the one that comes back.
TEST(RunOnThreads, TheFirstExceptionComesBackOnceEveryIndexIsDone) {
  const struct {
    const char* name;
    size_t starts;
    std::set<size_t> failing;
    std::set<std::string> expected;  // any of these
  } cases[] = {
      {"a helper fails", SIZE_MAX, {2}, {"2"}},
      {"the caller's own fails", SIZE_MAX, {0}, {"0"}},
      {"several fail at once", SIZE_MAX, {1, 2, 3}, {"1", "2", "3"}},
      {"all on the caller, two fail", 0, {1, 3}, {"1"}},
  };
  const Deadline deadline("failing work on threads");
  constexpr size_t kThreads = 4;
  for (const auto& c : cases) {
    const ThreadStartLimit limit(c.starts);
    std::atomic<bool> thrown{false};
    std::atomic<size_t> done{0};
    std::string caught;
    try {
      RunOnThreads(kThreads, [&](size_t index) {
        if (c.failing.count(index) != 0) {
          thrown = true;
          throw std::runtime_error(std::to_string(index));
        }
        // The helpers end a while after a failure, where they run beside it.
        if (c.starts == SIZE_MAX && index != 0) {
          while (!thrown) std::this_thread::yield();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done.fetch_add(1);
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
      EXPECT_EQ(done.load(), kThreads - c.failing.size()) << c.name << ": rethrown before the end";
    }
    EXPECT_EQ(c.expected.count(caught), 1u) << c.name << ": caught \"" << caught << "\"";
  }
}

// Calls in a row reuse the threads of the calls before: with only as many
// starts allowed as one call needs, every call keeps every share but 0 off
// the caller, each share runs once, and all are done when the call
// returns. Some calls come after a pause long enough for the parked
// threads to fall asleep, some have shares long enough for the caller to.
TEST(RunOnThreads, CallsInARowRunEachShareOnceOnTheThreadsOfTheFirst) {
  const struct {
    const char* name;
    size_t threads;
    std::chrono::microseconds pause;  // before each call
    std::chrono::microseconds work;   // of each share
    int calls;
  } cases[] = {
      {"back to back", 8, {}, {}, 2000},
      {"after the threads fell asleep", 4, std::chrono::milliseconds(2), {}, 40},
      {"the caller falls asleep", 4, {}, std::chrono::milliseconds(2), 40},
      {"more threads than CPUs", 48, {}, std::chrono::microseconds(200), 40},
  };
  const Deadline deadline("calls in a row");
  for (const auto& c : cases) {
    const ThreadStartLimit limit(c.threads - 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.threads]());
    std::atomic<size_t> on_caller{0};
    for (int call = 0; call < c.calls; ++call) {
      if (c.pause.count() != 0) std::this_thread::sleep_for(c.pause);
      RunOnThreads(c.threads, [&](size_t index) {
        if (c.work.count() != 0) std::this_thread::sleep_for(c.work);
        if (index != 0 && std::this_thread::get_id() == caller) on_caller.fetch_add(1);
        runs[index].fetch_add(1);
      });
      for (size_t i = 0; i < c.threads; ++i) {
        ASSERT_EQ(runs[i].exchange(0), 1) << c.name << ", call " << call << ", share " << i;
      }
      ASSERT_EQ(on_caller.load(), 0u) << c.name << ", call " << call << ": no thread was kept";
    }
  }
}

// Every share of a call runs at the same time as the others, on a thread of
// its own, however many there are: each waits until all have begun.
TEST(RunOnThreads, EverySharesThreadRunsAtOnceEvenPastTheCpus) {
  const Deadline deadline("shares that wait for each other");
  for (const size_t threads : {2, 15, 64}) {
    for (int call = 0; call < 3; ++call) {
      std::latch all_begun(static_cast<std::ptrdiff_t>(threads));
      std::atomic<size_t> done{0};
      RunOnThreads(threads, [&](size_t) {
        all_begun.arrive_and_wait();
        done.fetch_add(1);
      });
      EXPECT_EQ(done.load(), threads) << threads << " threads";
    }
  }
}

// A share may itself run shares, and several threads may call at once:
// each call gets threads of its own, and every share of every call runs
// once. A call that fails leaves the threads fit for the next.
TEST(RunOnThreads, NestedCallsAndCallsFromSeveralThreadsRunEveryShareOnce) {
  const Deadline deadline("nested and side-by-side calls");
  constexpr size_t kOuter = 6;
  constexpr size_t kInner = 5;
  constexpr int kRounds = 50;
  std::atomic<int> runs[kOuter][kInner] = {};
  std::atomic<int> failures{0};
  RunOnThreads(kOuter, [&](size_t outer) {
    for (int round = 0; round < kRounds; ++round) {
      try {
        RunOnThreads(kInner, [&](size_t inner) {
          runs[outer][inner].fetch_add(1);
          if (inner == (outer + static_cast<size_t>(round)) % kInner && round % 3 == 0) {
            throw std::runtime_error("share " + std::to_string(inner));
          }
        });
      } catch (const std::runtime_error&) {
        failures.fetch_add(1);
      }
    }
  });
  for (size_t outer = 0; outer < kOuter; ++outer) {
    for (size_t inner = 0; inner < kInner; ++inner) {
      EXPECT_EQ(runs[outer][inner].load(), kRounds) << "share " << inner << " of call " << outer;
    }
  }
  EXPECT_EQ(failures.load(), static_cast<int>(kOuter) * ((kRounds + 2) / 3));
}

// A child forked while the threads are kept has none of them, and still
// runs its shares on threads.
TEST(RunOnThreads, AForkedChildRunsItsSharesOnThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a process with threads";
#elif defined(__SANITIZE_ADDRESS__)
  // Its allocator keeps no lock across a fork: a child forked while another
  // thread allocates hangs in its own first allocation.
  GTEST_SKIP()
      << "AddressSanitizer's allocator is not safe across a fork of a process with threads";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' runtimes are not safe across a fork of a process with threads";
#endif
#endif
  const Deadline deadline("a forked child's shares");
  RunOnThreads(4, [](size_t) {});
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::alarm(20);
    std::atomic<int> ran{0};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> off_caller{0};
    RunOnThreads(4, [&](size_t) {
      ran.fetch_add(1);
      if (std::this_thread::get_id() != caller) off_caller.fetch_add(1);
    });
    ::_exit(ran.load() == 4 && off_caller.load() == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "the child hung" : "the child's shares went wrong");
}

// A background task's thread blocks the cleanup signals; Join rethrows the
// exception its work ended with, once, and Stop keeps it for Join.
TEST(BackgroundTask, RunsWithTheCleanupSignalsBlockedAndJoinRethrowsItsFailureOnce) {
  const Deadline deadline("a background task");
  const CallerTakesEverySignal unmasked;
  const struct {
    const char* name;
    bool fails;
    bool stop_first;
  } cases[] = {
      {"ends well", false, false},
      {"fails", true, false},
      {"fails, then is stopped", true, true},
  };
  for (const auto& c : cases) {
    BackgroundTask task;
    std::atomic<bool> masked{false};
    ASSERT_TRUE(task.Start([&](std::stop_token) {
      masked = BlocksCleanupSignals();
      if (c.fails) throw std::runtime_error("the task failed");
    })) << c.name;
    EXPECT_TRUE(task.started()) << c.name;
    if (c.stop_first) task.Stop();
    std::string caught;
    try {
      task.Join();
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, c.fails ? "the task failed" : "") << c.name;
    EXPECT_TRUE(masked) << c.name;
    EXPECT_FALSE(task.started()) << c.name;
    EXPECT_NO_THROW(task.Join()) << c.name << ": rethrown twice";
  }
}

// Stop, and the destructor, end work that waits for the stop token and
// wait for it; where no thread starts, Start says so and runs nothing.
TEST(BackgroundTask, StopEndsAWaitingTaskAndAFailedStartRunsNothing) {
  const Deadline deadline("a background task told to stop");
  for (const bool by_destructor : {false, true}) {
    std::atomic<bool> ended{false};
    {
      std::mutex mutex;
      std::condition_variable_any wake;
      BackgroundTask task;  // last: its destructor stops the work before they go
      ASSERT_TRUE(task.Start([&](std::stop_token stop) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, stop, [] { return false; });
        ended = stop.stop_requested();
      }));
      if (!by_destructor) {
        task.Stop();
        EXPECT_TRUE(ended) << "Stop returned before the work ended";
        EXPECT_FALSE(task.started());
      }
    }
    EXPECT_TRUE(ended) << (by_destructor ? "the destructor" : "Stop");
  }
  const ThreadStartLimit limit(0);
  BackgroundTask task;
  bool ran = false;
  EXPECT_FALSE(task.Start([&ran](std::stop_token) { ran = true; }));
  EXPECT_FALSE(task.started());
  EXPECT_NO_THROW(task.Join());
  EXPECT_FALSE(ran);
}

}  // namespace
