#ifndef NATJOIN_TABLE_H_
#define NATJOIN_TABLE_H_

// One relation's face: its types, the readers of its head line and data
// rows, and the writers of both. How rows are stored lives in rows/, how a
// block of data lines is scanned in scan/.

#include <cstddef>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rows/rows.h"
#include "utils.h"

class TextBuffer;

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

struct Table {
  TableHead head;
  Rows rows;
};

// Malformed input. The message may hold any byte, a NUL included, which
// would cut what() short, so message() gives the whole text. An error met
// in a text read in place knows where: offset() is the place of the
// offending byte in it, or its end when the input ended too early.
class FormatError : public std::logic_error {
 public:
  explicit FormatError(const std::string& message,
                       std::size_t offset = kNoOffset)
      : std::logic_error(message), message_(message), offset_(offset) {}

  const std::string& message() const { return message_; }
  std::size_t offset() const { return offset_; }

 private:
  std::string message_;
  std::size_t offset_;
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

// The readers of a head line and of a block of data rows, as the stream
// operators above read them. Over `text`, the buffer of `in` (null for any
// other stream), they read data rows where they lie, on the threads that
// `text` gives, tell its reporter what they see, and give a format error
// its offset.
std::istream& read_head(std::istream& in, TableHead& head, TextBuffer* text);
std::istream& read_rows(std::istream& in, Rows& rows, TextBuffer* text);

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
