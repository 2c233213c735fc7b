#ifndef NATJOIN_JOIN_ENGINES_H_
#define NATJOIN_JOIN_ENGINES_H_

// The builders of the two engines, which choose.cc calls.

#include <memory>

#include "join/join.h"
#include "join/plan.h"
#include "policy/policy.h"
#include "table.h"
#include "tasks/tasks.h"

std::unique_ptr<JoinEngine> build_right_index(const Rows& left_rows,
                                              const Rows& right_rows,
                                              const JoinPlan& plan,
                                              RunPolicy policy);

std::unique_ptr<JoinEngine> build_left_groups(const Rows& left_rows,
                                              const Rows& right_rows,
                                              const JoinPlan& plan,
                                              RunPolicy policy);

// Returns `rows` when it is below kNoNumber, so that a row number fits in
// 32 bits, and throws std::length_error otherwise, before any room is made
// for that many rows.
std::size_t checked_rows(std::size_t rows);

#endif  // NATJOIN_JOIN_ENGINES_H_
