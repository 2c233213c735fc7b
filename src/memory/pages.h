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
#include <string_view>
#include <utility>

#include "policy/policy.h"

// Returns `bytes` bytes of pages of their own, or throws std::bad_alloc.
void* take_pages(std::size_t bytes);

// Gives back pages that take_pages(bytes) returned.
void give_back_pages(void* pages, std::size_t bytes) noexcept;

// The query file's text, where it is mapped and large, gives up its pages
// behind the passes that read it in order, on the threads that read it:
// what a run keeps resident is then what it builds and the text it reads
// at random, not the whole file once more. Bytes read again are read from
// the file, as the page cache holds it.

// Makes the mapped text from `begin` to `end` the text that
// let_go_of_text() gives pages of; null for none.
void text_may_let_go(const char* begin, const char* end) noexcept;

// Enters the pages of that text between `begin` and `end` at once, for a
// pass that would otherwise fault them in one at a time.
void bring_in_text(const char* begin, const char* end) noexcept;

// Whether there is such a text.
bool text_lets_go() noexcept;

// Gives up the pages of that text that lie wholly between `begin` and
// `end`. Bytes of any other memory, such as a text or rows of their own,
// stay where they are.
void let_go_of_text(const char* begin, const char* end) noexcept;
inline void let_go_of_text(std::string_view bytes) noexcept {
  let_go_of_text(bytes.data(), bytes.data() + bytes.size());
}

// An allocator for containers such as std::vector: blocks of
// RunPolicy::kPagesFrom bytes or more are pages of their own, smaller ones
// come from operator new.
template <typename T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kPagesFrom = RunPolicy::kPagesFrom;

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

// Room for `size` values of T, which needs no constructor, on pages of its
// own: a page is taken from the system when a value on it is first
// written, and all are given back at once when the block is dropped. Many
// lists of known room that are dropped together cost one call to the
// system then, instead of one each.
template <typename T>
class PageBlock {
 public:
  PageBlock() = default;
  explicit PageBlock(std::size_t size) {
    if (size == 0) return;
    if (size > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(take_pages(size * sizeof(T)));
    size_ = size;
  }
  ~PageBlock() { drop(); }
  PageBlock(PageBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  PageBlock& operator=(PageBlock&& other) noexcept {
    if (this != &other) {
      drop();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  T* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Gives the pages back; the block is then empty.
  void drop() noexcept {
    if (data_ != nullptr) give_back_pages(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

#endif  // NATJOIN_MEMORY_PAGES_H_
