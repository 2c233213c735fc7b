// Pages of memory, as the platform takes them from the system and gives
// them back.
#include "memory/pages.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

#include "platform/platform.h"

void* take_pages(std::size_t bytes) {
  return Platform::current().take_pages(bytes);
}

void give_back_pages(void* pages, std::size_t bytes) noexcept {
  Platform::current().give_back_pages(pages, bytes);
}

namespace {

// The text that may let go, set while no thread reads it.
std::atomic<const char*> letting_begin{nullptr};
std::atomic<const char*> letting_end{nullptr};

// Narrows [begin, end) to the bytes that lie in the text that may let go;
// false when none do.
bool in_text(const char*& begin, const char*& end) noexcept {
  const char* const text_begin = letting_begin.load(std::memory_order_relaxed);
  const char* const text_end = letting_end.load(std::memory_order_relaxed);
  if (text_begin == nullptr) return false;
  begin = std::max(begin, text_begin, std::less<>());
  end = std::min(end, text_end, std::less<>());
  return std::less<>()(begin, end);
}

}  // namespace

void text_may_let_go(const char* begin, const char* end) noexcept {
  letting_begin.store(begin);
  letting_end.store(end);
}

bool text_lets_go() noexcept {
  return letting_begin.load(std::memory_order_relaxed) != nullptr;
}

void let_go_of_text(const char* begin, const char* end) noexcept {
  if (in_text(begin, end)) Platform::current().let_go_of_mapped(begin, end);
}

void bring_in_text(const char* begin, const char* end) noexcept {
  if (in_text(begin, end)) Platform::current().bring_in_mapped(begin, end);
}
