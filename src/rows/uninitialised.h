#ifndef NATJOIN_ROWS_UNINITIALISED_H_
#define NATJOIN_ROWS_UNINITIALISED_H_

// The allocator of Rows' vectors, in a file of its own since it is no part
// of how rows are kept, only of how fast their room is made.

#include <memory>
#include <new>
#include <utility>

// Leaves what resize() adds uninitialised, so that room which several
// threads fill is not first zeroed by one.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

#endif  // NATJOIN_ROWS_UNINITIALISED_H_
