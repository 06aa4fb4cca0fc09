#include "base/start_thread.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The signals the calling thread blocks.
sigset_t ThisThreadsMask() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

std::string Blocked(const sigset_t& mask) {
  std::string names;
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1}) {
    if (sigismember(&mask, s) == 1)
      names += std::string(names.empty() ? "" : " ") + sigabbrev_np(s);
  }
  return names;
}

// A thread started while the caller takes every signal must still leave
// the cleanup signals to the main thread; what the caller blocks besides
// stays blocked in it, and the caller's own mask is as it was.
TEST(StartThread, TheThreadBlocksTheCleanupSignalsAndTheCallerKeepsItsMask) {
  const sigset_t saved = ThisThreadsMask();
  const struct {
    const char* name;
    std::vector<int> caller_blocks;
    std::string thread_blocks;
  } cases[] = {
      {"caller blocks nothing", {}, "HUP INT QUIT TERM PIPE"},
      {"caller blocks another signal", {SIGUSR1}, "HUP INT QUIT TERM PIPE USR1"},
      {"caller blocks one of them", {SIGTERM}, "HUP INT QUIT TERM PIPE"},
  };
  for (const auto& c : cases) {
    sigset_t caller;
    sigemptyset(&caller);
    for (int s : c.caller_blocks) sigaddset(&caller, s);
    ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    sigset_t seen;
    sigemptyset(&seen);
    StartThread([&seen] { seen = ThisThreadsMask(); }).join();
    EXPECT_EQ(Blocked(seen), c.thread_blocks) << c.name;
    EXPECT_EQ(Blocked(ThisThreadsMask()), Blocked(caller)) << c.name;
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace
