#ifndef NATJOIN_BASE_FUTEX_H_
#define NATJOIN_BASE_FUTEX_H_

#include <atomic>
#include <cstdint>

/// Sleeps while `word` holds `expected`, checked by the kernel as it puts
/// the thread to sleep; may return early for no reason, so the caller looks
/// at the word again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected);

/// Wakes every thread asleep on `word` in FutexWait. The word may be gone
/// already: the kernel only looks its address up among its sleepers.
void FutexWakeAll(std::atomic<uint32_t>& word);

/// Tells the CPU that the thread spins, waiting for another: it lets the
/// core's other thread run, and saves power.
void SpinPause();

/// A flag set once, that threads wait for. A thread that goes to sleep on
/// it marks the flag in the same word that Set exchanges, so that Set
/// either sees the mark and wakes it or is seen by it before it sleeps: no
/// wake-up is lost, however the two threads are scheduled.
class OnceFlag {
 public:
  /// Whether Set was called.
  bool IsSet() const { return word_.load(std::memory_order_acquire) == kSet; }
  /// Sets the flag and wakes every thread waiting for it.
  void Set();
  /// Returns once the flag is set: looks again for a while, then sleeps.
  void Await();

 private:
  static constexpr uint32_t kUnset = 0;
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kSleepers = 2;  // unset, and some thread sleeps on it

  std::atomic<uint32_t> word_{kUnset};
};

#endif  // NATJOIN_BASE_FUTEX_H_
