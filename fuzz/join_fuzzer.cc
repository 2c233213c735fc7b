// Joins small random relations with DataMerge and HeaderMerge, with each
// join engine on its own in a few ranges of left rows, and with a plain
// nested loop that follows the definition of the join step by step; all
// must give the same header and the same rows in the same order.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algebra.h"
#include "join/join.h"
#include "join/plan.h"
#include "policy/policy.h"
#include "table.h"
#include "write/parallel_rows.h"

namespace {

// Few names, types and values, so that attributes are shared, duplicated or
// differ only in type, and rows match and repeat often.
Header draw_header(FuzzedDataProvider& in) {
  static const char* const kNames[] = {"a", "b", "c"};
  static const char* const kTypes[] = {"int", "char(1)"};
  Header header(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (Attribute& a : header) {
    a.name = in.PickValueInArray(kNames);
    a.type = in.PickValueInArray(kTypes);
  }
  return header;
}

Rows draw_rows(FuzzedDataProvider& in, const Header& header) {
  // Short values, numbers of 8 to 16 digits that differ only in leading
  // zeros, and longer values: each kind of key the index packs differently.
  static const char* const kValues[] = {
      "",         "0",         "1",        "2",
      "00000001", "000000001", "10000000", "12345678901234567",
      "abcdefgh"};
  Rows rows;
  // Enough rows to fill several batches of the join, and to make one side
  // many times the other.
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 40);
  for (std::size_t i = 0; i < count; ++i) {
    // Rows may be shorter or longer than their header.
    Row row(in.ConsumeIntegralInRange<std::size_t>(0, header.size() + 1));
    for (std::string& value : row) value = in.PickValueInArray(kValues);
    rows.push_back(row);
  }
  return rows;
}

// Index of the first attribute of `header` equal to `a`, or header.size().
std::size_t position(const Header& header, const Attribute& a) {
  std::size_t i = 0;
  while (i < header.size() && !(header[i] == a)) ++i;
  return i;
}

bool pair_matches(const Row& l, const Row& r, const Header& left,
                  const Header& right) {
  for (const Attribute& a : right) {
    const std::size_t lp = position(left, a);
    if (lp == left.size()) continue;
    const std::size_t rp = position(right, a);
    if (lp >= l.size() || rp >= r.size() || l[lp] != r[rp]) return false;
  }
  return true;
}

Rows nested_loop_join(const Rows& left_rows, const Rows& right_rows,
                      const Header& left, const Header& right) {
  Rows result;
  for (RowView left_view : left_rows) {
    const Row l = left_view.to_row();
    for (RowView right_view : right_rows) {
      const Row r = right_view.to_row();
      if (!pair_matches(l, r, left, right)) continue;
      Row row = l;
      for (const Attribute& a : right) {
        if (position(left, a) != left.size()) continue;
        const std::size_t rp = position(right, a);
        row.push_back(rp < r.size() ? r[rp] : std::string());
      }
      result.push_back(row);
    }
  }
  return result;
}

// The rows that `engine` gives, produced in `ranges` ranges of left rows.
Rows engine_join(Engine engine, std::size_t ranges, const Rows& left_rows,
                 const Rows& right_rows, const Header& left,
                 const Header& right) {
  const JoinPlan plan = plan_join(left, right);
  const std::unique_ptr<JoinEngine> built =
      build_engine(engine, left_rows, right_rows, plan);
  Rows result;
  const RowView nothing(nullptr, nullptr, 0);
  for (const RowRange& range : split_rows(left_rows.size(), ranges)) {
    Rows part;
    produce_matches(*built, left_rows, range, part);
    for (RowView row : part) result.add_row(row, nothing);
  }
  return result;
}

Header plain_header_merge(const Header& left, const Header& right) {
  Header result = left;
  for (const Attribute& a : right) {
    if (position(result, a) == result.size()) result.push_back(a);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Header left = draw_header(in);
  const Header right = draw_header(in);
  const Rows left_rows = draw_rows(in, left);
  const Rows right_rows = draw_rows(in, right);
  const Rows want = nested_loop_join(left_rows, right_rows, left, right);
  if (DataMerge(left_rows, right_rows, left, right) != want) std::abort();
  const std::size_t ranges = in.ConsumeIntegralInRange<std::size_t>(1, 4);
  std::ostringstream want_text;
  want_text << want;
  for (Engine engine : {Engine::kRightIndex, Engine::kLeftGroups}) {
    if (engine_join(engine, ranges, left_rows, right_rows, left, right) !=
        want) {
      std::abort();
    }
    // The same rows, from an engine built by several threads and found by
    // several, in the same bytes; and so on the paths of large work.
    for (const bool large_paths : {false, true}) {
      const RunPolicy policy{ranges + 1, true, large_paths};
      const std::unique_ptr<JoinEngine> built = build_engine(
          engine, left_rows, right_rows, plan_join(left, right), policy);
      std::ostringstream written;
      write_rows_in_parallel(*built, left_rows, written, policy);
      if (written.str() != want_text.str()) std::abort();
    }
  }
  if (HeaderMerge(left, right) != plain_header_merge(left, right)) {
    std::abort();
  }
  return 0;
}
