// Reading a query file: opened once, its start read before the rest is
// read, mapped where it can be, otherwise read into memory of its own; and
// a hash of what was read, to tell a file that only grew or was touched
// from one whose text changed.
#include "input/query_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "input/opened_file.h"
#include "policy/policy.h"
#include "rows/source_text.h"
#include "tasks/tasks.h"

namespace {

// Enough for any first line a person writes, little to read twice.
constexpr std::size_t kStartSize = 1 << 16;

// Four lanes of a multiply-xor hash over 8-byte words: a change of any
// byte changes it, and the lanes keep the multiplier busy.
std::uint64_t hash_piece(const char* bytes, std::size_t size) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t lanes[4] = {1, 2, 3, 4};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i + 8 * lane, 8);
      lanes[lane] = (lanes[lane] ^ word) * kMultiplier;
    }
  }
  std::uint64_t hash = size;
  for (; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kMultiplier;
  }
  for (const std::uint64_t lane : lanes) {
    hash = (hash ^ (lane >> 29) ^ lane) * kMultiplier;
  }
  return hash;
}

std::uint64_t combined(std::uint64_t hash, std::uint64_t piece) {
  return (hash ^ piece) * 0xC2B2AE3D27D4EB4Fu + 1;
}

std::uint64_t hash_text(const char* bytes, std::size_t size, RunPolicy policy) {
  // The text is hashed in pieces of one size, whatever the threads, so
  // that the hash of a file read again piece by piece is the same.
  const std::size_t piece_bytes = policy.hash_piece_bytes();
  const std::size_t count = (size + piece_bytes - 1) / piece_bytes;
  std::vector<std::uint64_t> pieces(count);
  run_tasks(policy.hash_threads(count), count, [&](std::size_t piece) {
    const std::size_t begin = piece * piece_bytes;
    pieces[piece] =
        hash_piece(bytes + begin, std::min(piece_bytes, size - begin));
  });
  std::uint64_t hash = 0;
  for (const std::uint64_t piece : pieces) hash = combined(hash, piece);
  return hash;
}

// Notepad's "UTF-8 with BOM" puts these three bytes before the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void drop_byte_order_mark(SourceText& text) {
  if (text.view().substr(0, 3) == kByteOrderMark) text.drop_front(3);
}

bool same_facts(const FileFacts& a, const FileFacts& b) {
  return a.regular == b.regular && a.device == b.device && a.inode == b.inode &&
         a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

}  // namespace

struct QueryReader::Facts {
  FileFacts at_opening;
};

QueryReader::QueryReader(const std::string& path,
                         const std::string& output_path, RunPolicy policy)
    : output_path_(output_path),
      policy_(policy),
      facts_(std::make_unique<Facts>()) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    start_read_ = true;
    return;
  }
  file_ = std::make_unique<OpenedFile>(path);
  facts_->at_opening = file_->facts();
}

QueryReader::~QueryReader() = default;

std::string_view QueryReader::start() {
  if (!start_read_) {
    start_read_ = true;
    // A FIFO's writer may be slow: its first line is enough.
    start_.resize(kStartSize);
    std::size_t size = 0;
    while (size < kStartSize) {
      const std::size_t got = file_->read(&start_[size], kStartSize - size);
      start_is_whole_ = got == 0 && file_->error() == 0;
      if (got == 0 || std::memchr(&start_[size], '\n', got) != nullptr) {
        size += got;
        break;
      }
      size += got;
    }
    start_.resize(size);
  }
  if (!file_ || file_->error() != 0) return {};
  const std::string_view start = start_;
  return start.substr(0, 3) == kByteOrderMark ? start.substr(3) : start;
}

QueryFile QueryReader::read() {
  start();
  QueryFile query;
  if (!file_) {
    query.error = reason(EISDIR);
    return query;
  }
  const bool regular = facts_->at_opening.regular;
  std::shared_ptr<SourceText> text;
  if (file_->error() == 0) text = file_->map(output_path_, policy_);
  if (text) {
    mapped_ = true;
    hashed_size_ = text->size();
    hash_ = hash_text(text->data(), text->size(), policy_);
  } else {
    std::string bytes = std::move(start_);
    if (!start_is_whole_ && file_->error() == 0) {
      bytes.reserve(static_cast<std::size_t>(facts_->at_opening.size));
      char chunk[1 << 16];
      while (const std::size_t got = file_->read(chunk, sizeof chunk)) {
        bytes.append(chunk, got);
      }
    }
    if (file_->error() != 0) {
      query.error = reason(file_->error());
      return query;
    }
    if (regular) {
      hashed_size_ = bytes.size();
      hash_ = hash_text(bytes.data(), bytes.size(), policy_);
      // A copy of its own is what the file was while it was read: nothing
      // it does later reaches into it.
      read_whole_ = still_as_read();
    }
    // Nor is the file needed any more; on Windows, an open file could not
    // be replaced by the output.
    file_.reset();
    bytes = with_text_line_ends(std::move(bytes));
    text = std::make_shared<OwnedText>(std::move(bytes));
  }
  drop_byte_order_mark(*text);
  query.text = std::move(text);
  return query;
}

std::uint64_t QueryReader::hash_of_file(std::uint64_t size) {
  const std::size_t piece_bytes = policy_.hash_piece_bytes();
  std::vector<char> piece(piece_bytes);
  std::uint64_t hash = 0;
  for (std::uint64_t offset = 0; offset < size; offset += piece_bytes) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece_bytes, size - offset));
    std::size_t got = 0;
    while (got < wanted) {
      const std::size_t more =
          file_->read_at(offset + got, piece.data() + got, wanted - got);
      if (more == 0) return ~hash;
      got += more;
    }
    hash = combined(hash, hash_piece(piece.data(), got));
  }
  return hash;
}

bool QueryReader::unchanged() {
  return mapped_ ? still_as_read() : read_whole_;
}

bool QueryReader::still_as_read() {
  const FileFacts& before = facts_->at_opening;
  const FileFacts now = file_->facts();
  if (same_facts(before, now) && now.size == hashed_size_) return true;
  // A file that grew, or was touched, still holds the text when it still
  // begins with the bytes read.
  return now.regular && now.device == before.device &&
         now.inode == before.inode && now.size >= hashed_size_ &&
         hash_of_file(hashed_size_) == hash_;
}

QueryFile read_query_file(const std::string& path,
                          const std::string& output_path) {
  return QueryReader(path, output_path).read();
}
