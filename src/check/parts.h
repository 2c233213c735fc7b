#ifndef NATJOIN_CHECK_PARTS_H_
#define NATJOIN_CHECK_PARTS_H_

// The parts of a check, each in a file of its own, and what they share.

#include <cstddef>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "check/check.h"
#include "policy/policy.h"
#include "query/plan.h"
#include "records/record.h"
#include "scan/seen.h"
#include "table.h"
#include "tasks/tasks.h"
#include "utils.h"

// A data row that looks like a head line, and the relation it names.
struct HeadAsRow {
  std::string name;
  std::size_t offset;
  std::string relation;  // the relation it is read as a row of
};

// The 1-based line of the byte at `offset` of `text`.
std::size_t line_of(std::string_view text, std::size_t offset);

// At most this many findings of one kind are told for one relation; then
// one finding counts the rest.
constexpr std::size_t kShownPerKind = 3;

// `algebra` and its plan `plan` are null when the file failed to read:
// its relations are then not all known.
void check_query_line(std::string_view text, const QueryLineSeen& query,
                      const Algebra* algebra, const QueryPlan* plan,
                      const std::vector<HeadAsRow>& heads_as_rows,
                      std::vector<Record>& findings);

// `header` is null for the head whose reading failed.
void check_head(std::string_view text, const BlockSeen& block,
                const Header* header, std::vector<Record>& findings);

// Where the rows of a file first hold a byte beyond ASCII that ends a
// value, by whether a UTF-8 sequence starts there or a byte of a
// single-byte encoding (such as Latin-2) stands alone; kNoOffset where none.
struct Encodings {
  std::size_t utf8 = kNoOffset;
  std::size_t single_byte = kNoOffset;
  std::size_t rows = 0;  // the rows with either
  bool mixed() const { return utf8 != kNoOffset && single_byte != kNoOffset; }
};

// The encodings of the rows of the first `count` blocks of `seen`.
Encodings encodings_of(std::string_view text, const Seen& seen,
                       std::size_t count);

// One finding for a file whose rows mix two encodings.
void check_encodings(std::string_view text, const Encodings& encodings,
                     std::vector<Record>& findings);

// The rows of a file that mixes encodings and hold a byte beyond ASCII are
// told by check_encodings() alone.
void check_rows(std::string_view text, const BlockSeen& block,
                const Table& table, const Encodings& encodings,
                std::vector<HeadAsRow>& heads_as_rows,
                std::vector<Record>& findings);

// `plan` is the plan of `algebra`, and `sizes` the sizes of its steps; the
// values of a step that matches nothing are looked through on the threads
// that `policy` gives. What follows from `heads_as_rows`, told at
// each head, is not told again.
void check_relations(const Algebra& algebra,
                     const std::vector<BlockSeen>& blocks,
                     const QueryPlan& plan, const QuerySizes& sizes,
                     const std::vector<HeadAsRow>& heads_as_rows,
                     RunPolicy policy, std::vector<Record>& findings);

#endif  // NATJOIN_CHECK_PARTS_H_
