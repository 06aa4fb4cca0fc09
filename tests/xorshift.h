#ifndef NATJOIN_TESTS_XORSHIFT_H_
#define NATJOIN_TESTS_XORSHIFT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

/// A small deterministic generator (xorshift) for the tests' random files:
/// the same numbers on every platform and standard library, unlike the
/// distributions of <random>.
class Xorshift {
 public:
  explicit Xorshift(uint64_t seed) : state_(seed * 2654435761u + 1) {}
  /// A number from 0 to n - 1; n must not be 0.
  size_t Below(size_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<size_t>(state_ % n);
  }
  /// True about once in n calls.
  bool OneIn(size_t n) { return Below(n) == 0; }
  /// One entry of the non-empty `from`.
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

 private:
  uint64_t state_;
};

#endif  // NATJOIN_TESTS_XORSHIFT_H_
