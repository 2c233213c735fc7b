#ifndef NATJOIN_WRITE_ECHO_AHEAD_H_
#define NATJOIN_WRITE_ECHO_AHEAD_H_

// The echo of a query document, written on a thread of its own while the
// document is read. A document whose lines are already as the echo gives
// them is, from its first byte, its own echo: its text goes out from the
// start, ahead of the reading, for as far as the blocks read turn out to
// be that text, and from the first byte where they differ the blocks
// themselves go out.

#include <cstdint>
#include <ostream>
#include <string_view>

#include "memory/pages.h"
#include "tasks/follower.h"
#include "tasks/handoff.h"
#include "tasks/limit.h"
#include "write/echo_block.h"

// Made, given blocks, finished and destroyed by one thread, the reader's;
// the writing is done on another, which alone uses the stream until
// finish() has returned.
class EchoAhead {
 public:
  // Starts writing the echo of the document of `text` to `out`. With
  // `ahead`, the text itself goes out at once: `out` must then let the
  // writer go back to a byte it wrote (seekp), and cut off whatever lies
  // past its position once the writing is done. The text goes out
  // `stretch` bytes at a time, so that the writer notices soon when it is
  // to stop, in few system calls, and the query file's text is given up
  // behind it `let_go` bytes or more at a time.
  EchoAhead(std::ostream& out, std::string_view text, bool ahead,
            std::size_t stretch, std::size_t let_go);
  // Stops the writing as soon as it can and waits for it, dropping what it
  // threw: for a document that turns out not to be read whole.
  ~EchoAhead();
  EchoAhead(const EchoAhead&) = delete;
  EchoAhead& operator=(const EchoAhead&) = delete;

  // Takes the next block of the echo, whose rows must live until finish()
  // has returned.
  void read(const EchoBlock& block);

  // Writes what the blocks read hold beyond the text written ahead, and
  // returns once the whole echo is written, with the stream's position at
  // its end; throws what the writing threw.
  void finish();

 private:
  struct Part;
  // Stops the text ahead at byte `at`, where the echo differs from it, and
  // has the writer go back there if it is past it.
  void differ_at(std::uint64_t at);
  void write(Part& part);
  void follow(std::uint64_t begin, std::uint64_t end);
  bool follow_to(std::uint64_t to);

  std::ostream& out_;
  const std::string_view text_;
  const std::size_t stretch_;
  const std::size_t let_go_;
  Limit ahead_;  // how far the text may go out ahead
  // The reader's: the bytes of the blocks read that the text holds, and
  // whether a block has differed from it.
  std::uint64_t matched_ = 0;
  bool differs_;
  std::uint64_t written_ = 0;  // the writer's: the text written ahead
  // The reading gives up the pages of the text behind it, and is ahead
  // of the writer, which the run waits for. So that the writer need not
  // fault them in again one at a time, a thread of their own brings them
  // in `let_go_` bytes ahead of it and gives them up as far behind it,
  // where the text gives up its pages at all (memory/pages.h).
  std::uint64_t followed_ = 0;  // the writer's: how far the text is brought
  bool pages_refused_ = false;  // the writer's: no thread for it
  Follower pages_;
  Handoff<Part> writer_;
};

#endif  // NATJOIN_WRITE_ECHO_AHEAD_H_
