// Findings on a file whose first line is no query line: what the file is
// instead, when its first bytes show it, told before the run's own error,
// which --check gives as the run does.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "diagnostics.h"
#include "records/record.h"
#include "utils.h"

namespace {

// UTF-16 starts with its byte-order mark, or, without one, puts a zero
// byte beside each ASCII letter.
bool is_utf16(std::string_view start) {
  if (start.size() < 2) return false;
  if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF") {
    return true;
  }
  return (start[0] == '\0') != (start[1] == '\0');
}

std::string trimmed(std::string_view line) { return trim(std::string(line)); }

// The 1-based line of `start`, after the first, that starts with "join",
// or 0.
std::size_t later_query_line(std::string_view start) {
  std::size_t line = 1;
  for (std::size_t at = start.find('\n'); at != std::string_view::npos;
       at = start.find('\n', at + 1)) {
    ++line;
    const std::size_t end = start.find('\n', at + 1);
    if (trimmed(start.substr(at + 1, end - at - 1)).substr(0, 4) == "join") {
      return line;
    }
  }
  return 0;
}

}  // namespace

std::vector<Record> judge_refused(std::string_view start,
                                  const std::string& refusal) {
  std::vector<Record> findings;
  const std::string first = trimmed(start.substr(0, start.find('\n')));
  const std::size_t later = later_query_line(start);
  if (is_utf16(start)) {
    findings.push_back(finding(0, "utf16_file", finding_utf16_file()));
  } else if (start.substr(0, 4) == "PK\x03\x04") {
    findings.push_back(finding(0, "zip_file", finding_zip_file()));
  } else if (lower_case(first.substr(0, 4)) == "join") {
    findings.push_back(
        finding(0, "query_capitals",
                finding_query_capitals(std::string(first.substr(0, 4)))));
  } else if (starts_as_comment(first)) {
    findings.push_back(finding(0, "comment_line", finding_comment_line(true)));
  } else if (later != 0) {
    findings.push_back(
        finding(0, "query_line_later", finding_query_line_later(later)));
  }
  findings.push_back(finding(0, "not_a_query", refusal, Record::Kind::kError));
  return findings;
}
