// The order of a check: the blocks of the file located, each part checked,
// the findings put in file order.
#include "check/check.h"

#include <algorithm>
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "check/findings.h"
#include "diagnostics.h"
#include "scan/text_buffer.h"
#include "table.h"
#include "utils.h"

namespace {

// The same loop as the document reader's, noting where each part of a block
// lies as it goes, so that a block whose head fails to read is last in
// `blocks` with only its start known. Passes on the readers' format errors.
void walk_blocks(std::string_view text, std::vector<BlockLayout>& blocks) {
  TextBuffer buffer(owned_text(std::string(text)));
  std::istream in(&buffer);
  std::string line;
  std::getline(in, line);
  while (!in.fail()) {
    dropsp(in);
    if (in.fail()) break;
    blocks.push_back(BlockLayout{buffer.taken(), 0, 0});
    Table table;
    in >> table.head;
    blocks.back().head_end = buffer.taken();
    in >> table.rows;
    blocks.back().rows_end = buffer.taken();
  }
}

}  // namespace

std::size_t line_of(std::string_view text, std::size_t offset) {
  const auto end =
      text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
  return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

std::vector<BlockLayout> lay_out(std::string_view text) {
  std::vector<BlockLayout> blocks;
  walk_blocks(text, blocks);
  return blocks;
}

std::vector<Finding> check_document(std::string_view text,
                                    const Algebra& algebra) {
  std::vector<Finding> findings;
  check_query_line(text, algebra, findings);
  const std::vector<BlockLayout> blocks = lay_out(text);
  for (std::size_t i = 0; i < blocks.size() && i < algebra.tables.size(); ++i) {
    check_head(text, blocks[i], algebra.tables[i], findings);
    check_rows(text, blocks[i], algebra.tables[i], findings);
  }
  check_relations(algebra, blocks, findings);
  std::stable_sort(
      findings.begin(), findings.end(),
      [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  return findings;
}

std::vector<Finding> check_failed_read(std::string_view text,
                                       std::size_t error_offset) {
  std::vector<BlockLayout> blocks;
  try {
    walk_blocks(text, blocks);
  } catch (const FormatError&) {
    const std::size_t error_line = line_of(text, error_offset);
    if (!blocks.empty() &&
        error_line > line_of(text, blocks.back().head_begin)) {
      return {
          Finding{blocks.back().head_begin, finding_head_runs_on(error_line)}};
    }
  }
  return {};
}
