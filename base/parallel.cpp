#include "base/parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/futex.h"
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

// How many times a thread that waits looks again before it sleeps: some
// tens of microseconds, as long as the caller of a run of calls takes
// between two of them, and short against the sleep and the wake-up.
constexpr int kSpins = 2000;

// The first exception of the shares of one call.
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

// One call of RunOnThreads, on the caller's stack: its work, its first
// failure, and the shares still running on the pool's threads, with a bit
// that says the caller sleeps until they are done.
class Call {
 public:
  Call(const std::function<void(size_t)>& work, uint32_t on_threads)
      : work_(work), running_(on_threads) {}

  // Runs share `index`, keeping what it throws.
  void Run(size_t index) {
    try {
      work_(index);
    } catch (...) {
      failure_.Keep(std::current_exception());
    }
  }
  // A share on a thread of the pool is done. The last one wakes the caller
  // where it sleeps; the call may be gone as soon as the count is down.
  void Done() {
    const uint32_t before = running_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == (kCallerSleeps | 1)) FutexWakeAll(running_);
  }
  // Returns once every share on the pool's threads is done, then rethrows
  // the first failure.
  void Wait() {
    uint32_t running = running_.load(std::memory_order_acquire);
    for (int spin = 0; running != 0 && spin < kSpins; ++spin) {
      SpinPause();
      running = running_.load(std::memory_order_acquire);
    }
    while ((running & ~kCallerSleeps) != 0) {
      if ((running & kCallerSleeps) == 0 &&
          !running_.compare_exchange_weak(running, running | kCallerSleeps,
                                          std::memory_order_acquire)) {
        continue;
      }
      FutexWait(running_, running | kCallerSleeps);
      running = running_.load(std::memory_order_acquire);
    }
    failure_.Rethrow();
  }

 private:
  static constexpr uint32_t kCallerSleeps = uint32_t{1} << 31;

  const std::function<void(size_t)>& work_;
  FirstFailure failure_;
  std::atomic<uint32_t> running_;
};

class Pool;

// A thread of the pool: parked until it is given a share of a call, then
// parked again. Its state word says which, and whether it sleeps.
class Worker {
 public:
  enum State : uint32_t { kParked, kAsleep, kGiven, kLeave };

  // Hands the worker share `index` of `call`; it is parked.
  void Give(Call* call, size_t index) {
    call_ = call;
    index_ = index;
    if (state_.exchange(kGiven, std::memory_order_acq_rel) == kAsleep) FutexWakeAll(state_);
  }
  // Tells the parked worker to end, and waits for it.
  void Leave() {
    if (state_.exchange(kLeave, std::memory_order_acq_rel) == kAsleep) FutexWakeAll(state_);
    thread_.join();
  }
  // Starts the thread with share `index` of `call` given; false where no
  // thread can be started.
  bool Start(Pool* pool, Call* call, size_t index) {
    call_ = call;
    index_ = index;
    state_.store(kGiven, std::memory_order_relaxed);
    return TryStart(thread_, [this, pool] { Loop(pool); });
  }

 private:
  // Waits for a share, runs it, goes back among the parked, and tells the
  // call; until told to leave.
  void Loop(Pool* pool);

  // Returns the state the worker is given, kGiven or kLeave.
  State AwaitShare() {
    uint32_t state = state_.load(std::memory_order_acquire);
    for (int spin = 0; state < kGiven && spin < kSpins; ++spin) {
      SpinPause();
      state = state_.load(std::memory_order_acquire);
    }
    while (state < kGiven) {
      if (state == kParked &&
          !state_.compare_exchange_weak(state, kAsleep, std::memory_order_acquire)) {
        continue;
      }
      FutexWait(state_, kAsleep);
      state = state_.load(std::memory_order_acquire);
    }
    return static_cast<State>(state);
  }

  std::atomic<uint32_t> state_{kParked};
  Call* call_ = nullptr;  // written before kGiven is stored, read after it is seen
  size_t index_ = 0;
  std::thread thread_;
};

// The threads kept for the whole run: each call takes parked ones, and
// starts more only where too few are parked, so that the pool holds as
// many threads as the most that calls at one time used. They are never
// ended but for tests; a process that ends while they are parked loses
// nothing.
class Pool {
 public:
  // Takes up to `wanted` parked workers into `into`; returns how many.
  size_t TakeParked(size_t wanted, std::vector<Worker*>& into) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const size_t taken = std::min(wanted, parked_.size());
    into.assign(parked_.end() - static_cast<std::ptrdiff_t>(taken), parked_.end());
    parked_.resize(parked_.size() - taken);
    return taken;
  }
  // A worker that starts running `index` of `call`; nullptr where no
  // thread can be started.
  Worker* Start(Call* call, size_t index) {
    auto* worker = new Worker;
    if (worker->Start(this, call, index)) return worker;
    delete worker;
    return nullptr;
  }
  // A worker done with its share is parked again.
  void Park(Worker* worker) {
    const std::lock_guard<std::mutex> lock(mutex_);
    parked_.push_back(worker);
  }
  // Ends every parked worker.
  void EndParked() {
    std::vector<Worker*> leaving;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      leaving.swap(parked_);
    }
    for (Worker* worker : leaving) {
      worker->Leave();
      delete worker;
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Worker*> parked_;
};

void Worker::Loop(Pool* pool) {
  while (AwaitShare() == kGiven) {
    Call* call = call_;
    call->Run(index_);
    // Parked before the call hears of it: a caller that calls again at once
    // finds it there and starts no thread more.
    state_.store(kParked, std::memory_order_relaxed);
    pool->Park(this);
    call->Done();
  }
}

Pool* the_pool = nullptr;

// The process's pool, made at the first call. A child forked while the
// pool's threads lived has none of them: it starts a pool of its own.
Pool& ThePool() {
  static const bool made = [] {
    the_pool = new Pool;
    ::pthread_atfork(nullptr, nullptr, [] { the_pool = new Pool; });
    return true;
  }();
  (void)made;
  return *the_pool;
}

}  // namespace

void RunOnThreads(size_t threads, const std::function<void(size_t index)>& work) {
  if (threads <= 1) {
    work(0);
    return;
  }
  Pool& pool = ThePool();
  // Every share but 0 counted as running on a thread before any is handed
  // out; one that no thread could be started for is counted off once the
  // caller has run it.
  Call call(work, static_cast<uint32_t>(threads - 1));
  std::vector<Worker*> parked;
  size_t index = 1;
  pool.TakeParked(threads - 1, parked);
  for (Worker* worker : parked) worker->Give(&call, index++);
  for (; index < threads; ++index) {
    if (pool.Start(&call, index) == nullptr) break;
  }
  call.Run(0);
  for (; index < threads; ++index) {
    call.Run(index);
    call.Done();
  }
  call.Wait();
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
  ThePool().EndParked();
  starts_left.store(starts, std::memory_order_relaxed);
}
