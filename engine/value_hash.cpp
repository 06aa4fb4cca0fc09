#include "engine/value_hash.h"

#include <sys/random.h>

#include <chrono>

uint64_t RunHashSeed() {
  static const uint64_t seed = [] {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
      // Without the system's randomness, the clock still varies per run.
      value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return value;
  }();
  return seed;
}
