#ifndef NATJOIN_BASE_UNINITIALIZED_ALLOCATOR_H_
#define NATJOIN_BASE_UNINITIALIZED_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "base/huge_pages.h"

/// Allocates like std::allocator, but leaves new elements of a trivial type
/// uninitialized where no value is given: for arrays that are written in
/// full right after they are sized. An array of 2 MiB or more is mapped on
/// its own (MapLarge): it starts on a 2 MiB boundary, in memory no other
/// array touched before, so that huge pages can back all of it.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  T* allocate(size_t n) {
    if (!Large(n)) return std::allocator<T>::allocate(n);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(MapLarge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (!Large(n)) return std::allocator<T>::deallocate(p, n);
    UnmapLarge(p, n * sizeof(T));
  }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

 private:
  static bool Large(size_t n) { return n >= (size_t{2} << 20) / sizeof(T); }
};

#endif  // NATJOIN_BASE_UNINITIALIZED_ALLOCATOR_H_
