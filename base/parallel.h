#ifndef NATJOIN_BASE_PARALLEL_H_
#define NATJOIN_BASE_PARALLEL_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>

// Every thread of the program is made here, through StartThread, with the
// cleanup signals blocked in it: work that can run side by side says so
// with RunOnThreads, and a thread that runs beside the caller for a while
// is a BackgroundTask. Where the system gives no more threads, the work
// still runs: on fewer threads, or (for a background task) the caller is
// told and does it itself.

/// Runs work(0), work(1), ..., work(threads - 1), each once, and returns
/// when all are done: work(0) on the calling thread, each other on a thread
/// of its own, all at once. The threads are kept for the whole run: parked
/// between calls (looking for work for some tens of microseconds, then
/// asleep, using no CPU), and a call starts new ones only where fewer are
/// parked than it needs, so that the process holds as many as the most
/// shares that ever ran at one time. Work may call RunOnThreads itself, and
/// so may several threads at once: each call has threads of its own. An
/// index whose thread cannot be started runs on the calling thread after
/// work(0). Where any of them throws, the first exception caught is
/// rethrown once all are done; the others are dropped. Threads of 0 runs
/// work(0) alone, as 1 does.
void RunOnThreads(size_t threads, const std::function<void(size_t index)>& work);

/// A function run on a thread of its own while the caller goes on. The work
/// is given a stop token: Stop requests it, and a wait on a
/// std::condition_variable_any given the token ends when it is.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  /// Stops the work and waits for it; an exception it ended with and that
  /// Join did not rethrow is dropped.
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  /// Starts work(stop) on a new thread. Returns false, having run nothing,
  /// where no thread can be started. Expects !started().
  bool Start(std::function<void(std::stop_token stop)> work);
  /// Whether the work was started and not yet waited for.
  bool started() const { return thread_.joinable(); }
  /// Requests the work to stop and waits for it to end; an exception it
  /// ended with is kept for Join. Does nothing when !started().
  void Stop();
  /// Waits for the work to end, then rethrows the exception it ended with,
  /// once. Does nothing more when the work was never started.
  void Join();

 private:
  std::stop_source stop_;
  std::thread thread_;
  std::exception_ptr failure_;  // written by the thread, read after the join
};

/// For tests: ends the threads RunOnThreads keeps parked, then lets the
/// next `starts` threads start and every later one fail to, as where the
/// system has no more threads to give; SIZE_MAX lets every thread start
/// again.
void LimitThreadStartsForTesting(size_t starts);

#endif  // NATJOIN_BASE_PARALLEL_H_
