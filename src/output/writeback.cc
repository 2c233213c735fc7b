// The disk writes of the stretches written, started by a follower thread
// one after another.
#include "output/writeback.h"

#include <cstdint>

#include "platform/platform.h"
#include "tasks/follower.h"

Writeback::Writeback(Platform& platform, int fd, std::uint64_t stretch)
    : stretch_(stretch),
      follower_([&platform, fd](std::uint64_t begin, std::uint64_t end) {
        platform.start_writeback(fd, begin, end - begin);
      }) {}

void Writeback::written(std::uint64_t end) {
  if (end - asked_ < stretch_) return;
  asked_ = end;
  follower_.move_to(end);
}
