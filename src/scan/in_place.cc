// Stage 3 of reading rows: a whole block of data lines read where it lies.
// It is measured first; a large one is searched for its end and read in
// pieces of whole lines, each by a thread of its own, the walk over lines
// being stage 2's (lines.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <optional>
#include <vector>

#include "memory/pages.h"
#include "policy/policy.h"
#include "rows/extent.h"
#include "rows/fill.h"
#include "rows/piece_copy.h"
#include "rows/rows.h"
#include "rows/source_text.h"
#include "scan/chunks.h"
#include "scan/lines.h"
#include "scan/reporter.h"
#include "scan/scan.h"
#include "scan/text_buffer.h"
#include "tasks/tasks.h"

namespace {

// A block of data lines as measured before it is read.
struct Block {
  const char* begin;
  // Where its first blank line starts, or the end of the text.
  const char* end;
  std::size_t lines;
  // How many values its first line holds, as a guess for the others.
  std::size_t first_line_values;
};

// Where each of up to `count` pieces of the lines [begin, end) starts: at a
// line start, the first at `begin`, about as far apart as they come.
std::vector<const char*> line_starts(const char* begin, const char* end,
                                     std::size_t count) {
  std::vector<const char*> starts{begin};
  const auto bytes = static_cast<std::size_t>(end - begin);
  for (std::size_t i = 1; i < count; ++i) {
    const char* start = next_line_start(
        std::max(starts.back(), begin + bytes * i / count), end);
    if (start == end) break;
    if (start > starts.back()) starts.push_back(start);
  }
  return starts;
}

// What searching a piece of lines for a blank one found: where it stopped
// and how many lines came before.
struct Skipped {
  const char* stop;
  std::size_t lines;
};

// skip_data_lines() over the lines [p, end), which ends at a line start,
// cut into pieces that up to `threads` threads search at once.
Skipped skip_in_pieces(const char* p, const char* end, std::size_t threads) {
  const std::vector<const char*> starts = line_starts(p, end, threads);
  std::vector<Skipped> pieces(starts.size());
  run_tasks(threads, starts.size(), [&](std::size_t i) {
    const char* piece_end = i + 1 < starts.size() ? starts[i + 1] : end;
    pieces[i].lines = 0;
    pieces[i].stop = skip_data_lines(starts[i], piece_end, pieces[i].lines);
  });
  Skipped all{end, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    all.lines += pieces[i].lines;
    const char* piece_end = i + 1 < starts.size() ? starts[i + 1] : end;
    if (pieces[i].stop != piece_end) {
      all.stop = pieces[i].stop;
      break;
    }
  }
  return all;
}

// skip_data_lines() on the threads that `policy` gives: the text is
// searched a stretch at a time, the stretches growing fourfold, so that a
// short block costs one thread one short search, and no more than about
// twice a block is searched.
const char* skip_data_lines_on(const char* p, const char* text_end,
                               std::size_t& lines, RunPolicy policy) {
  std::size_t stretch = policy.first_search(kChunkBytes);
  if (policy.threads <= 1) stretch = SIZE_MAX;
  bool first = policy.searches_first_alone();
  while (p != text_end) {
    const auto left = static_cast<std::size_t>(text_end - p);
    const char* end =
        stretch >= left ? text_end : next_line_start(p + stretch, text_end);
    const Skipped skipped = first ? Skipped{skip_data_lines(p, end, lines), 0}
                                  : skip_in_pieces(p, end, policy.threads);
    lines += skipped.lines;
    if (skipped.stop != end || end == text_end) return skipped.stop;
    p = end;
    first = false;
    stretch = stretch > SIZE_MAX / 4 ? SIZE_MAX : stretch * 4;
  }
  return p;
}

// The places of the rows of each of `count` pieces, kept apart while the
// pieces are read at once, then told in order; none are kept when those of
// the whole block are not.
class PiecePlaces {
 public:
  PiecePlaces(RowPlaces* whole, std::size_t count) {
    if (whole != nullptr) pieces_.assign(count, *whole);
  }

  RowPlaces* operator[](std::size_t i) {
    return pieces_.empty() ? nullptr : &pieces_[i];
  }

  void tell() {
    for (RowPlaces& piece : pieces_) piece.tell();
  }

 private:
  std::vector<RowPlaces> pieces_;
};

// Reads `block`, already shared by `rows`, when all its lines are in
// written form: each piece's rows are counted, then written into the room
// made for them, on a thread of its own. Returns false, having read
// nothing, for any other block.
bool read_written_pieces(const std::vector<const char*>& starts,
                         const Block& block, Rows& rows, std::size_t threads,
                         RowPlaces* places) {
  const std::size_t count = starts.size();
  if (rows.shared_end() != block.begin) return false;
  const auto end_of = [&](std::size_t i) {
    return i + 1 < count ? starts[i + 1] : block.end;
  };
  std::vector<Rows::Extent> extents(count);
  std::vector<char> written(count, 0);
  run_tasks(threads, count, [&](std::size_t i) {
    written[i] = count_written_lines(starts[i], end_of(i), extents[i]);
  });
  if (std::find(written.begin(), written.end(), 0) != written.end()) {
    return false;
  }
  std::vector<Rows::SharedFiller> fillers =
      rows.make_room_in_shared_text(extents);
  PiecePlaces pieces(places, count);
  run_tasks(threads, count, [&](std::size_t i) {
    if (pieces[i] != nullptr) {
      pieces[i]->reserve(static_cast<std::size_t>(extents[i].rows));
    }
    fill_written_lines(starts[i], end_of(i), fillers[i], pieces[i]);
    let_go_of_text(starts[i], end_of(i));
  });
  pieces.tell();
  return true;
}

// Measures the block of data lines at `p`, on the threads that
// `policy` gives.
Block measure_block(const char* p, const char* text_end, RunPolicy policy) {
  Block block{p, p, 0, 1};
  if (p == text_end) return block;
  Line first = line_at(p, text_end);
  trim_line(first.begin, first.end);
  if (first.begin == first.end) return block;
  block.first_line_values +=
      static_cast<std::size_t>(std::count(first.begin, first.end, ','));
  block.lines = 1;
  block.end = skip_data_lines_on(first.next, text_end, block.lines, policy);
  return block;
}

// Reads `block`, which `rows` shares when it has lines, in pieces of whole
// lines on the threads that `policy` gives, then what follows it, as
// read_lines() would read them all, and keeps their places in `places` unless
// that is null: those of the pieces are told first, as they come before what is
// read after them.
Stop read_in_pieces(const std::shared_ptr<const SourceText>& source,
                    const Block& block, const char* text_end, Rows& rows,
                    RunPolicy policy, RowPlaces* places) {
  const std::size_t threads = policy.threads;
  const std::vector<const char*> starts =
      line_starts(block.begin, block.end, policy.parts());
  if (read_written_pieces(starts, block, rows, threads, places)) {
    // What follows the block: its blank line, or the end of the text.
    return read_lines(rows, block.end, text_end, places);
  }
  const std::size_t count = starts.size();
  std::vector<Rows> pieces(count);
  PiecePlaces piece_places(places, count);
  Stop last{nullptr, std::ios::goodbit};
  run_tasks(threads, count, [&](std::size_t i) {
    const char* end = i + 1 < count ? starts[i + 1] : block.end;
    Rows& piece = pieces[i];
    piece.share(source, starts[i]);
    const auto bytes = static_cast<std::size_t>(end - starts[i]);
    reserve_lines(piece,
                  block.lines * bytes /
                          static_cast<std::size_t>(block.end - block.begin) +
                      1,
                  bytes, block.first_line_values);
    const Stop stop = read_lines(
        piece, starts[i], i + 1 < count ? end : text_end, piece_places[i]);
    let_go_of_text(starts[i], end);
    if (i + 1 == count) last = stop;
  });
  const std::vector<Rows::PieceCopy> copies = rows.make_room_for(pieces);
  if (copies.empty()) {
    for (const Rows& piece : pieces) rows.append(piece);
  } else {
    run_tasks(threads, copies.size(), [&](std::size_t i) { copies[i].copy(); });
  }
  piece_places.tell();
  return last;
}

}  // namespace

void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return;
  }
  const char* const text_end = text.end();
  const Block block = measure_block(text.next(), text_end, text.policy());
  if (block.lines > 0) rows.share(text.text(), block.begin);
  const auto bytes = static_cast<std::size_t>(block.end - block.begin);
  reserve_lines(rows, block.lines, bytes, block.first_line_values);
  const RunPolicy policy = text.policy();
  std::optional<RowPlaces> places;
  if (text.reporter() != nullptr) {
    places.emplace(text.text()->data(), *text.reporter());
    places->reserve(block.lines);
  }
  RowPlaces* kept = places ? &*places : nullptr;
  const bool alone = !policy.reads_in_pieces(block.lines, bytes);
  const Stop stop =
      alone ? read_lines(rows, text.next(), text_end, kept)
            : read_in_pieces(text.text(), block, text_end, rows, policy, kept);
  if (places) places->tell();
  if (stop.state != std::ios::goodbit) in.setstate(stop.state);
  text.skip_to(stop.next);
}
