// Findings on head lines: names that end at a byte that is dropped, missing
// names and types, a ")" that closes no list, heads that run on to later
// lines, attributes twice.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/parts.h"
#include "diagnostics.h"
#include "table.h"
#include "utils.h"

namespace {

bool any_empty(const Header& header) {
  for (const Attribute& a : header) {
    if (a.name.empty() || a.type.empty()) return true;
  }
  return false;
}

// The finding, if any, on the byte that ended the name of `seen`, which
// `name` is; `type` is null when it is not known.
void check_name_end(std::string_view text, const AttributeSeen& seen,
                    const std::string& name, const std::string* type,
                    std::vector<Record>& findings) {
  const char ender = seen.ender == kNone ? ' ' : text[seen.ender];
  if (ender == ')') {
    findings.push_back(
        finding(seen.ender, "close_ends_name", finding_close_ends_name(name)));
  } else if (name.empty()) {
    findings.push_back(finding(seen.name_begin, "empty_attribute_name",
                               finding_empty_attribute_name()));
  } else if (ender == ',') {
    findings.push_back(
        finding(seen.ender, "attribute_without_type",
                finding_attribute_without_type(name, type ? *type : "")));
  } else if (!is_space(static_cast<unsigned char>(ender))) {
    findings.push_back(finding(seen.ender, "attribute_cut",
                               finding_attribute_cut(name, ender)));
  } else if (type != nullptr && type->empty()) {
    findings.push_back(
        finding(seen.name_begin, "empty_type", finding_empty_type(name)));
  }
}

// A head whose reading failed: the first name on its first line that a
// byte cut short, which most likely made the head run on. The attributes
// after it are read out of step, and what stands on the lines after the
// head was never meant as attributes, so nothing more is told.
void check_failed_head(std::string_view text, const BlockSeen& block,
                       std::vector<Record>& findings) {
  const std::size_t first_line = line_of(text, block.begin);
  const std::size_t told = findings.size();
  for (const AttributeSeen& seen : block.attributes) {
    if (seen.name_begin == kNone || findings.size() > told ||
        line_of(text, seen.name_begin) > first_line) {
      break;
    }
    const std::size_t end = seen.ender == kNone ? text.size() : seen.ender;
    const std::string name(text.substr(seen.name_begin, end - seen.name_begin));
    check_name_end(text, seen, name, nullptr, findings);
  }
}

}  // namespace

void check_head(std::string_view text, const BlockSeen& block,
                const Header* header, std::vector<Record>& findings) {
  if (header == nullptr) {
    check_failed_head(text, block, findings);
    return;
  }
  bool dropped_close = false;
  for (std::size_t i = 0; i < header->size() && i < block.attributes.size();
       ++i) {
    const Attribute& a = (*header)[i];
    const AttributeSeen& seen = block.attributes[i];
    if (seen.ender != kNone && text[seen.ender] == ')') dropped_close = true;
    check_name_end(text, seen, a.name, &a.type, findings);
    for (std::size_t j = 0; j < i; ++j) {
      if ((*header)[j] == a) {
        findings.push_back(
            finding(seen.name_begin, "attribute_twice",
                    finding_attribute_twice(a.name + " " + a.type)));
        break;
      }
    }
  }
  // Lines are counted only for a head that runs on: counting them from the
  // start of the text for every head made a check of many relations take
  // the square of their number.
  const std::size_t close = std::min(block.close, text.size());
  const bool runs_on =
      text.substr(block.begin, close - block.begin).find('\n') !=
      std::string_view::npos;
  if (runs_on && (dropped_close || any_empty(*header))) {
    findings.push_back(finding(block.begin, "head_runs_on",
                               finding_head_runs_on(line_of(text, close))));
  }
}
