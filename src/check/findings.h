#ifndef NATJOIN_CHECK_FINDINGS_H_
#define NATJOIN_CHECK_FINDINGS_H_

// The parts of a check, each in a file of its own, and where the blocks of
// the file lie, which they share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "check/check.h"

// Where one relation block lies in the text: its head from the relation's
// name to the ")" that closes it, then its data rows up to the line that
// ends them (or the end of the text).
struct BlockLayout {
  std::size_t head_begin;
  std::size_t head_end;
  std::size_t rows_end;
};

// The blocks of a document, in file order, found by reading the text with
// the readers of a run; one per relation of the Algebra read from it.
std::vector<BlockLayout> lay_out(std::string_view text);

// The 1-based line of the byte at `offset` of `text`.
std::size_t line_of(std::string_view text, std::size_t offset);

// At most this many findings of one kind are told for one relation; then
// one finding counts the rest.
constexpr std::size_t kShownPerKind = 3;

void check_query_line(std::string_view text, const Algebra& algebra,
                      std::vector<Finding>& findings);
void check_head(std::string_view text, const BlockLayout& block,
                const Table& table, std::vector<Finding>& findings);
void check_rows(std::string_view text, const BlockLayout& block,
                const Table& table, std::vector<Finding>& findings);
void check_relations(const Algebra& algebra,
                     const std::vector<BlockLayout>& blocks,
                     std::vector<Finding>& findings);

#endif  // NATJOIN_CHECK_FINDINGS_H_
