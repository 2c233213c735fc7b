#ifndef NATJOIN_TABLE_H_
#define NATJOIN_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One column of a relation. Two attributes are the same column only when both
// the name and the type are equal, byte for byte.
struct Attribute {
  std::string name;
  std::string type;
};

bool operator==(const Attribute& a, const Attribute& b);
bool operator!=(const Attribute& a, const Attribute& b);

// The columns of a relation in file order; duplicates are possible.
using Header = std::vector<Attribute>;

struct TableHead {
  std::string name;
  Header header;
};

// The values of one data row. Nothing ties its length to the header.
using Row = std::vector<std::string>;

// One row of a Rows list, read where the list keeps it. The view is valid as
// long as the list is neither changed nor destroyed.
class RowView {
 public:
  RowView(const char* line, const std::uint32_t* ends, std::size_t count)
      : line_(line), ends_(ends), count_(count) {}

  std::size_t size() const { return count_; }

  std::string_view operator[](std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1] + 1;
    return std::string_view(line_ + start, ends_[i] - start);
  }

  // The row as the writer gives it: its values joined by ",", no line end.
  std::string_view line() const {
    return std::string_view(line_, count_ == 0 ? 0 : ends_[count_ - 1]);
  }

  // The position in line() where each value ends.
  const std::uint32_t* ends() const { return ends_; }

  Row to_row() const;

 private:
  const char* line_;
  const std::uint32_t* ends_;
  std::size_t count_;
};

// The data rows of a relation, in file order. They are kept as the text the
// writer gives for them, one line per row, plus where each value ends: a
// million rows of three short values take about 48 MB this way, against
// some 136 MB as a vector of rows of strings, and writing them is one copy.
// Rows read from a file whose lines are already in that form keep their
// text where it is, in the file's text, which they then share.
class Rows {
 public:
  class const_iterator;

  Rows() = default;
  Rows(std::initializer_list<Row> rows);

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  RowView operator[](std::size_t i) const {
    const Span span = spans_[i];
    const Span next = next_span(i);
    return RowView(text().data() + span.line, ends_.data() + span.values,
                   static_cast<std::size_t>(next.values - span.values));
  }
  const_iterator begin() const;
  const_iterator end() const;

  // The text of every row, each followed by a line end.
  std::string_view text() const {
    return shared_
               ? std::string_view(shared_->data() + shared_begin_, shared_size_)
               : std::string_view(own_);
  }

  void push_back(const Row& row);

  // Lets the rows that follow keep their text in `source` when their lines
  // there, from `next` on, are already as the writer gives them. Only for
  // a list that is still empty.
  void share(std::shared_ptr<const std::string> source, const char* next);

  // Adds the row that the trimmed data line [begin, end) holds, split as
  // the row reader splits it.
  void add_data_line(const char* begin, const char* end);

  // Adds the rows of the lines from `line` on that continue the shared
  // text, are already in written form and end with a line end, and moves
  // `line` past them, to the first line that is not such a line. The common
  // case of reading, done a block of bytes at a time.
  void add_shared_lines(const char*& line);

  // How many values all rows hold together.
  std::size_t value_count() const { return ends_.size(); }

  void reserve(std::size_t rows, std::size_t values, std::size_t bytes);

  // Adds the row of the values of `first` followed by those of `second`.
  void add_row(RowView first, RowView second);

  friend bool operator==(const Rows& a, const Rows& b);

 private:
  // Where a row's text starts in text() and its first value end in ends_.
  struct Span {
    std::uint64_t line;
    std::uint64_t values;
  };

  Span next_span(std::size_t i) const {
    return i + 1 < spans_.size() ? spans_[i + 1]
                                 : Span{text().size(), ends_.size()};
  }

  // Builds a row in place: start_row(), its values in order, finish_row().
  void start_row();
  void add_value(std::string_view value);
  void finish_row();

  // Where the next line must start to continue the shared text.
  const char* shared_end() const {
    return shared_->data() + shared_begin_ + shared_size_;
  }

  bool split_as_written(const char* begin, const char* end);
  bool extends_shared_text(const char* begin, const char* end) const;
  void own_text();

  std::string own_;
  std::shared_ptr<const std::string> shared_;
  std::size_t shared_begin_ = 0;
  std::size_t shared_size_ = 0;
  std::vector<std::uint32_t> ends_;  // relative to the start of each row
  std::vector<Span> spans_;
};

bool operator!=(const Rows& a, const Rows& b);

class Rows::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = RowView;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = RowView;

  const_iterator(const Rows& rows, std::size_t i) : rows_(&rows), i_(i) {}
  RowView operator*() const { return (*rows_)[i_]; }
  const_iterator& operator++() {
    ++i_;
    return *this;
  }
  bool operator==(const const_iterator& o) const { return i_ == o.i_; }
  bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

 private:
  const Rows* rows_;
  std::size_t i_;
};

struct Table {
  TableHead head;
  Rows rows;
};

// A stream buffer over text in memory. It can tell how much has been taken,
// which locates a read error, and the rows reader scans its text in place
// instead of line by line through the stream.
class TextBuffer : public std::streambuf {
 public:
  // The text is only ever read: a stream buffer writes to its get area
  // only when a different character is put back, which fails here.
  explicit TextBuffer(std::shared_ptr<const std::string> text)
      : text_(std::move(text)) {
    char* begin = const_cast<char*>(text_->data());
    setg(begin, begin, begin + text_->size());
  }

  const std::shared_ptr<const std::string>& text() const { return text_; }

  std::size_t taken() const {
    return static_cast<std::size_t>(gptr() - eback());
  }

  const char* next() const { return gptr(); }
  const char* end() const { return egptr(); }
  void skip_to(const char* next) {
    setg(eback(), const_cast<char*>(next), egptr());
  }

 private:
  std::shared_ptr<const std::string> text_;
};

// Malformed input. The message may hold any byte, a NUL included, which
// would cut what() short, so message() gives the whole text.
class FormatError : public std::logic_error {
 public:
  explicit FormatError(const std::string& message)
      : std::logic_error(message), message_(message) {}

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The readers are character scanners. Each assigns the texts it reads and
// appends to the lists it is given, so callers hand in new, empty objects.
// A malformed head line throws FormatError with a message of the form
//   Format error: ')' expected, 'end of input' got instead.
// naming the character taken (or the end of input); the offending character
// has then been taken from the stream.

// Reads a head line and then the data rows up to an empty line.
std::istream& operator>>(std::istream& in, Table& table);

// Reads a relation name of letters, then its attribute list in parentheses.
std::istream& operator>>(std::istream& in, TableHead& head);

// Reads "(", one or more attributes separated by optional commas, and ")".
// Throws the "(" error when the list does not open with "(", and the ")"
// error when the input ends before the list is closed.
std::istream& operator>>(std::istream& in, Header& header);

// Reads a name of letters, drops the character that ends it, then reads a
// type of letters, digits and "(", closed by one ")" if it holds a "(".
std::istream& operator>>(std::istream& in, Attribute& attribute);

// Skips whitespace, then reads trimmed lines as rows until a line is empty,
// holds only whitespace, or cannot be read.
std::istream& operator>>(std::istream& in, Rows& rows);

// Reads values of letters, digits and apostrophes until the stream fails;
// every other byte ends a value and is dropped, whitespace before a value is
// skipped. Meant for a stream that holds one trimmed data line.
std::istream& operator>>(std::istream& in, Row& row);

// The writers give the head line "name(a int, b char(20))" followed by a line
// end, then one line per row with its values joined by ",". Line ends are
// '\n'; the caller decides when the stream is flushed.
std::ostream& operator<<(std::ostream& out, const Table& table);
std::ostream& operator<<(std::ostream& out, const TableHead& head);
std::ostream& operator<<(std::ostream& out, const Header& header);
std::ostream& operator<<(std::ostream& out, const Attribute& attribute);
std::ostream& operator<<(std::ostream& out, const Rows& rows);
std::ostream& operator<<(std::ostream& out, const Row& row);

#endif  // NATJOIN_TABLE_H_
