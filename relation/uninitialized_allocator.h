#ifndef NATJOIN_RELATION_UNINITIALIZED_ALLOCATOR_H_
#define NATJOIN_RELATION_UNINITIALIZED_ALLOCATOR_H_

#include <memory>
#include <new>
#include <utility>

/// Allocates like std::allocator, but leaves new elements of a trivial type
/// uninitialized where no value is given: for arrays that are written in
/// full right after they are sized.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

#endif  // NATJOIN_RELATION_UNINITIALIZED_ALLOCATOR_H_
