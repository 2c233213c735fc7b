#ifndef NATJOIN_TASKS_BESIDE_H_
#define NATJOIN_TASKS_BESIDE_H_

// Work done on a thread of its own while the caller does other work: how
// a run works out its result while the echo of the document is written,
// and frees the old output's cached pages while the new text is written.

#include <exception>
#include <functional>
#include <thread>

// Started, waited for and destroyed by one thread; the work runs on
// another. The work and the caller may only read what they share until
// wait() has returned.
class Beside {
 public:
  // Starts `work` on a thread of its own. Where the system gives no
  // thread, the work is done by wait() instead.
  explicit Beside(std::function<void()> work);
  // Waits for the work as wait() does, but drops what it threw.
  ~Beside();
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // Returns once the work has ended, and throws what it threw, once.
  void wait();

 private:
  void join();
  void run();

  std::function<void()> work_;  // the work, until it is done
  std::thread thread_;
  std::exception_ptr error_;
};

#endif  // NATJOIN_TASKS_BESIDE_H_
