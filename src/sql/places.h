#ifndef NATJOIN_SQL_PLACES_H_
#define NATJOIN_SQL_PLACES_H_

// Where each relation block and each of its rows starts in the text, as the
// readers report it: what a refusal of natjoin --sql points at.

#include <cstddef>
#include <vector>

#include "scan/reporter.h"

class Places : public Reporter {
 public:
  void block(std::size_t begin) override {
    blocks_.push_back(Block{begin, {}});
  }
  void rows(std::vector<RowPlace> rows) override {
    std::vector<std::size_t>& begins = blocks_.back().rows;
    for (const RowPlace& row : rows) begins.push_back(row.begin);
  }

  // Where row `row` of block `block`, both counted from 0 in file order,
  // starts; kNone for one that was not reported.
  std::size_t row_begin(std::size_t block, std::size_t row) const {
    if (block >= blocks_.size() || row >= blocks_[block].rows.size()) {
      return kNone;
    }
    return blocks_[block].rows[row];
  }

 private:
  struct Block {
    std::size_t begin;
    std::vector<std::size_t> rows;
  };

  std::vector<Block> blocks_;
};

#endif  // NATJOIN_SQL_PLACES_H_
