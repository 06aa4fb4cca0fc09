#include "base/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace {

// How many times a waiting thread looks again before it sleeps: a few
// microseconds, about what the work it waits for takes between threads
// that run side by side.
constexpr int kSpins = 1000;

}  // namespace

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void OnceFlag::Set() {
  if (word_.exchange(kSet, std::memory_order_acq_rel) == kSleepers) FutexWakeAll(word_);
}

void OnceFlag::Await() {
  uint32_t word = word_.load(std::memory_order_acquire);
  for (int spin = 0; word != kSet && spin < kSpins; ++spin) {
    SpinPause();
    word = word_.load(std::memory_order_acquire);
  }
  while (word != kSet) {
    // Marked before the sleep, in the word Set exchanges.
    if (word == kUnset &&
        !word_.compare_exchange_weak(word, kSleepers, std::memory_order_acquire)) {
      continue;
    }
    FutexWait(word_, kSleepers);
    word = word_.load(std::memory_order_acquire);
  }
}
