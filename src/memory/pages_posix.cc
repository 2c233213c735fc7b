// Pages of their own from mmap(), given back by munmap(); WebAssembly,
// whose memory only grows, takes them from operator new.
#include <cstddef>
#include <new>

#include "memory/pages.h"

#ifdef __EMSCRIPTEN__

void* take_pages(std::size_t bytes) { return ::operator new(bytes); }

void give_back_pages(void* pages, std::size_t) noexcept {
  ::operator delete(pages);
}

#else

#include <sys/mman.h>

void* take_pages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

void give_back_pages(void* pages, std::size_t bytes) noexcept {
  munmap(pages, bytes);
}

#endif
