#ifndef NATJOIN_MEMORY_PAGES_H_
#define NATJOIN_MEMORY_PAGES_H_

// Memory for lists that a join step holds for a while and drops before it
// ends: large blocks are taken from the system a page at a time and given
// back to it as soon as they are freed. Freed to the allocator of small
// blocks, their memory would stay with the process, unused, and what the
// step takes next would be fresh pages on top of it. Any thread may take
// and give back memory at once.

#include <cstddef>
#include <new>

// Returns `bytes` bytes of pages of their own, or throws std::bad_alloc.
void* take_pages(std::size_t bytes);

// Gives back pages that take_pages(bytes) returned.
void give_back_pages(void* pages, std::size_t bytes) noexcept;

// An allocator for containers such as std::vector: blocks of kPagesFrom
// bytes or more are pages of their own, smaller ones come from operator
// new, for which a page each would cost more than it saves.
template <typename T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kPagesFrom = std::size_t{64} << 10;

  PageAllocator() = default;
  template <typename U>
  explicit PageAllocator(const PageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes >= kPagesFrom ? take_pages(bytes)
                                               : ::operator new(bytes));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kPagesFrom) {
      give_back_pages(p, bytes);
    } else {
      ::operator delete(p);
    }
  }

  template <typename U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const PageAllocator<U>&) const {
    return false;
  }
};

#endif  // NATJOIN_MEMORY_PAGES_H_
