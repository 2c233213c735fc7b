#ifndef NATJOIN_POLICY_POLICY_H_
#define NATJOIN_POLICY_POLICY_H_

// The run policy: every choice of a run that hangs on how large it is, in
// one place, each threshold beside the figure that chose it. The stages of
// a run hold no size of their own that chooses a path; they ask the policy
// they are given: how many threads a stage works on, which engine joins a
// step, whether the right index is built in parts and reads its rows in
// place, whether the echo is written while the document is read, whether
// the run's memory is freed on a thread of its own, and how many pieces and
// parts work is cut into.
//
// Unless said otherwise, the figures are of the benchmarks of
// benchmarks/compare.sh on 15 cores, medians of alternated runs.
//
// For tests and fuzzers, and not for users: a policy may take the large
// paths at every size (NATJOIN_LARGE_PATHS=1, which policy_from_environment()
// reads), so that a file of ten rows goes the routes that a file of
// millions goes: threads for every stage, an index in parts, rows read in
// place, pieces of few matches, the echo written while reading. What a run
// writes is the same to the byte either way.

#include <cstddef>

struct RunPolicy {
  // Work is shared out among threads from this many rows of a join step
  // (right rows to key, left rows to find matches for), or bytes of a
  // block of data lines to read. One thread against fifteen for every
  // stage (NATJOIN_THREADS=1 and 15, one_to_one, medians of 15): 4,096
  // rows a side (150 KB) took 8.8 ms against 13.9 ms, 32,768 (1.4 MB)
  // 19.4 against 21.7 ms, 131,072 (6 MB) 59 against 41 ms. Below them,
  // starting the threads costs more than they save.
  static constexpr std::size_t kRows = std::size_t{1} << 15;
  static constexpr std::size_t kBytes = std::size_t{1} << 20;

  // Work that is shared out is cut into this many pieces a thread, so that
  // threads that finish early find more to do. Two, four and eight a
  // thread took one_to_one (1M rows a side) 70.0, 70.7 and 70.3 ms, and
  // fan_out 160, 158 and 171 ms (medians of 9): no difference that holds.
  static constexpr std::size_t kPiecesPerThread = 4;

  // Work whose every part keeps memory of its own (a piece's groups or row
  // places, a part of an index, a piece's text waiting to be written) is
  // cut into this many parts a thread. One, two and four a thread took
  // fan_out 410, 387 and 388 ms, small_left 221, 219 and 218 ms, and
  // one_to_one 150, 153 and 155 ms (medians of 11).
  static constexpr std::size_t kPartsPerThread = 2;

  // Parts are a power of two, at most this many: 64 or 128 parts of an
  // index filled no faster at 10 million rows a side.
  static constexpr std::size_t kMostPartBits = 7;

  // Up to this many left rows, whose key table then stays in the cache,
  // and at least this many times as many right rows, the join is
  // evaluated from the left; otherwise the right rows are indexed. 1,000
  // left rows against 4M right rows take half the time from the left,
  // 128k a fifth less; 1M against 4M, and 128k against 200k, take longer.
  static constexpr std::size_t kFewLeftRows = std::size_t{1} << 17;
  static constexpr std::size_t kManyMoreRightRows = 4;

  // From this many right rows on, the index is built in parts even on one
  // thread, with about kRowsPerPart keys a part or fewer, whose table of 24
  // bytes a key then stays in the cache while it is filled: 10 million rows
  // a side took the index 1.05 s on one thread against 1.45 to 1.85 s
  // built whole. Parts of 2^16, 2^17 and 2^18 keys took those 10 million
  // rows 2.60, 2.62 and 2.60 s in all on one thread (medians of 5), and
  // two_keys at 1M 257, 250 and 247 ms (of 7): the size of a part matters
  // little once it is well below the whole.
  static constexpr std::size_t kPartedRows = std::size_t{1} << 20;
  static constexpr std::size_t kRowsPerPart = std::size_t{1} << 17;

  // A part of the index makes room for the distinct keys its rows hold, as
  // counted, and this share more (in 1/64ths) and 64; a key table has room
  // for one and a half times its keys. Room for a key a row took fan_out at
  // 10M rows a side (40M right rows of 10M keys) to a peak of 3.90 GB, room
  // for the keys counted to 3.33 GB, in 1.36 against 1.38 s (medians of 7);
  // one_to_one and chain at 10M kept their 1.25 and 1.67 GB and their time,
  // and fan_out at 1M took 172 against 182 ms (medians of 9). Counting
  // errs by a tenth of a percent at these sizes: the slack keeps the table
  // as full as a table of a key a row is, and a part is entered anew only
  // past seven eighths of its slots.
  static constexpr std::size_t kKeyRoomSlack = 4;

  // From this many right rows on, a match reads its right row's values in
  // the row, where they already are, instead of in a copy of its own: the
  // copies of 10 million rows took 280 MB and 68,000 page faults, and
  // without them the run's peak went from 1.47 to 1.24 GB and its time
  // from 0.65 s to 0.58 s (medians of 9). A copy is read in one place, a
  // row in three, so a million rows and fewer, which the cache holds
  // better, join faster from copies: one_to_one at 1M took 0.093 s from
  // the rows against 0.089 s.
  static constexpr std::size_t kRowsInPlace = std::size_t{1} << 20;

  // Up to this many left rows, the matches of each are counted before
  // they are found: few left rows may have many matches each, and the
  // threads that find them share the work out by their count. all_equal
  // (1,000 left rows that match every right row) took 76 ms counted and
  // 116 ms uncounted, small_product 19.7 against 20.8 ms; counting up to
  // 2^17 left rows gave 83 and 19.3 ms, and fan_out 0.23 to 0.24 s in
  // every case (medians of 9).
  static constexpr std::size_t kCountedLeftRows = std::size_t{1} << 15;

  // A left row's matches past this many are not listed with those of the
  // other left rows of its batch, but handed on from the right index a
  // piece at a time: a left row of a product of two relations of 1M rows
  // would list 16 MB of matches in each batch in flight, 0.6 GB a thread
  // (a run on one thread peaked at 614 MB with them listed, 114 MB
  // without).
  static constexpr std::size_t kListedMatches = std::size_t{1} << 10;

  // A piece of the rows a join writes holds about this many matches at
  // most, unless a single left row has more, so that its text stays small.
  // Pieces of 2,048, 8,192 and 32,768 matches wrote one_to_one (1M
  // matches) in 136, 135 and 140 ms, and fan_out (4M) in 321, 306 and
  // 339 ms (medians of 15 and 11).
  static constexpr std::size_t kPieceMatches = std::size_t{1} << 13;

  // A piece whose text passes this many bytes hands it on as soon as the
  // pieces before it are out, instead of holding it: the text that all
  // pieces hold at once stays below (threads + parts) pieces of it. A
  // product of two relations of 1M rows each (a left row matches 1M rows,
  // 28 MB of text) held 24 GB after 6 s on 15 threads without it; with
  // pieces of at most 2 MiB it peaks at 206 MB (114 MB on one thread) and
  // writes 2.7 GB in 3 s (one thread 2.5 GB). A piece of fan_out holds
  // 1.6 MB: at 1 MiB, its pieces waited for their turn, and fan_out took
  // 0.27 s against 0.17 s.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 21;

  // A search that stops at the first item found (what would have made a
  // join step match, in --check) looks through its items in this many
  // waves of pieces, one wave on all threads at a time, and stops after
  // the wave that finds one. --check of a step whose 1M keys a side differ
  // in letter case, the first pair at the start, took 0.22 s against
  // 0.23 s in one wave (medians of 9, a busy machine).
  static constexpr std::size_t kSearchWaves = 16;

  // The query file is hashed, to tell whether it changed while it was
  // read, in pieces of this many bytes, on threads from this many pieces
  // on. Pieces of 1, 4 and 16 MiB took one_to_one 76, 78 and 77 ms, and
  // fan_out 170, 171 and 169 ms (medians of 9); threads from one piece on
  // took one_to_one at 200,000 rows (9.5 MB) 30.2 ms against 30.9 ms
  // (medians of 15). Neither difference holds.
  static constexpr std::size_t kHashPieceBytes = std::size_t{4} << 20;
  static constexpr std::size_t kHashPiecesForThreads = 4;

  // The echo written while the document is read goes out this much at a
  // time, so that its writer notices soon when it is to stop, in few
  // system calls. Stretches of 1, 4 and 16 MiB took one_to_one 76, 78 and
  // 75 ms, and fan_out 167, 171 and 178 ms (medians of 9).
  static constexpr std::size_t kEchoStretch = std::size_t{4} << 20;

  // A mapped query file of this many bytes or more gives up its pages
  // behind the passes that read it (memory/pages.h): at 10M rows a side
  // the file is about half of what a run holds. one_to_one (563 MB)
  // peaked at 0.93 GB instead of 1.23 GB in 0.549 s against 0.531 s
  // (medians of 11), chain (473 MB) at 1.34 GB instead of 1.65 GB in the
  // same time, fan_out (1.49 GB) at 2.73 GB instead of 3.20 GB. Below it
  // a file's pages weigh little, and reading them in again costs time.
  static constexpr std::size_t kTextLetGoBytes = std::size_t{64} << 20;
  // A pass that reads the text in order gives it up this much at a time:
  // each time stops every thread of the run for a moment.
  static constexpr std::size_t kLetGoBytes = std::size_t{32} << 20;

  // The output's bytes are started towards the disk this many at a time,
  // while it is written: enough to keep the calls few, small enough to
  // spread them over the writing. Stretches of 8, 32 and 128 MiB took
  // one_to_one 77, 78 and 85 ms, and fan_out (a 314 MB output) 171, 171
  // and 179 ms (medians of 9).
  static constexpr std::size_t kWritebackStretch = std::size_t{32} << 20;

  // Rows are keyed and looked up this many at a time, in stages that
  // overlap, so that the cache misses of a batch overlap; and a loop over
  // a list requests the entry it will need this many steps ahead. Batches
  // of 4, 8 and 16 rows took one_to_one 228, 220 and 230 ms on one thread
  // and 64, 67 and 66 ms on 15, two_keys 255, 262 and 269 ms on one;
  // looking 8, 16 and 32 entries ahead took small_left (whose left groups
  // place the right rows so) 449, 417 and 429 ms on one thread, one_to_one
  // 227, 220 and 220 ms (medians of 7 and 9). None of the differences
  // holds on a shared machine; these sizes are those first chosen.
  static constexpr std::size_t kBatch = 8;
  static constexpr std::size_t kAhead = 16;

  // How many entries (rows so far, kept as the counts of their keys) a
  // count of sizes keeps at once before it counts only a bound below: 16M
  // entries of two row numbers and a PositiveCount take about 400 MB.
  static constexpr std::size_t kCountBudget = std::size_t{1} << 24;

  // --check tells a product after a head up to this wide with a pair of
  // names that look alike: comparing each attribute with all before it
  // made 10^4 relations of an attribute each, every step a product, take
  // 1.2 s. A student's query is some ten attributes wide.
  static constexpr std::size_t kLookedThroughWidth = 64;

  // --check looks for what would have made a step match on steps that
  // pair up to this many attributes, whose values a row holds on the
  // stack (16 views take 256 bytes). A step of a student's query pairs
  // one to three.
  static constexpr std::size_t kMostHintedKeys = 16;

  // The address space every thread started reserves, which a memory limit
  // (ulimit -v) counts in full whether it is used or not. Left to glibc,
  // each thread reserved a stack of RLIMIT_STACK (8 MiB) and a malloc
  // arena of 64 MiB of its own, up to eight arenas a core: a 2 MB file
  // that one thread ran in 14 MB ran in every limit only from 168 MB up on
  // 2 threads, 603 MB on 15 and 2,974 MB on 64, and below failed now and
  // then with a false "out of memory". With the sizes below: from 15, 19
  // and 39 MB. Windows, which has no such limit, keeps its own sizes.
  // - Bytes of a thread's stack. No task recurses: every test passed with
  //   stacks of 32 KiB in a Debug build, and this is eight times that.
  // - Malloc arenas that all threads share, the main one among them. One
  //   arena against glibc's one a thread timed one_to_one 75.6 against
  //   75.7 ms, fan_out 175.6 against 173.8 ms (145.0 against 148.6 in 21
  //   other runs), small_left 106.7 against 110.2 ms (1M rows, 15
  //   threads, medians of 15).
  static constexpr std::size_t kStackBytes = std::size_t{256} << 10;
  static constexpr int kArenas = 1;

  // Blocks of this many bytes or more that a join step holds for a while
  // are pages of their own, given back to the system as soon as they are
  // freed; smaller ones come from operator new, for which a page each
  // would cost more than it saves. From 16, 64 and 256 KiB, one_to_one
  // took 81, 82 and 82 ms, fan_out 210, 204 and 205 ms and small_left 113,
  // 112 and 114 ms (medians of 9), and fan_out peaked at 395, 395 and
  // 399 MB: no difference that holds.
  static constexpr std::size_t kPagesFrom = std::size_t{64} << 10;

  // The threads of the run.
  std::size_t threads = 1;
  // Whether to use them however small the work is; otherwise work below
  // the thresholds is done by the calling thread alone.
  bool for_any_size = false;
  // Whether every choice takes the path of large work, for tests.
  bool large_paths = false;

  // Whether work of `size` units is shared out among the threads, where
  // `enough` units pay for starting them.
  bool shares(std::size_t size, std::size_t enough) const {
    return threads > 1 && (any_size() || size >= enough);
  }
  bool shares_rows(std::size_t rows) const { return shares(rows, kRows); }
  bool shares_bytes(std::size_t bytes) const { return shares(bytes, kBytes); }

  // How many pieces, or parts that keep memory of their own, work that is
  // shared out is cut into.
  std::size_t pieces() const { return kPiecesPerThread * threads; }
  std::size_t parts() const { return kPartsPerThread * threads; }

  // The bits of a number of parts: the fewest, from one, that give at
  // least `wanted` parts, but kMostPartBits at most.
  static unsigned part_bits(std::size_t wanted);

  // Reading the document.

  // The first stretch of a block of data lines that is searched alone, on
  // one thread, for its end, where it is at least `least` bytes; the
  // stretches after it are searched on every thread. A block shorter than
  // kBytes is not shared out anyway.
  std::size_t first_search(std::size_t least) const {
    return any_size() ? least : kBytes;
  }
  // Whether the first stretch is searched alone.
  bool searches_first_alone() const { return !any_size(); }

  // Whether a block of `lines` data lines of `bytes` bytes is read on
  // threads, a piece each.
  bool reads_in_pieces(std::size_t lines, std::size_t bytes) const {
    return lines >= 2 && shares_bytes(bytes);
  }

  // The bytes of a piece of the query file hashed at a time, and the
  // threads that hash `pieces` of them.
  std::size_t hash_piece_bytes() const {
    return large_paths ? std::size_t{64} : kHashPieceBytes;
  }
  std::size_t hash_threads(std::size_t pieces) const {
    return shares(pieces, kHashPiecesForThreads) ? threads : 1;
  }

  // Joining a step.

  // Whether the join of `left_rows` against `right_rows` is evaluated
  // from the left rows, whose groups then look each right row up once,
  // rather than from an index of the right rows.
  bool joins_from_left(std::size_t left_rows, std::size_t right_rows) const {
    return left_rows <= kFewLeftRows &&
           right_rows >= kManyMoreRightRows * left_rows;
  }
  // Whether the index of `rows` right rows is built in parts, and their
  // number when it is.
  bool indexes_in_parts(std::size_t rows) const {
    return large_paths || shares_rows(rows) || rows >= kPartedRows;
  }
  std::size_t index_parts(std::size_t rows) const;
  // How many keys a part of the index of `rows` right rows makes room for,
  // where their hashes left `unmarked` of `bits` bits unmarked (see
  // distinct_keys() in join/right_index.cc): the keys that this tells, and
  // kKeyRoomSlack more, but never more than a key a row. The large paths
  // make room for a quarter of them, so that a part that has more keys
  // than room is entered again with room for a key a row.
  std::size_t index_keys(std::size_t rows, std::size_t bits,
                         std::size_t unmarked) const;
  // Whether the matches of `rows` right rows read the rows' values where
  // they lie, rather than in copies of their own.
  bool reads_rows_in_place(std::size_t rows) const {
    return large_paths || rows >= kRowsInPlace;
  }
  // Whether the matches of `rows` left rows are counted before they are
  // found.
  bool counts_matches_first(std::size_t rows) const {
    return !large_paths && rows <= kCountedLeftRows;
  }
  // How many matches of one left row are listed with those of the others.
  std::size_t listed_matches() const {
    return large_paths ? std::size_t{1} : kListedMatches;
  }

  // Writing the result.

  // About how many matches a piece of the result holds at most, and the
  // bytes of text past which a piece hands it on at once.
  std::size_t piece_matches() const {
    return large_paths ? std::size_t{64} : kPieceMatches;
  }
  std::size_t piece_bytes() const {
    return large_paths ? std::size_t{1} : kPieceBytes;
  }
  // The bytes of the echo written at a time while the document is read.
  std::size_t echo_stretch() const {
    return large_paths ? std::size_t{64} : kEchoStretch;
  }
  // The bytes of a new output file started towards the disk at a time by
  // a thread of its own, or 0 where there is no thread for it.
  std::size_t writeback_stretch() const {
    if (threads <= 1) return 0;
    return large_paths ? std::size_t{64} << 10 : kWritebackStretch;
  }

  // Whether a mapped query file of `bytes` bytes gives up its pages
  // behind the passes that read it.
  bool lets_text_go(std::size_t bytes) const {
    return large_paths || bytes >= kTextLetGoBytes;
  }

  // The text that a pass reading it in order gives up at a time.
  std::size_t let_go_bytes() const {
    return large_paths ? std::size_t{1} : kLetGoBytes;
  }

  // The routes of a run.

  // Whether the echo of a document of `bytes` bytes is written to the
  // output while the document is read, where its standard error stream is
  // `discarded` (the null device) and the output is `written_aside`, to
  // be put in place at the end: the output may then be opened before the
  // document is read, as nobody can tell. 2M rows a side took a sixth
  // less time this way.
  bool echoes_while_reading(std::size_t bytes, bool discarded,
                            bool written_aside) const {
    return discarded && written_aside && threads > 1 && shares_bytes(bytes);
  }
  // Whether a document of `rows` rows works its result out on a thread
  // of its own while its echo is written, and is freed on a thread of
  // its own once the output is written, while the output file is closed
  // and put in place: freeing ten million rows a side takes a sixth of a
  // second, and the end of the process frees them no faster; unmapping
  // their 563 MB of text took 0.02 s more.
  bool works_beside(std::size_t rows) const { return shares_rows(rows); }
  // Whether the pages of an old output of `bytes` bytes are freed on a
  // thread of their own while the new text is written.
  bool drops_pages_beside(std::size_t bytes) const {
    return shares_bytes(bytes);
  }

 private:
  // Whether work is shared out whatever its size.
  bool any_size() const { return for_any_size || large_paths; }
};

// The policy that the environment sets: NATJOIN_THREADS=N for N threads
// however small the work (a whole number from 1 to 1024, written plainly),
// else every hardware thread for work large enough to gain from them; and
// NATJOIN_LARGE_PATHS=1 for the large paths at every size, on at least
// four threads unless NATJOIN_THREADS says otherwise. Returns false for a
// thread count that is no such number, which `policy` then keeps.
bool policy_from_environment(RunPolicy& policy);

#endif  // NATJOIN_POLICY_POLICY_H_
