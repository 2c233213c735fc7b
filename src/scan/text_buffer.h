#ifndef NATJOIN_SCAN_TEXT_BUFFER_H_
#define NATJOIN_SCAN_TEXT_BUFFER_H_

// The query file's text as a stream to read from, which the rows reader can
// also scan where it lies.

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

#include "policy/policy.h"
#include "rows/source_text.h"
#include "scan/reporter.h"
#include "tasks/tasks.h"

// A stream buffer over text in memory. It can tell how much has been taken,
// which locates a read error, and the rows reader scans its text in place
// instead of line by line through the stream. The readers tell what they
// see to its reporter, when it has one.
class TextBuffer : public std::streambuf {
 public:
  // The text is only ever read: a stream buffer writes to its get area
  // only when a different character is put back, which fails here.
  // Large blocks of data lines are read by the threads that `policy`
  // gives.
  explicit TextBuffer(std::shared_ptr<const SourceText> text,
                      RunPolicy policy = {}, Reporter* reporter = nullptr)
      : text_(std::move(text)), policy_(policy), reporter_(reporter) {
    char* begin = const_cast<char*>(text_->data());
    setg(begin, begin, begin + text_->size());
  }

  const std::shared_ptr<const SourceText>& text() const { return text_; }
  RunPolicy policy() const { return policy_; }
  Reporter* reporter() const { return reporter_; }

  std::size_t taken() const {
    return static_cast<std::size_t>(gptr() - eback());
  }

  const char* next() const { return gptr(); }
  const char* end() const { return egptr(); }
  void skip_to(const char* next) {
    setg(eback(), const_cast<char*>(next), egptr());
  }

 private:
  std::shared_ptr<const SourceText> text_;
  RunPolicy policy_;
  Reporter* reporter_;
};

#endif  // NATJOIN_SCAN_TEXT_BUFFER_H_
