// The buffer of a RowWriter, handed to its stream in large pieces.
#include "write/row_writer.h"

#include <ostream>
#include <streambuf>
#include <string_view>

RowWriter::RowWriter(std::ostream& out)
    : out_(out), buffer_(kFlushBytes + (kFlushBytes >> 4)) {}

// A stream that throws at a failed write (the output file's) has either
// thrown already, and the rows are being left, or keeps the failure for
// its owner, who asks for it at the end; a destructor must not throw.
RowWriter::~RowWriter() {
  try {
    flush();
  } catch (...) {
  }
}

void RowWriter::put_long(std::string_view bytes) {
  flush();
  if (bytes.size() < buffer_.size()) {
    put(bytes);
  } else {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

void RowWriter::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
  used_ = 0;
}
