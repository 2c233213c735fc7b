#ifndef NATJOIN_CHECK_CHECK_H_
#define NATJOIN_CHECK_CHECK_H_

// The door to natjoin --check: the places where a query file that reads
// without error may not mean what its writer meant. The run itself is not
// changed by anything here. Nothing is kept between calls.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"

// One thing to tell: where in the file (a byte offset) and what.
struct Finding {
  std::size_t offset;
  std::string text;
};

// Returns the findings of `text`, which `algebra` has been read from
// without error, in file order.
std::vector<Finding> check_document(std::string_view text,
                                    const Algebra& algebra);

// Returns what helps to understand a read error at `error_offset` of
// `text`: a head line whose error lies on a later line ran on past the line
// it started on.
std::vector<Finding> check_failed_read(std::string_view text,
                                       std::size_t error_offset);

#endif  // NATJOIN_CHECK_CHECK_H_
