#ifndef NATJOIN_CHECK_CHECK_H_
#define NATJOIN_CHECK_CHECK_H_

// The door to natjoin --check: the places where a query file may not mean
// what its writer meant, judged from what the readers of a run report as
// they read it; nothing here reads the file again. The run itself is not
// changed by anything here. A Checker is used by one thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "scan/reporter.h"
#include "tasks/tasks.h"

// One thing to tell: where in the file (a byte offset), how grave, and
// what. A warning is something the file may not mean; a note only tells.
struct Finding {
  enum class Kind { kWarning, kNote };

  std::size_t offset;
  std::string text;
  Kind kind = Kind::kWarning;
};

class Seen;

class Checker {
 public:
  Checker();
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // What the readers of the text to check are to report to.
  Reporter& reporter();

  // Returns the findings of `text`, read into `algebra` without error and
  // reported to reporter(), in file order. The join steps are evaluated on
  // the threads that `parallelism` gives.
  std::vector<Finding> judge(std::string_view text, const Algebra& algebra,
                             Parallelism parallelism = {}) const;

  // Returns the findings of `text`, whose reading into `algebra`, reported
  // to reporter(), failed with a format error at `error_offset`: those of
  // what was read before it, and what may explain it, in file order.
  std::vector<Finding> judge_failed_read(std::string_view text,
                                         const Algebra& algebra,
                                         std::size_t error_offset) const;

 private:
  std::unique_ptr<Seen> seen_;
};

#endif  // NATJOIN_CHECK_CHECK_H_
