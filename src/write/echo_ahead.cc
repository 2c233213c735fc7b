// The text written ahead, checked block by block against the echo, and the
// echo's own bytes from where they differ.
#include "write/echo_ahead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <ostream>
#include <string_view>

#include "tasks/handoff.h"
#include "tasks/limit.h"
#include "write/echo_block.h"

namespace {

// How many bytes `piece` and `text` have in common from their start.
std::size_t common_start(std::string_view piece, std::string_view text) {
  const std::size_t most = std::min(piece.size(), text.size());
  // A relation's rows kept where they lie in the text are that text.
  if (piece.data() == text.data()) return most;
  return static_cast<std::size_t>(
      std::mismatch(piece.begin(), piece.begin() + most, text.begin()).first -
      piece.begin());
}

}  // namespace

// What the writer does next: the text ahead of the reading; a step back to
// where the blocks first differ from it; or a block, from its byte `skip` on.
struct EchoAhead::Part {
  enum class Kind { kText, kBack, kBlock };
  Kind kind = Kind::kText;
  std::uint64_t at = 0;  // kBack: where the echo differs from the text
  EchoBlock block;       // kBlock
  std::size_t skip = 0;
};

EchoAhead::EchoAhead(std::ostream& out, std::string_view text, bool ahead,
                     std::size_t stretch, std::size_t let_go)
    : out_(out),
      text_(text),
      stretch_(stretch),
      let_go_(let_go),
      ahead_(ahead ? text.size() : 0),
      differs_(!ahead),
      pages_([this](std::uint64_t begin, std::uint64_t end) {
        follow(begin, end);
      }),
      writer_([this](Part& part) { write(part); }) {
  if (ahead) writer_.hand_on(Part{});
}

EchoAhead::~EchoAhead() { ahead_.lower_to(0); }

void EchoAhead::read(const EchoBlock& block) {
  if (differs_) {
    writer_.hand_on(Part{Part::Kind::kBlock, 0, block, 0});
    return;
  }
  std::size_t same = 0;
  for (const std::string_view piece : block.pieces()) {
    const std::size_t at = static_cast<std::size_t>(
        std::min<std::uint64_t>(matched_ + same, text_.size()));
    const std::size_t common = common_start(piece, text_.substr(at));
    same += common;
    if (common < piece.size()) {
      differ_at(matched_ + same);
      writer_.hand_on(Part{Part::Kind::kBlock, 0, block, same});
      return;
    }
  }
  matched_ += same;
}

void EchoAhead::finish() {
  // The text may go on past the echo, with lines that the echo drops.
  if (!differs_) differ_at(matched_);
  writer_.finish();
}

void EchoAhead::differ_at(std::uint64_t at) {
  differs_ = true;
  ahead_.lower_to(at);
  writer_.hand_on(Part{Part::Kind::kBack, at, {}, 0});
}

// On the follower's thread: the text [begin, end) brought in, and what
// lies as far before it given up, which the writer has written.
void EchoAhead::follow(std::uint64_t begin, std::uint64_t end) {
  bring_in_text(text_.data() + begin, text_.data() + end);
  if (end > let_go_) {
    let_go_of_text(text_.data() + (begin > let_go_ ? begin - let_go_ : 0),
                   text_.data() + (end - let_go_));
  }
}

// On the writer's thread: has the follower bring the text in up to
// `let_go_` bytes past byte `to`; false where there is no follower.
bool EchoAhead::follow_to(std::uint64_t to) {
  if (pages_refused_ || !text_lets_go()) return false;
  followed_ = std::min<std::uint64_t>(to + let_go_, text_.size());
  pages_refused_ = !pages_.move_to(followed_);
  return !pages_refused_;
}

// On the writer's thread.
void EchoAhead::write(Part& part) {
  switch (part.kind) {
    case Part::Kind::kText:
      for (std::uint64_t limit = ahead_.at(); written_ < limit && out_;
           limit = ahead_.at()) {
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(stretch_, limit - written_));
        out_.write(text_.data() + written_, static_cast<std::streamsize>(size));
        written_ += size;
        follow_to(written_);
      }
      // What follows is read and written block by block. The text
      // brought in that the follower has not given up goes now.
      pages_.finish();
      let_go_of_text(
          text_.data() + (followed_ > let_go_ ? followed_ - let_go_ : 0),
          text_.data() + followed_);
      return;
    case Part::Kind::kBack:
      // The text went out at least as far as where the echo differs.
      if (written_ > part.at) {
        out_.seekp(static_cast<std::streamoff>(part.at));
      }
      return;
    case Part::Kind::kBlock: {
      std::size_t skip = part.skip;
      for (const std::string_view piece : part.block.pieces()) {
        const std::size_t from = std::min(skip, piece.size());
        skip -= from;
        write_letting_go(out_, piece.substr(from), stretch_, let_go_);
      }
      out_.flush();
      return;
    }
  }
}
