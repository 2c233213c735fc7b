// The order of a check: the blocks of the file located, each part checked,
// the findings put in file order.
#include "check/check.h"

#include <algorithm>
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "algebra.h"
#include "check/findings.h"
#include "diagnostics.h"
#include "scan/text_buffer.h"
#include "table.h"
#include "utils.h"

// The same loop as the document reader's, with the position noted before
// and after each part of a block.
std::vector<BlockLayout> lay_out(const std::string& text) {
  TextBuffer buffer(std::make_shared<const std::string>(text));
  std::istream in(&buffer);
  std::string line;
  std::getline(in, line);
  std::vector<BlockLayout> blocks;
  while (!in.fail()) {
    dropsp(in);
    if (in.fail()) break;
    BlockLayout block{buffer.taken(), 0, 0};
    Table table;
    in >> table.head;
    block.head_end = buffer.taken();
    in >> table.rows;
    block.rows_end = buffer.taken();
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<Finding> check_document(const std::string& text,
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

namespace {

std::size_t line_at(const std::string& text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(
                 text.begin(),
                 text.begin() +
                     static_cast<std::ptrdiff_t>(std::min(offset, text.size())),
                 '\n'));
}

}  // namespace

std::vector<Finding> check_failed_read(const std::string& text,
                                       std::size_t error_offset) {
  TextBuffer buffer(std::make_shared<const std::string>(text));
  std::istream in(&buffer);
  std::string line;
  std::getline(in, line);
  std::size_t head_begin = 0;
  try {
    while (!in.fail()) {
      dropsp(in);
      if (in.fail()) break;
      head_begin = buffer.taken();
      Table table;
      in >> table;
    }
  } catch (const FormatError&) {
    const std::size_t error_line = line_at(text, error_offset);
    if (error_line > line_at(text, head_begin)) {
      return {Finding{head_begin, finding_head_runs_on(error_line)}};
    }
  }
  return {};
}
