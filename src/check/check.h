#ifndef NATJOIN_CHECK_CHECK_H_
#define NATJOIN_CHECK_CHECK_H_

// The door to natjoin --check: the places where a query file may not mean
// what its writer meant, judged from what the readers of a run reported as
// they read it, kept by the recorder, and from the plan of the query and
// the sizes of its steps; nothing here reads the file again, and no step's
// rows are made. The run itself is not changed by anything here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "policy/policy.h"
#include "query/plan.h"
#include "records/record.h"
#include "scan/seen.h"
#include "tasks/tasks.h"

// Returns the findings of `text`, read into `algebra` without error and
// reported to `seen`, in file order: warnings and notes. `plan` is the
// plan of `algebra` and `sizes` the sizes of its steps; what needs many
// rows looked through is on the threads that `policy` gives.
std::vector<Record> judge(std::string_view text, const Algebra& algebra,
                          const Seen& seen, const QueryPlan& plan,
                          const QuerySizes& sizes, RunPolicy policy = {});

// Returns the findings of `text`, whose reading into `algebra`, reported
// to `seen`, failed with a format error at `error_offset`: those of what
// was read before it, and what may explain it, in file order.
std::vector<Record> judge_failed_read(std::string_view text,
                                      const Algebra& algebra, const Seen& seen,
                                      std::size_t error_offset);

// Returns the findings of a file that starts with `start` and whose first
// line is no query line, for `refusal`, the run's message: the run's error,
// after what the file is (UTF-16 text, a zip archive) or seems meant to be.
std::vector<Record> judge_refused(std::string_view start,
                                  const std::string& refusal);

#endif  // NATJOIN_CHECK_CHECK_H_
