#ifndef NATJOIN_ALGEBRA_H_
#define NATJOIN_ALGEBRA_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "policy/policy.h"
#include "rows/source_text.h"
#include "table.h"
#include "tasks/beside.h"
#include "tasks/tasks.h"
#include "write/echo_block.h"

class Reporter;
struct QueryPlan;

// The query document: the relation names of the query line, such as
// join(Student,Exam), and every relation that follows it in the file.
class Algebra {
 public:
  // Returns a copy of the first relation called `name`, or a default Table.
  Table table(std::string name) const;

  // Returns the natural join of the relations in `names`, left to right,
  // under the name "result". Without names the result has no attributes and
  // no rows. The document itself is left unchanged.
  Table execute() const;

  // Writes what the table writer writes for execute(), without holding the
  // rows of the result: the last join writes each row as it is found.
  void write_result(std::ostream& out) const;

  // Returns the plan of the join of `names`, which reads this document:
  // it must outlive the plan and stay unchanged.
  QueryPlan plan() const;

  // The rows of all its relations, which the policy weighs a thread
  // beside by.
  std::size_t rows() const;

  std::vector<std::string> names;
  std::vector<Table> tables;
};

// Writes the result of an Algebra, which must outlive it, as many times as
// asked, each time as write_result() does. What the first write works out
// (the joins before the last, and the index of the last) is kept for the
// next, so a second write only finds and writes the rows again.
class ResultWriter {
 public:
  explicit ResultWriter(const Algebra& algebra, RunPolicy policy = {});
  // A writer of the document `algebra`, which nothing else reads the rows
  // of: once the joins before the last are worked out, the relations that
  // only they read give back their row index (Rows::give_back_index()),
  // which their echo does not read, on a thread of its own while the index
  // of the last join is built where the policy finds them large enough.
  // They then answer only the echo, once write() has begun.
  ResultWriter(Algebra& algebra, RunPolicy policy, bool gives_back_inputs);
  ~ResultWriter();
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  void write(std::ostream& out);

  // Works out what the first write() needs before it writes a byte: the
  // joins before the last, and the index of the last. May run on another
  // thread while the document is written, as long as nothing else uses
  // this writer until it has returned. A failure is kept, for write() to
  // throw where it would have thrown without it.
  void prepare() noexcept;

 private:
  struct Kept;
  void build_engine();
  void give_back_inputs();

  const Algebra& algebra_;
  RunPolicy policy_;
  Algebra* giving_back_ = nullptr;  // the document, where it gives back
  std::unique_ptr<Kept> kept_;
  std::optional<Beside> given_back_;
  std::exception_ptr kept_failed_;    // working out the joins before the last
  std::exception_ptr engine_failed_;  // building the index of the last
};

// Thrown when the first line, trimmed, does not begin with "join"; the
// message is that trimmed line.
class QueryLineError : public FormatError {
 public:
  using FormatError::FormatError;
};

// Reads the query line, then relation blocks until the input is exhausted.
// Throws QueryLineError for a line that is no query, and passes on the
// format errors of the table reader.
std::istream& operator>>(std::istream& in, Algebra& algebra);

// Reads the query document from `text` into `algebra` as operator>> reads
// it from a stream, but in place: the relations may keep their rows in
// `text`, large blocks of rows are read on the threads that `policy`
// gives, `reporter`, if not null, is told what the readers see, and a
// format error knows its offset. After an error `algebra` keeps what was
// read before it. `read`, if given, is called with `algebra` once its
// query line is read and again as each relation is added.
void read_document(std::shared_ptr<const SourceText> text, Algebra& algebra,
                   RunPolicy policy = {}, Reporter* reporter = nullptr,
                   const std::function<void(const Algebra&)>& read = {});

// Writes the query line, an empty line, then every relation followed by an
// empty line. The stream is flushed after each block.
std::ostream& operator<<(std::ostream& out, const Algebra& algebra);

// The bytes that operator<< writes for `algebra`, each line end as two
// with `crlf`: where the head line of the result starts in a run's text.
std::size_t echo_bytes(const Algebra& algebra, bool crlf = false);

// The block of what `algebra` holds last: its last relation, or its query
// line while it holds none.
EchoBlock last_echo_block(const Algebra& algebra);

// Writes `block` as operator<< writes it for an Algebra, then flushes.
std::ostream& operator<<(std::ostream& out, const EchoBlock& block);

// Returns `left` followed by each attribute of `right` that is not already
// there, each at most once, in the order of `right`.
Header HeaderMerge(const Header& left, const Header& right);

// Returns the rows of the natural join in left-row-major order: for each left
// row, the right rows that agree with it on every shared attribute, in their
// order. Each result row is the whole left row followed by the right row's
// values of the attributes that `left` lacks, once per occurrence in `right`.
// A missing shared value never matches; a missing appended value is empty.
Rows DataMerge(const Rows& left_rows, const Rows& right_rows,
               const Header& left, const Header& right);

#endif  // NATJOIN_ALGEBRA_H_
