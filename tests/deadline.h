#ifndef NATJOIN_TESTS_DEADLINE_H_
#define NATJOIN_TESTS_DEADLINE_H_

// A deadline for work a test runs in its own process, on threads that
// could wait on each other forever: a join whose threads hang must fail
// the test in its own time, saying what hung, instead of waiting until
// ctest ends the whole program.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

/// How long one join a test runs in its own process may take: far above
/// what any takes, under the sanitizers too.
inline constexpr std::chrono::seconds kJoinTimeout{60};

/// While it lives, watches the clock: when `what` is still under way after
/// `timeout`, prints that it hung, in which test, on standard error and
/// ends the test program with status 1, since threads that wait on each
/// other cannot be stopped from outside.
class Deadline {
 public:
  explicit Deadline(std::string what, std::chrono::seconds timeout = kJoinTimeout)
      : what_(InTest(std::move(what))), watcher_([this, timeout] { Watch(timeout); }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_or_late_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  // `what` after the name of the test under way, when there is one.
  static std::string InTest(std::string what) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return what;
    return std::string(test->test_suite_name()) + "." + test->name() + ": " + what;
  }

  void Watch(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_or_late_.wait_for(lock, timeout, [this] { return done_; })) return;
    std::fprintf(stderr, "\n%s had not ended after %lld s: its threads hang; ending the tests\n",
                 what_.c_str(), static_cast<long long>(timeout.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_or_late_;
  bool done_ = false;
  std::thread watcher_;  // last: it starts once the rest is ready
};

#endif  // NATJOIN_TESTS_DEADLINE_H_
