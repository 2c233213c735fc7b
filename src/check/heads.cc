// Findings on head lines: names that end at a byte that is dropped, missing
// names and types, a ")" that closes no list, heads that run on to later
// lines, attributes twice; and what a head that is read out of step was
// meant to be (SQL, a name split by a blank, letters beyond ASCII), told
// once for the head.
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

bool is_letters(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return is_letter(static_cast<unsigned char>(c));
  });
}

// The words of SQL's column definitions that read here as attribute
// names; a type is anything, so only constraints tell SQL apart.
bool is_sql_word(const std::string& name) {
  const std::string word = lower_case(name);
  for (const char* sql : {"primary", "not", "references", "unique", "default",
                          "foreign", "constraint", "check"}) {
    if (word == sql) return true;
  }
  return false;
}

// The words that stand as a type where a name was expected.
bool is_type_word(const std::string& name) {
  const std::string word = lower_case(name);
  for (const char* type :
       {"int", "integer", "char", "varchar", "text", "date", "real", "float",
        "double", "numeric", "decimal", "bool", "boolean", "bigint"}) {
    if (word == type) return true;
  }
  return false;
}

// A head's attributes as reported, with the names and types read; the
// types are known only for a head that was read whole.
struct HeadRead {
  std::string_view text;
  const BlockSeen& block;
  const Header* header;

  std::size_t size() const {
    return header ? std::min(header->size(), block.attributes.size())
                  : block.attributes.size();
  }
  std::size_t end_of(std::size_t i) const {
    const std::size_t ender = block.attributes[i].ender;
    return ender == kNoOffset ? text.size() : ender;
  }
  char ender(std::size_t i) const {
    const std::size_t at = block.attributes[i].ender;
    return at == kNoOffset ? ' ' : text[at];
  }
  std::string name(std::size_t i) const {
    if (header) return (*header)[i].name;
    // The input may have ended before the name began.
    const std::size_t begin = block.attributes[i].name_begin;
    if (begin == kNoOffset || begin >= text.size()) return "";
    return std::string(text.substr(begin, std::max(begin, end_of(i)) - begin));
  }
  // A failed head's type is what stands before the next name.
  std::string type(std::size_t i) const {
    if (header) return (*header)[i].type;
    if (i + 1 >= block.attributes.size()) return "";
    const std::size_t from = std::min(end_of(i) + 1, text.size());
    std::string between(text.substr(
        from, std::max(from, block.attributes[i + 1].name_begin) - from));
    between = trim(between);
    if (!between.empty() && between.back() == ',') between.pop_back();
    return trim(between);
  }
};

// The SQL constraints of the head, such as "PRIMARY KEY, NOT NULL".
std::string sql_words(const HeadRead& head, std::size_t& first) {
  std::string words;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string name = head.name(i);
    if (!is_sql_word(name)) continue;
    if (words.empty()) first = i;
    const std::string type = head.type(i);
    const std::string word = is_letters(type) ? name + " " + type : name;
    if (words.find(word) == std::string::npos) {
      words += (words.empty() ? "" : ", ") + word;
    }
  }
  return words;
}

// The name of letters and bytes beyond ASCII that starts at `begin`.
std::string word_at(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() &&
         (is_letter(static_cast<unsigned char>(text[end])) ||
          is_beyond_ascii(static_cast<unsigned char>(text[end])))) {
    ++end;
  }
  return std::string(text.substr(begin, end - begin));
}

// How many more bytes `byte` the head holds after `at`, up to its ")".
std::size_t more_like(const HeadRead& head, std::size_t at, char byte) {
  const std::size_t close = std::min(head.block.close, head.text.size());
  if (at >= close) return 0;
  return static_cast<std::size_t>(
      std::count(head.text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                 head.text.begin() + static_cast<std::ptrdiff_t>(close), byte));
}

// The finding that explains why attribute `i` and those after it are read
// out of step, if any.
bool out_of_step(const HeadRead& head, std::size_t i,
                 std::vector<Record>& findings) {
  const AttributeSeen& seen = head.block.attributes[i];
  const char ender = head.ender(i);
  const std::string name = head.name(i);
  if (is_beyond_ascii(static_cast<unsigned char>(ender))) {
    if (no_break_space_at(head.text, seen.ender) > 0) {
      findings.push_back(finding(seen.ender, "no_break_space",
                                 finding_no_break_space(SpaceIn::kHead)));
    } else {
      findings.push_back(
          finding(seen.name_begin, "non_ascii_name",
                  finding_non_ascii_name(word_at(head.text, seen.name_begin))));
    }
    return true;
  }
  if (is_space(static_cast<unsigned char>(ender)) && i + 1 < head.size() &&
      is_letters(head.type(i)) && !is_type_word(head.type(i)) &&
      is_type_word(head.name(i + 1))) {
    findings.push_back(finding(seen.name_begin, "name_split",
                               finding_name_split(name, head.type(i))));
    return true;
  }
  if (!name.empty() && ender != '(' && ender != ')' && ender != ',' &&
      !is_space(static_cast<unsigned char>(ender))) {
    const std::string message = finding_name_cut(
        name, ender,
        word_at(head.text, std::min(seen.ender + 1, head.text.size())));
    const std::size_t more = is_digit(static_cast<unsigned char>(ender))
                                 ? 0
                                 : more_like(head, seen.ender, ender);
    findings.push_back(
        finding(seen.ender, "name_cut",
                more == 0 ? message : finding_and_more(message, more)));
    return true;
  }
  if (ender == ',' && !name.empty() && !head.type(i).empty() &&
      i + 1 < head.size() &&
      head.block.attributes[i + 1].name_begin != kNoOffset) {
    bool close_dropped = false;
    for (std::size_t j = i; j < head.size(); ++j) {
      close_dropped = close_dropped || head.ender(j) == ')';
    }
    if (close_dropped || head.header == nullptr) {
      findings.push_back(finding(
          seen.ender, "head_without_types",
          finding_head_without_types(name, head.type(i), close_dropped)));
      return true;
    }
  }
  return false;
}

// The finding, if any, on the byte that ended the name of `seen`, which
// `name` is; `type` is null when it is not known.
void check_name_end(std::string_view text, const AttributeSeen& seen,
                    const std::string& name, const std::string* type,
                    std::vector<Record>& findings) {
  const char ender = seen.ender == kNoOffset ? ' ' : text[seen.ender];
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

// Whether the head is read out of step from its start on, as a whole: SQL,
// or a head that no relation name begins. Tells why.
bool misread_whole(const HeadRead& head, std::vector<Record>& findings) {
  std::size_t first = 0;
  const std::string sql = sql_words(head, first);
  if (!sql.empty()) {
    findings.push_back(finding(head.block.attributes[first].name_begin,
                               "sql_head", finding_sql_head(sql)));
    return true;
  }
  if (!head.block.attributes.empty() || head.text.size() <= head.block.begin) {
    return false;
  }
  const std::string_view start = head.text.substr(head.block.begin);
  const std::string name = word_at(head.text, head.block.begin);
  if (start.substr(0, 3) == "\xEF\xBB\xBF") {
    findings.push_back(finding(head.block.begin, "byte_order_mark",
                               finding_byte_order_mark()));
  } else if (starts_as_comment(start)) {
    findings.push_back(
        finding(head.block.begin, "comment_line", finding_comment_line(false)));
  } else if (std::any_of(name.begin(), name.end(), [](char c) {
               return is_beyond_ascii(static_cast<unsigned char>(c));
             })) {
    findings.push_back(finding(head.block.begin, "non_ascii_name",
                               finding_non_ascii_name(name)));
  } else {
    return false;
  }
  return true;
}

// The first type of SQL's such as numeric(10,2) on the first line of a
// head, whose ',' ends the type's parentheses: told as SQL.
bool sql_type(std::string_view text, const BlockSeen& block,
              std::vector<Record>& findings) {
  const std::size_t line_end =
      std::min(text.find('\n', block.begin), text.size());
  const std::string_view line =
      text.substr(block.begin, line_end - block.begin);
  const auto digits = [&](std::size_t at) {
    while (at < line.size() && is_digit(static_cast<unsigned char>(line[at]))) {
      ++at;
    }
    return at;
  };
  // The head's own "(" comes first; a type's comes after a letter.
  for (std::size_t open = line.find('('); open != std::string_view::npos;
       open = line.find('(', open + 1)) {
    if (open == 0 || !is_letter(static_cast<unsigned char>(line[open - 1]))) {
      continue;
    }
    const std::size_t comma = digits(open + 1);
    if (comma == open + 1 || comma >= line.size() || line[comma] != ',') {
      continue;
    }
    const std::size_t close = digits(comma + 1);
    if (close == comma + 1 || close >= line.size() || line[close] != ')') {
      continue;
    }
    std::size_t start = open;
    while (start > 0 &&
           is_letter(static_cast<unsigned char>(line[start - 1]))) {
      --start;
    }
    if (start == 0) continue;  // the relation's name and its "("
    // Told at the attribute whose type it is, a place the reader reported.
    std::size_t at = block.begin;
    for (const AttributeSeen& a : block.attributes) {
      if (a.name_begin != kNoOffset && a.name_begin < block.begin + start) {
        at = a.name_begin;
      }
    }
    findings.push_back(finding(
        at, "sql_head",
        finding_sql_type(std::string(line.substr(start, open - start)),
                         std::string(line.substr(start, close + 1 - start)))));
    return true;
  }
  return false;
}

// A head whose reading failed: the first name on its first line that a
// byte cut short, which most likely made the head run on. The attributes
// after it are read out of step, and what stands on the lines after the
// head was never meant as attributes, so nothing more is told.
void check_failed_head(std::string_view text, const BlockSeen& block,
                       std::vector<Record>& findings) {
  const HeadRead head{text, block, nullptr};
  if (misread_whole(head, findings)) return;
  if (sql_type(text, block, findings)) return;
  const std::size_t first_line = line_of(text, block.begin);
  const std::size_t told = findings.size();
  for (std::size_t i = 0; i < block.attributes.size(); ++i) {
    const AttributeSeen& seen = block.attributes[i];
    if (seen.name_begin == kNoOffset || findings.size() > told ||
        line_of(text, seen.name_begin) > first_line) {
      break;
    }
    if (out_of_step(head, i, findings)) break;
    check_name_end(text, seen, head.name(i), nullptr, findings);
  }
}

}  // namespace

void check_head(std::string_view text, const BlockSeen& block,
                const Header* header, std::vector<Record>& findings) {
  if (header == nullptr) {
    check_failed_head(text, block, findings);
    return;
  }
  const HeadRead head{text, block, header};
  if (misread_whole(head, findings)) return;
  bool dropped_close = false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const Attribute& a = (*header)[i];
    const AttributeSeen& seen = block.attributes[i];
    if (out_of_step(head, i, findings)) return;
    if (seen.ender != kNoOffset && text[seen.ender] == ')') {
      dropped_close = true;
    }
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
