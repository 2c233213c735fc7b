#ifndef NATJOIN_TASKS_ONCE_H_
#define NATJOIN_TASKS_ONCE_H_

// A value made at most once, by whichever thread first needs it: memory
// that most runs never need is not asked for up front.

#include <mutex>

// Any thread may ask for the value at once; each gets it made.
template <typename T>
class MadeOnce {
 public:
  // Returns the value, made by `make(value)` if no thread has made it yet.
  template <typename Make>
  T& get(Make make) {
    std::call_once(made_, [&] { make(value_); });
    return value_;
  }

 private:
  std::once_flag made_;
  T value_;
};

#endif  // NATJOIN_TASKS_ONCE_H_
