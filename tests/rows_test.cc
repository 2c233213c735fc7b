// How Rows keeps its rows: each way of adding them, alone or by parts that
// threads fill, must give the rows added, whether they all hold as many
// values or not.
#include "rows/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rows/extent.h"
#include "rows/fill.h"
#include "rows/line_starts.h"
#include "rows/piece_copy.h"
#include "rows/source_text.h"
#include "rows/value_end.h"
#include "tasks/tasks.h"

namespace {

using RowList = std::vector<Row>;

// The threads that fill parts of the room made for rows at once.
constexpr std::size_t kThreads = 3;

// The rows of `list` from row `begin` on, `count` of them at most.
RowList slice(const RowList& list, std::size_t begin, std::size_t count) {
  const std::size_t end = std::min(list.size(), begin + count);
  return RowList(list.begin() + static_cast<std::ptrdiff_t>(begin),
                 list.begin() + static_cast<std::ptrdiff_t>(end));
}

// The line that the writer gives for `row`, without its line end.
std::string line_of(const Row& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += ',';
    line += row[i];
  }
  return line;
}

std::string lines_of(const RowList& list) {
  std::string lines;
  for (const Row& row : list) lines += line_of(row) + "\n";
  return lines;
}

RowList read_back(const Rows& rows) {
  RowList list;
  for (const RowView row : rows) list.push_back(row.to_row());
  return list;
}

Rows pushed(const RowList& list) {
  Rows rows;
  for (const Row& row : list) rows.push_back(row);
  return rows;
}

// Adds the ends of the values of `row` to `add_end`, as a reader finds
// them in its line.
template <typename AddEnd>
void add_ends(const Row& row, AddEnd add_end) {
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    end += static_cast<std::uint32_t>(row[i].size() + (i > 0 ? 1 : 0));
    add_end(end);
  }
}

// Adds the rows of `list` as lines in written form, from `text` on, which
// holds them; returns where the text after them starts.
const char* add_written(Rows& rows, const RowList& list, const char* text) {
  for (const Row& row : list) {
    const std::size_t first_value = rows.value_count();
    add_ends(row, [&](std::uint32_t end) { rows.add_value_end(end); });
    const char* end = text + line_of(row).size();
    rows.add_written_row(text, end, first_value);
    text = end + 1;
  }
  return text;
}

Rows written(const RowList& list) {
  const std::string text = lines_of(list);
  Rows rows;
  add_written(rows, list, text.data());
  return rows;
}

Rows shared(const RowList& list) {
  const std::shared_ptr<const SourceText> source = owned_text(lines_of(list));
  Rows rows;
  rows.share(source, source->data());
  add_written(rows, list, source->data());
  return rows;
}

// Each row of `list` as its first value and the rest, in two lists, so
// that it can be added as the join of the two.
struct Halves {
  explicit Halves(const RowList& list) {
    for (const Row& row : list) {
      const std::ptrdiff_t cut = row.empty() ? 0 : 1;
      heads.push_back(Row(row.begin(), row.begin() + cut));
      tails.push_back(Row(row.begin() + cut, row.end()));
    }
  }
  Rows heads;
  Rows tails;
};

Rows joined(const RowList& list) {
  const Halves halves(list);
  Rows rows;
  for (std::size_t i = 0; i < list.size(); ++i) {
    rows.add_row(halves.heads[i], halves.tails[i]);
  }
  return rows;
}

// The rows of `list` in parts of `part` rows, by every way of adding
// several rows at once.
Rows appended(const RowList& list, std::size_t part) {
  Rows rows;
  for (std::size_t i = 0; i < list.size(); i += part) {
    rows.append(pushed(slice(list, i, part)));
  }
  return rows;
}

Rows copied_in_place(const RowList& list, std::size_t part) {
  const std::shared_ptr<const SourceText> source = owned_text(lines_of(list));
  std::vector<Rows> pieces;
  const char* next = source->data();
  for (std::size_t i = 0; i < list.size(); i += part) {
    pieces.emplace_back();
    pieces.back().share(source, next);
    next = add_written(pieces.back(), slice(list, i, part), next);
  }
  // An empty piece between the others holds no rows of any width.
  pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(pieces.size() / 2),
                Rows());
  Rows rows;
  rows.share(source, source->data());
  const std::vector<Rows::PieceCopy> copies = rows.make_room_for(pieces);
  if (!list.empty() && copies.size() != pieces.size()) {
    throw std::logic_error("the pieces were not copied in place");
  }
  run_tasks(kThreads, copies.size(), [&](std::size_t i) { copies[i].copy(); });
  return rows;
}

Rows filled(const RowList& list, std::size_t part) {
  const Halves halves(list);
  std::vector<Rows::Extent> extents((list.size() + part - 1) / part);
  for (std::size_t i = 0; i < list.size(); ++i) {
    extents[i / part].add_row(halves.heads[i], halves.tails[i]);
  }
  Rows rows;
  std::vector<Rows::Filler> fillers = rows.make_room(extents);
  run_tasks(kThreads, fillers.size(), [&](std::size_t p) {
    for (std::size_t i = p * part; i < std::min(list.size(), p * part + part);
         ++i) {
      fillers[p].add_row(halves.heads[i], halves.tails[i]);
    }
  });
  return rows;
}

Rows filled_in_place(const RowList& list, std::size_t part) {
  const std::shared_ptr<const SourceText> source = owned_text(lines_of(list));
  std::vector<Rows::Extent> extents((list.size() + part - 1) / part);
  for (std::size_t i = 0; i < list.size(); ++i) {
    extents[i / part].add_row(list[i].size(), line_of(list[i]).size() + 1);
  }
  Rows rows;
  rows.share(source, source->data());
  std::vector<Rows::SharedFiller> fillers =
      rows.make_room_in_shared_text(extents);
  run_tasks(kThreads, fillers.size(), [&](std::size_t p) {
    Rows::SharedFiller& filler = fillers[p];
    for (std::size_t i = p * part; i < std::min(list.size(), p * part + part);
         ++i) {
      const std::size_t first_value = filler.value_count();
      add_ends(list[i], [&](std::uint32_t end) { filler.add_value_end(end); });
      filler.add_shared_row(first_value, line_of(list[i]).size());
    }
  });
  return rows;
}

struct Way {
  std::string name;
  std::function<Rows(const RowList&)> add;
};

std::vector<Way> ways() {
  std::vector<Way> all = {{"push_back", pushed},
                          {"add_written_row", written},
                          {"add_written_row in shared text", shared},
                          {"add_row", joined}};
  // By parts of one row, of two and of three, so that rows of another
  // width come within a part and between parts.
  for (const std::size_t part : {1u, 2u, 3u}) {
    const std::string rows = " by " + std::to_string(part) + " row(s)";
    all.push_back({"append" + rows,
                   [part](const RowList& l) { return appended(l, part); }});
    all.push_back({"make_room_for" + rows, [part](const RowList& l) {
                     return copied_in_place(l, part);
                   }});
    all.push_back({"make_room" + rows,
                   [part](const RowList& l) { return filled(l, part); }});
    all.push_back({"make_room_in_shared_text" + rows, [part](const RowList& l) {
                     return filled_in_place(l, part);
                   }});
  }
  return all;
}

}  // namespace

TEST(RowsKept, GiveBackTheRowsAddedByEveryWay) {
  const struct {
    const char* what;
    RowList rows;
    bool one_width;
  } cases[] = {
      {"no rows", {}, true},
      {"rows of two values", {{"1", "a"}, {"2", "b"}, {"3", "c"}}, true},
      {"rows of no values", {{}, {}, {}}, true},
      {"empty values", {{""}, {"x"}, {""}}, true},
      {"a short row, then a long one, after rows of one width",
       {{"1", "a"}, {"2", "b"}, {"3"}, {"4", "d", "extra"}},
       false},
      {"one short row first",
       {{"1"}, {"2", "b"}, {"3", "c"}, {"4", "d"}},
       false},
      {"a row of no values among others",
       {{"1", "a"}, {"2", "b"}, {}, {"4", "d"}, {"5", "e"}},
       false},
      {"the last row long", {{"1"}, {"2"}, {"3"}, {"4"}, {"5", "e"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rows want = pushed(c.rows);
    for (const Way& way : ways()) {
      SCOPED_TRACE(way.name);
      const Rows got = way.add(c.rows);
      EXPECT_EQ(c.rows, read_back(got));
      EXPECT_EQ(lines_of(c.rows), got.text());
      EXPECT_EQ(c.one_width, got.one_width());
      EXPECT_EQ(want, got);
    }
  }
}

TEST(RowsKept, StayReadableWhenRowsOfAnotherWidthFollow) {
  // Rows of one width, then each way of adding a row of another.
  const RowList before = {{"1", "a"}, {"2", "b"}, {"3", "c"}};
  const Row longer = {"4", "d", "e"};
  const Rows more = {longer};
  const Rows none = {{}};
  const std::shared_ptr<const SourceText> source =
      owned_text(lines_of(before) + line_of(longer) + "\n");
  const std::vector<std::pair<const char*, std::function<void(Rows&)>>> adds = {
      {"push_back", [&](Rows& rows) { rows.push_back(longer); }},
      {"add_row", [&](Rows& rows) { rows.add_row(more[0], none[0]); }},
      {"append", [&](Rows& rows) { rows.append(more); }},
      {"add_written_row in shared text",
       [&](Rows& rows) { add_written(rows, {longer}, rows.shared_end()); }},
  };
  for (const auto& add : adds) {
    SCOPED_TRACE(add.first);
    Rows rows;
    rows.share(source, source->data());
    add_written(rows, before, source->data());
    ASSERT_TRUE(rows.one_width());
    add.second(rows);
    EXPECT_FALSE(rows.one_width());
    RowList want = before;
    want.push_back(longer);
    EXPECT_EQ(want, read_back(rows));
    EXPECT_EQ(pushed(want), rows);
  }
}

// Rows that all hold as many values may still be kept row by row, as when
// room is made for rows whose count tells no width; they are the same rows.
TEST(RowsKept, AreEqualWhetherKeptByWidthOrRowByRow) {
  const RowList list = {{"1", "a"}, {"2", "b"}};
  Rows::Extent extent;
  extent.rows = 2;
  extent.values = 4;
  extent.bytes = 8;
  Rows by_rows;
  std::vector<Rows::Filler> fillers = by_rows.make_room({extent});
  const Halves halves(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    fillers[0].add_row(halves.heads[i], halves.tails[i]);
  }
  ASSERT_FALSE(by_rows.one_width());
  const Rows by_width = pushed(list);
  ASSERT_TRUE(by_width.one_width());
  EXPECT_EQ(by_width, by_rows);
  EXPECT_EQ(by_rows, by_width);
  EXPECT_NE(pushed({{"1", "a"}, {"2", "c"}}), by_rows);
  EXPECT_NE(pushed({{"1", "a"}, {"2"}}), by_rows);
}

// Room made for rows of one width has no place for a row of another, as
// no part may change what the others fill; room counted for rows of
// several widths takes any.
TEST(RowsKept, FillersTakeOnlyRowsAsCounted) {
  const Rows two = {{"1", "a"}};
  const Rows one = {{"2"}};
  const Rows none = {{}};
  // Room for two rows: "1,a" and another of two values, or "1,a" and "2".
  const struct {
    const char* what;
    std::uint64_t values, bytes, width;
    bool mixed;
    bool throws;
  } cases[] = {
      {"counted as rows of two values", 4, 8, 2, false, true},
      {"counted as rows of several widths", 3, 6, 2, true, false},
      {"counted with no width", 3, 6, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rows::Extent extent;
    extent.rows = 2;
    extent.values = c.values;
    extent.bytes = c.bytes;
    extent.width = c.width;
    extent.mixed = c.mixed;
    Rows rows;
    std::vector<Rows::Filler> fillers = rows.make_room({extent});
    fillers[0].add_row(two[0], none[0]);
    if (c.throws) {
      EXPECT_THROW(fillers[0].add_row(one[0], none[0]), std::logic_error);
    } else {
      fillers[0].add_row(one[0], none[0]);
      EXPECT_EQ((RowList{{"1", "a"}, {"2"}}), read_back(rows));
      EXPECT_FALSE(rows.one_width());
    }
  }
}

TEST(RowsKept, SharedFillersTakeOnlyRowsAsCounted) {
  // Room for "1" and "2", rows of one value each, in shared text; the first
  // row's value ends and where it tells its values start.
  const struct {
    const char* what;
    std::vector<std::uint32_t> ends;
    std::size_t first_value;
    bool throws;
  } cases[] = {
      {"as counted", {1}, 0, false},
      {"a value end before the row's own", {1, 1}, 1, true},
      {"two values", {0, 1}, 0, true},
      {"values past the last value end", {1}, 2, true},
  };
  const std::shared_ptr<const SourceText> source = owned_text("1\n2\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rows::Extent extent;
    extent.add_row(1, 2);
    extent.add_row(1, 2);
    Rows rows;
    rows.share(source, source->data());
    std::vector<Rows::SharedFiller> fillers =
        rows.make_room_in_shared_text({extent});
    for (const std::uint32_t end : c.ends) fillers[0].add_value_end(end);
    if (c.throws) {
      EXPECT_THROW(fillers[0].add_shared_row(c.first_value, 1),
                   std::logic_error);
      continue;
    }
    fillers[0].add_shared_row(c.first_value, 1);
    fillers[0].add_value_end(1);
    fillers[0].add_shared_row(1, 1);
    EXPECT_EQ((RowList{{"1"}, {"2"}}), read_back(rows));
    EXPECT_TRUE(rows.one_width());
  }
}

// Value ends are kept in 32 bits: a row of 4 GiB or more is refused where
// its ends are taken, never kept cut short.
TEST(RowsKept, TakeValueEndsShortOf4GiBOnly) {
  EXPECT_EQ(UINT32_MAX, end_in_row(UINT32_MAX));
  EXPECT_THROW(end_in_row(std::uint64_t{UINT32_MAX} + 1), std::length_error);
}

// Starts past 4 GiB, added one by one or as room is made, turn the starts
// kept before them to 8 bytes each without changing one.
TEST(RowsKept, KeepLineStartsPast4GiB) {
  constexpr std::uint64_t kPast = std::uint64_t{UINT32_MAX} + 1;
  const struct {
    const char* what;
    bool by_room;
  } cases[] = {{"added one by one", false}, {"written into room", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineStarts starts;
    starts.push_back(0);
    starts.push_back(UINT32_MAX);
    if (c.by_room) {
      starts.resize(4, kPast + 7);
      starts.set(2, kPast);
      starts.set(3, kPast + 7);
    } else {
      starts.push_back(kPast);
      starts.push_back(kPast + 7);
    }
    ASSERT_EQ(4u, starts.size());
    EXPECT_EQ(0u, starts[0]);
    EXPECT_EQ(std::uint64_t{UINT32_MAX}, starts[1]);
    EXPECT_EQ(kPast, starts[2]);
    EXPECT_EQ(kPast + 7, starts[3]);
  }
}
