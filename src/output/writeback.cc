// The disk writes of the stretches written, started by a follower thread
// one after another.
#include "output/writeback.h"

#include <cstdint>

#include "output/file_system.h"
#include "tasks/follower.h"

Writeback::Writeback(int fd)
    : follower_([fd](std::uint64_t begin, std::uint64_t end) {
        start_writeback(fd, begin, end - begin);
      }) {}

void Writeback::written(std::uint64_t end) {
  if (end - asked_ < kWritebackBytes) return;
  asked_ = end;
  follower_.move_to(end);
}
