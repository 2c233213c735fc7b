#ifndef NATJOIN_ROWS_SOURCE_TEXT_H_
#define NATJOIN_ROWS_SOURCE_TEXT_H_

// The text of a query file, which the rows read from it may keep their
// values in for as long as they live. It lies in memory of its own, or is
// the file itself mapped into memory where the system allows.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class SourceText {
 public:
  SourceText() = default;
  virtual ~SourceText() = default;
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;

  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  std::string_view view() const { return text_; }

  // Leaves out the first `bytes` bytes, such as a byte order mark.
  void drop_front(std::size_t bytes) { text_.remove_prefix(bytes); }

 protected:
  std::string_view text_;
};

// Text held in a string of its own.
class OwnedText : public SourceText {
 public:
  explicit OwnedText(std::string text) : owned_(std::move(text)) {
    text_ = owned_;
  }

 private:
  std::string owned_;
};

inline std::shared_ptr<const SourceText> owned_text(std::string text) {
  return std::make_shared<const OwnedText>(std::move(text));
}

#endif  // NATJOIN_ROWS_SOURCE_TEXT_H_
