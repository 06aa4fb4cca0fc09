#include "base/parallel.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/start_thread.h"

namespace {

std::atomic<size_t> starts_left{SIZE_MAX};

// Whether one more thread may be started; counts it against the limit a
// test set.
bool MayStart() {
  size_t left = starts_left.load(std::memory_order_relaxed);
  while (left != SIZE_MAX) {
    if (left == 0) return false;
    if (starts_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}

// Starts f on `into`; false where no thread can be started.
template <typename F>
bool TryStart(std::thread& into, F&& f) {
  if (!MayStart()) return false;
  try {
    into = StartThread(std::forward<F>(f));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The first exception of the threads of one RunOnThreads.
class FirstFailure {
 public:
  void Keep(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = std::move(failure);
  }
  void Rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

}  // namespace

void RunOnThreads(size_t threads, const std::function<void(size_t index)>& work) {
  if (threads <= 1) {
    work(0);
    return;
  }
  FirstFailure failure;
  const auto run = [&](size_t index) {
    try {
      work(index);
    } catch (...) {
      failure.Keep(std::current_exception());
    }
  };
  std::vector<std::thread> helpers(threads - 1);
  size_t started = 1;  // index 0 is this thread's
  for (; started < threads; ++started) {
    if (!TryStart(helpers[started - 1], [&run, started] { run(started); })) break;
  }
  run(0);
  for (size_t index = started; index < threads; ++index) run(index);
  for (size_t index = 1; index < started; ++index) helpers[index - 1].join();
  failure.Rethrow();
}

BackgroundTask::~BackgroundTask() { Stop(); }

bool BackgroundTask::Start(std::function<void(std::stop_token stop)> work) {
  stop_ = std::stop_source();
  failure_ = nullptr;
  return TryStart(thread_, [this, work = std::move(work), stop = stop_.get_token()] {
    try {
      work(stop);
    } catch (...) {
      failure_ = std::current_exception();
    }
  });
}

void BackgroundTask::Stop() {
  if (!thread_.joinable()) return;
  stop_.request_stop();
  thread_.join();
}

void BackgroundTask::Join() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void LimitThreadStartsForTesting(size_t starts) {
  starts_left.store(starts, std::memory_order_relaxed);
}
