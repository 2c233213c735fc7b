#ifndef NATJOIN_WRITE_ROW_WRITER_H_
#define NATJOIN_WRITE_ROW_WRITER_H_

// Writing the rows of a join as they are found, without holding them.

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string_view>
#include <vector>

#include "table.h"

// Writes rows one at a time as the rows writer does, each followed by a line
// end, built as in Rows. Their text is collected and handed to the stream in
// large pieces; the rest goes out when the RowWriter is destroyed. A stream
// that throws at a failed write stops the rows at once; what it throws
// when the rest goes out is dropped, the failure kept by the stream.
class RowWriter {
 public:
  explicit RowWriter(std::ostream& out);
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Writes the row of the values of `first` followed by those of `second`.
  void add_row(RowView first, ValuesView second) {
    const bool comma = first.size() > 0 && second.size() > 0;
    put(first.line());
    if (comma) put(',');
    put(second.line());
    put('\n');
    if (used_ >= kFlushBytes) flush();
  }

 private:
  // Text goes to the stream in pieces of about this size: one stream
  // operation per value would cost more than the join itself.
  static constexpr std::size_t kFlushBytes = 1 << 16;

  // Rows are copied here a value at a time, so the common case is inline.
  void put(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }

  void put(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      put_long(bytes);
    } else if (!bytes.empty()) {
      std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    }
  }

  void put_long(std::string_view bytes);
  void flush();

  std::ostream& out_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

#endif  // NATJOIN_WRITE_ROW_WRITER_H_
