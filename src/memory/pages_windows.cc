// Pages of their own from VirtualAlloc(), given back by VirtualFree().
#include <windows.h>

#include <cstddef>
#include <new>

#include "memory/pages.h"

void* take_pages(std::size_t bytes) {
  void* pages =
      VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
  return pages;
}

void give_back_pages(void* pages, std::size_t) noexcept {
  VirtualFree(pages, 0, MEM_RELEASE);
}
