// Pages of memory, as the platform takes them from the system and gives
// them back.
#include "memory/pages.h"

#include <cstddef>

#include "platform/platform.h"

void* take_pages(std::size_t bytes) {
  return Platform::current().take_pages(bytes);
}

void give_back_pages(void* pages, std::size_t bytes) noexcept {
  Platform::current().give_back_pages(pages, bytes);
}
