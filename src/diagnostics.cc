// The texts of every message, and how bytes of the user's are shown in them.
#include "diagnostics.h"

#include <cstddef>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// A hex escape takes in every hex digit that follows it, so each \xE1 here ends only because 'j'
// and 'n' are not hex digits. If the wording changes so that a digit or a letter from a to f comes
// next, split the literal after the escape.
const char kMissingArguments[] = "Kimeneti/bemeneti f\xE1jl hi\xE1nyzik!";
// This one carries the "natjoin: " prefix itself, while the three limits below are bare text.
// Passed through run_failure() it would show the prefix twice. Being a constant array, it needs no
// string to be built once memory has run out.
const char kOutOfMemory[] = "natjoin: out of memory";
const char kRowTooLong[] = "a data row over 4 GiB";
const char kTooManyJoinedValues[] = "too many joined values";
const char kTooManyRows[] = "too many rows";

// The result holds printable ASCII only, so escaping it again changes nothing. Other functions
// rely on this: located() escapes messages whose parts quoted() has already escaped.
std::string escaped(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char byte : text) {
    // Where char is signed, a byte such as 0xE1 is negative, and shifting it would index before
    // the start of kHex. As unsigned it is 225: the high half, 14, gives 'E' and the low half
    // gives '1', so it shows as \xE1.
    const unsigned char c = static_cast<unsigned char>(byte);
    // The range runs from the space to '~', so 0x7F is escaped too. A backslash is printable and
    // passes unchanged.
    if (c >= 0x20 && c < 0x7F) {
      shown += byte;
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  return shown;
}

// At most 80 characters of the line are shown, an escape such as \xFF
// counted as the four it takes: a first line of UTF-16 text, whose every
// other byte is shown so, gave a message of 230 characters when 80 bytes
// were shown.
std::string printable(const std::string& line) {
  constexpr std::size_t kShown = 80;
  std::string shown;
  std::size_t used = 0;
  for (; used < line.size(); ++used) {
    const std::string one = escaped(std::string_view(line).substr(used, 1));
    if (shown.size() + one.size() > kShown) break;
    shown += one;
  }
  if (used < line.size()) shown += "...";
  return shown;
}

// A finding fits one line: what a terminal of 200 columns shows whole.
constexpr std::size_t kFindingWidth = 200;

std::string fitted(const std::string& message) {
  if (message.size() <= kFindingWidth) return message;
  std::size_t cut = kFindingWidth - 3;
  // An escape such as \xC3 is not split.
  const std::size_t escape = message.rfind("\\x", cut);
  if (escape != std::string::npos && escape + 4 > cut) cut = escape;
  return message.substr(0, cut) + "...";
}

// The end of input has no character of its own, so the message names it.
std::string format_error_text(char expected, int got) {
  std::string message = "Format error: '";
  message += expected;
  message += "' expected, '";
  // The test must come before the cast to char, which would turn the end-of-file value into an
  // ordinary byte. For the same reason `got` has to be a byte as the stream returns it, never
  // negative: a 0xFF passed as a signed char could be taken for the end of input.
  if (got == std::istream::traits_type::eof()) {
    message += "end of input";
  } else {
    message += escaped(std::string(1, static_cast<char>(got)));
  }
  message += "' got instead.";
  return message;
}

std::string query_line_problem(std::string_view text, const std::string& line) {
  // An empty file has an empty first line as well, so this case has to be tested first. A file
  // that holds just a line feed gets the second message.
  if (text.empty()) {
    return "empty query file: expected a query line such as join(A,B)";
  }
  if (line.empty()) {
    return "not a join query: the first line is empty";
  }
  return "not a join query: " + printable(line);
}

std::string located(const std::string& path, std::size_t line,
                    std::size_t column, const std::string& message) {
  // The path is escaped but not cut, so a long one can still be found. The message may hold parts
  // already escaped, which come through unchanged.
  return escaped(path) + ':' + std::to_string(line) + ':' +
         std::to_string(column) + ": " + escaped(message);
}

std::string cannot_open_query_file(const std::string& path,
                                   const std::string& reason) {
  // The parameter hides the function reason() in this body, so the caller turns its errno value
  // into text first. That text is added as it stands, without escaping.
  return "natjoin: cannot open query file '" + escaped(path) + "': " + reason;
}

std::string cannot_write_output_file(const std::string& path,
                                     const std::string& reason) {
  return "natjoin: cannot write output file '" + escaped(path) + "': " + reason;
}

std::string run_failure(const std::string& what) {
  return "natjoin: " + escaped(what);
}

std::string reason(int error) {
  // Returning a std::string copies the text at once, before a later strerror() call can overwrite
  // it. Callers should read errno right after the failure, since other library calls may change
  // it.
  return error <= 0 ? "unknown error" : std::strerror(error);
}

std::string query_file_changed(const std::string& path) {
  return "natjoin: the query file '" + escaped(path) +
         "' changed while it was read";
}

std::string bad_thread_count(const std::string& setting) {
  // The range is only text here and nothing checks `setting`, so a change to the accepted range
  // has to be made in this message too. An empty setting shows as ''.
  return "natjoin: NATJOIN_THREADS must be a whole number from 1 to 1024, "
         "not '" +
         escaped(setting) + "'";
}

std::string usage_text() {
  return "usage: natjoin QUERY_FILE OUTPUT_FILE\n"
         "       natjoin --check [--format=json] QUERY_FILE\n"
         "       natjoin --explain [--format=json] QUERY_FILE\n"
         "       natjoin --sql [--engine=ENGINE] QUERY_FILE DIR\n"
         "\n"
         "Reads QUERY_FILE, whose first line names the relations to join, "
         "such\n"
         "as join(Student,Exam), and whose further lines hold those "
         "relations.\n"
         "Writes an echo of every relation and their natural join, the "
         "relation\n"
         "'result', to the standard error stream and then to OUTPUT_FILE, "
         "which\n"
         "is replaced whole once the run is complete.\n"
         "\n"
         "  --check QUERY_FILE  read QUERY_FILE as a run would, write "
         "nothing,\n"
         "                      and show where the file may not mean what you\n"
         "                      meant\n"
         "  --explain QUERY_FILE\n"
         "                      show each relation of the query, what each "
         "join\n"
         "                      step pairs and how many rows it gives, "
         "counted\n"
         "                      without making them\n"
         "  --format=json       with --check or --explain: one JSON object a\n"
         "                      line, whose fields natjoin(1) lists\n"
         "  --sql QUERY_FILE DIR\n"
         "                      write into DIR (created if missing) a CSV "
         "file\n"
         "                      per relation of the query, and query.sql, a\n"
         "                      statement that returns the result's rows;\n"
         "                      refuse (exit status 2) a file that SQL cannot\n"
         "                      join the same way, and to replace a file in\n"
         "                      DIR that natjoin did not write\n"
         "  --engine=ENGINE     with --sql: duckdb (the default), postgresql,\n"
         "                      clickhouse or clickhouse-cluster=NAME; all "
         "but\n"
         "                      duckdb also get run.sh, which loads the files\n"
         "                      and runs the statement with the engine's "
         "client\n"
         "  -h, --help          show this text\n"
         "  --version           show natjoin's version and licence\n"
         "\n"
         "Exit status: 0 when the run is complete, 1 when a file cannot be "
         "read\n"
         "or written, is malformed, or memory ran out, 255 for missing "
         "arguments.\n"
         "--check ends with 0 when it finds nothing but notes, 1 with "
         "warnings,\n"
         "and 2 when the file cannot be opened, read or run; --explain with "
         "0,\n"
         "or 2 as --check.\n"
         "\n"
         "See natjoin(1) for the file format and its surprises.\n";
}

std::string version_text(const std::string& version) {
  return "natjoin " + version +
         "\nCopyright (c) 2026 the natjoin developers.\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.";
}

namespace {

// A name or line of the user's is cut after this many characters in a
// finding: three of them and the words around them stay within
// kFindingWidth.
constexpr std::size_t kQuotedWidth = 40;

std::string quoted(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string byte = escaped(std::string_view(text).substr(i, 1));
    if (shown.size() + byte.size() > kQuotedWidth) {
      shown += "...";
      break;
    }
    shown += byte;
  }
  return "'" + shown + "'";
}

// The parentheses matter: with braces, 1 and `byte` would be taken as two characters.
std::string quoted(char byte) { return quoted(std::string(1, byte)); }

// A list of names stops once it holds this many characters, so that the
// finding that shows it keeps to one line.
constexpr std::size_t kListedWidth = 80;

std::string listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (list.size() >= kListedWidth) return list + ", ...";
    if (!list.empty()) list += ", ";
    list += quoted(name);
  }
  return list;
}

}  // namespace

std::string finding_query_separator(char separator,
                                    const std::vector<std::string>& names) {
  return quoted(separator) +
         " separates relation names just as ',' does, so the query joins " +
         listed(names);
}

std::string finding_query_empty_name() {
  return "an empty relation name, between two separators: no relation "
         "matches it, so the result has no rows";
}

std::string finding_query_dropped_name(const std::string& name) {
  return quoted(name) +
         " is dropped: a name counts only when a byte follows it; end the "
         "line with ')'";
}

std::string finding_query_opening(char opening) {
  return "the byte after 'join' is skipped whatever it is, here " +
         quoted(opening) + "; write 'join(' to be sure what the names are";
}

std::string finding_query_capitals(const std::string& word) {
  return quoted(word) +
         " is not 'join': the query line starts with 'join' in lower case, "
         "as in join(A,B)";
}

std::string finding_query_line_later(std::size_t line) {
  return "the query line stands on line " + std::to_string(line) +
         ", but it must be the first line of the file: move it to the top";
}

std::string finding_query_name_twice(const std::string& name) {
  return quoted(name) +
         " stands twice in the query: it is joined with itself on all its "
         "attributes, which adds nothing; name it once";
}

std::string finding_utf16_file() {
  return "this file is UTF-16 text, as Notepad's 'Unicode' or PowerShell's "
         "'>' saves it, and natjoin reads single bytes: save it as UTF-8";
}

std::string finding_zip_file() {
  return "this file is a zip archive, as a spreadsheet (.xlsx, .ods) is: "
         "save the sheet as text, or write the query file in a text editor";
}

std::string finding_unknown_relation(const std::string& name,
                                     const std::string& nearest) {
  std::string text = "no relation is called " + quoted(name) +
                     ", so it joins as an empty relation and the result has "
                     "no rows";
  // An empty `nearest` means that there is no name to suggest, and the text then ends after "no
  // rows".
  if (!nearest.empty()) text += "; did you mean " + quoted(nearest) + "?";
  return text;
}

std::string finding_empty_attribute_name() {
  return "an attribute without a name: a name is made of letters, and the "
         "byte here ends it before it starts";
}

std::string finding_attribute_cut(const std::string& name, char dropped) {
  return "the attribute name " + quoted(name) + " ends at " + quoted(dropped) +
         ", which is dropped: names are letters only, so the rest is read as "
         "its type";
}

// For a name whose type was taken from the text after the comma, which is `type`. When the type is
// empty, finding_empty_type() applies instead.
std::string finding_attribute_without_type(const std::string& name,
                                           const std::string& type) {
  return "the attribute " + quoted(name) +
         " has no type: the ',' after it is dropped and " + quoted(type) +
         " is read as its type; write a type after each name, as in 'sid "
         "int'";
}

std::string finding_head_without_types(const std::string& name,
                                       const std::string& type,
                                       bool close_dropped) {
  return "these attributes have no types: after " + quoted(name) +
         " the ',' is dropped and " + quoted(type) + " is read as its type" +
         (close_dropped ? ", and the ')' ends a name instead of the list"
                        : "") +
         "; write 'name type' pairs, as in 'sid int, grade int'";
}

std::string finding_name_split(const std::string& first,
                               const std::string& second) {
  return "the blank in " + quoted(first + " " + second) +
         " splits the name: " + quoted(second) + " is read as the type of " +
         quoted(first) + "; names are letters only, so write " +
         quoted(first + second);
}

std::string finding_name_cut(const std::string& name, char ender,
                             const std::string& rest) {
  std::string joined = rest;
  if (!joined.empty() && joined[0] >= 'a' && joined[0] <= 'z') {
    joined[0] = static_cast<char>(joined[0] - 'a' + 'A');
  }
  return quoted(ender) + " ends the attribute name " + quoted(name) +
         ": names are letters only (A-Z, a-z)" +
         (rest.empty() ? std::string()
                       : ", so write " + quoted(name + joined)) +
         "; the rest of this head is read out of step";
}

std::string finding_non_ascii_name(const std::string& name) {
  return quoted(name) +
         " holds letters beyond ASCII: names are the letters A-Z and a-z "
         "only, in any encoding; write it without accents";
}

std::string finding_sql_head(const std::string& words) {
  return quoted(words) +
         " is SQL, which this format does not take: a head is 'name type' "
         "pairs, as in 'sid int, name char(20)', without constraints";
}

std::string finding_sql_type(const std::string& type,
                             const std::string& written) {
  return quoted(written) +
         " is a type of SQL's, whose ',' this format does not take: a "
         "type's parentheses hold letters and digits only, so write " +
         quoted(type) + " or 'char(10)'";
}

std::string finding_no_break_space(SpaceIn where) {
  static const char kSpace[] =
      "a no-break space (\\xA0, or \\xC2\\xA0 in UTF-8)";
  switch (where) {
    case SpaceIn::kHead:
      return std::string(kSpace) +
             " stands here, which is no blank to natjoin: type an ordinary "
             "space instead";
    case SpaceIn::kRow:
      return std::string(kSpace) +
             ", as a word processor or a web page leaves it, stands here: it "
             "ends a value as ',' does, as a blank would; write the value "
             "without it";
    case SpaceIn::kQueryLine:
      break;
  }
  return std::string(kSpace) +
         ", as a word processor or a web page leaves it, stands here: it "
         "separates names as ',' does, and leaves empty names between them; "
         "remove it";
}

std::string finding_byte_order_mark() {
  return "a UTF-8 byte-order mark (\\xEF\\xBB\\xBF), as joining two files "
         "leaves, stands here: it is skipped only at the start of the file; "
         "delete it";
}

std::string finding_comment_line(bool before_query) {
  return std::string("the format has no comments: this line is read as ") +
         (before_query ? "the query line, which must come first"
                       : "the head line of a relation") +
         "; remove it";
}

std::string finding_and_more(const std::string& message, std::size_t more) {
  return message + " (and " + std::to_string(more) + " more like it)";
}

std::string finding_empty_type(const std::string& name) {
  return "the attribute " + quoted(name) +
         " has no type; it is the same attribute as another only when that "
         "one has no type either";
}

std::string finding_head_runs_on(std::size_t last_line) {
  return "this head line is not closed by ')' on its own line: it runs on "
         "to line " +
         std::to_string(last_line) +
         " and takes what stands there as attributes";
}

std::string finding_attribute_twice(const std::string& attribute) {
  return quoted(attribute) + " occurs twice in this head";
}

std::string finding_row_size(std::size_t values, std::size_t attributes) {
  // The parentheses around each choice are needed, since + binds tighter than == and ?:. One value
  // under a head of two gives "1 value but the head has 2 attributes".
  const std::string counted =
      std::to_string(values) + (values == 1 ? " value" : " values") +
      " but the head has " + std::to_string(attributes) +
      (attributes == 1 ? " attribute" : " attributes");
  // Equal counts would fall through to the text on missing values, so call this only when they
  // differ, as check_rows() does.
  if (values > attributes) {
    return "this row has " + counted +
           ": the extra values are kept, and the values that a join appends "
           "land after them";
  }
  return "this row has " + counted +
         ": a missing value never matches, and is written empty";
}

// `written` is the whole row as it stands in the file and `values` is what was read from it, so
// the user can compare them. The row and each value are cut at 80 bytes separately, but the number
// of values is not limited.
std::string finding_value_separator(char separator, const std::string& written,
                                    const std::vector<std::string>& values) {
  return quoted(separator) +
         " ends a value just as ',' does: " + quoted(written) +
         " is read as the values " + listed(values);
}

std::string finding_head_read_as_row(const std::string& relation,
                                     std::size_t rows) {
  const std::string after =
      rows == 0 ? ""
      : rows == 1
          ? ", and so is the row after it"
          : ", and so are the " + std::to_string(rows) + " rows after it";
  return "this looks like a head line, but it is read as a row of " +
         quoted(relation) + ", which has no rows of its own" + after +
         "; give that relation a row, or remove it";
}

std::string finding_head_among_rows(const std::string& name,
                                    const std::string& relation,
                                    std::size_t rows) {
  const std::string read = rows == 0   ? "it is read as a row of "
                           : rows == 1 ? "it and its row are read as rows of "
                                       : "it and its " + std::to_string(rows) +
                                             " rows are read as rows of ";
  return "this looks like the head line of " + quoted(name) +
         ", but no empty line stands before it: " + read + quoted(relation) +
         ", and " + quoted(name) +
         " is no relation; put an empty line before it";
}

std::string finding_rows_separated_by(char separator,
                                      const std::string& relation) {
  const std::string how =
      separator == '\t'
          ? "tabs, as a spreadsheet copies them: natjoin reads a tab"
          : "';', as a spreadsheet saves them where ',' is the decimal "
            "comma: natjoin reads ';'";
  return "the rows of " + quoted(relation) + " are separated by " + how +
         " as it reads ',', so they read as meant; nothing to change";
}

std::string finding_mixed_encodings(std::size_t utf8_line,
                                    const std::string& utf8,
                                    std::size_t single_line,
                                    const std::string& single,
                                    std::size_t rows) {
  return "the rows mix two encodings: UTF-8 on line " +
         std::to_string(utf8_line) + " (" + quoted(utf8) +
         ") and a single-byte one such as Latin-2 on line " +
         std::to_string(single_line) + " (" + quoted(single) +
         "); save the file in one encoding (" + std::to_string(rows) +
         (rows == 1 ? " row holds" : " rows hold") +
         " such bytes, which end values as ',' does)";
}

std::string finding_empty_line_in_rows(std::size_t line,
                                       const std::string& relation) {
  return "this row is read as the head line of another relation because "
         "line " +
         std::to_string(line) + " is empty, which ends the rows of " +
         quoted(relation) + "; remove the empty line";
}

std::string finding_header_row(const std::string& relation) {
  return "this row holds the attribute names of " + quoted(relation) +
         ", as the first line of a CSV export does: it is read as data and "
         "joins like any other row; remove it";
}

std::string finding_close_ends_name(const std::string& name) {
  if (name.empty()) {
    return "this ')' does not close the attribute list: it ends an attribute "
           "without a name (after ',' and whitespace a new attribute starts) "
           "and is dropped; write ')' right after the last attribute";
  }
  // The name appears twice: quoted, and then through printable() alone, because the example has
  // its own quotes around name and type. For sid it reads 'sid int'.
  return "this ')' ends the attribute name " + quoted(name) +
         " and is dropped, so it does not close the attribute list; write a "
         "type after each name, as in '" +
         printable(name) + " int'";
}

// `more` counts the findings left over, not all of them: with three shown out of five it is 2.
// KindCount::finish() returns early when nothing is left over, so it does not pass 0.
std::string finding_more_rows(std::size_t more, const std::string& relation,
                              RowKind kind) {
  // Any kind other than kSize gets the separator text, so a new RowKind needs a branch of its own
  // here.
  const char* what = kind == RowKind::kSize
                         ? " with more or fewer values than its head"
                         : " with a value ended by a byte other than ','";
  return std::to_string(more) +
         (more == 1 ? " more row of " : " more rows of ") + quoted(relation) +
         what + (more == 1 ? " is not shown" : " are not shown");
}

std::string finding_relation_twice(const std::string& name) {
  return "a second relation called " + quoted(name) +
         ": the query uses only the first";
}

std::string finding_type_differs(const std::string& here,
                                 const std::string& before) {
  return quoted(here) + " here and " + quoted(before) +
         " before it are different attributes, never compared: two "
         "attributes are the same only with the same name and type";
}

// `rows` is the factor by which this step multiplies the join: 4 rows so far and 3 here make 12.
std::string finding_no_shared_attribute(const std::string& relation,
                                        std::size_t rows) {
  return quoted(relation) +
         " shares no attribute with the relations joined before it: each "
         "row so far is paired with " +
         (rows == 1 ? std::string("its one row")
                    : "each of its " + std::to_string(rows) + " rows");
}

std::string finding_product_look_alike(const std::string& relation,
                                       std::size_t rows,
                                       const std::string& here,
                                       const std::string& before) {
  return finding_no_shared_attribute(relation, rows) + "; " + quoted(here) +
         " here looks like " + quoted(before) +
         " before it: give both one name to pair them";
}

std::string finding_name_case_differs(const std::string& here,
                                      const std::string& before) {
  return quoted(here) + " here and " + quoted(before) +
         " before it differ only in letter case, so they are different "
         "attributes, never compared; spell both alike";
}

std::string finding_no_rows_at_end(const std::string& relation) {
  return quoted(relation) +
         " has no rows: it is the last relation of the file, so it joins as "
         "an empty relation and the result has no rows; give it its rows";
}

std::string finding_no_match(const std::string& relation,
                             const std::vector<std::string>& shared,
                             MatchHint hint, const std::string& left,
                             const std::string& right) {
  std::string text = "no row of " + quoted(relation) +
                     " agrees with a row joined before it on " +
                     listed(shared) + ", so the result has no rows";
  // Built before the hint is looked at, but used only by the cases that return with one. With
  // kNone, `left` and `right` do not appear in the text.
  const std::string pair =
      " (" + quoted(left) + " and " + quoted(right) + " differ)";
  // There is no default, so a compiler that warns about unhandled enumerators can point out a new
  // MatchHint. Without a case it would end as kNone does, with no hint. For kZeros the pair could
  // be '007' and '7'.
  switch (hint) {
    case MatchHint::kCase:
      return text + "; some would with letter case ignored" + pair;
    case MatchHint::kZeros:
      return text + "; some would without leading zeros" + pair;
    case MatchHint::kApostrophes:
      return text +
             "; some would without the apostrophes around them, which are "
             "part of a value" +
             pair;
    case MatchHint::kNone:
      break;
  }
  return text;
}

// The text promises to be told once for each relation, but nothing here keeps count, so the caller
// has to hold to that.
std::string finding_empty_key(const std::string& attribute,
                              const std::string& relation) {
  return "an empty value of " + quoted(attribute) + ", which " +
         quoted(relation) +
         " is joined on: empty values match each other, so this row pairs "
         "with every row whose value there is empty too (told once for " +
         quoted(relation) + ")";
}

std::string unknown_format(const std::string& format) {
  return "natjoin: unknown format '" + escaped(format) +
         "': --format=text or --format=json";
}

const char kCheckOutOfMemory[] = "out of memory";

namespace {

std::string rows_text(const RowCount& rows) {
  const std::string count =
      rows.digits + (rows.digits == "1" && !rows.at_least && !rows.more_than
                         ? " row"
                         : " rows");
  if (rows.more_than) return "more than " + count;
  return rows.at_least ? "at least " + count : count;
}

std::string attributes_text(std::size_t attributes) {
  return std::to_string(attributes) +
         (attributes == 1 ? " attribute" : " attributes");
}

}  // namespace

std::string explain_relation(std::size_t position, const std::string& name,
                             std::size_t line, std::size_t attributes,
                             const RowCount& rows) {
  const std::string relation =
      "relation " + std::to_string(position) + ", " + escaped(name);
  if (line == 0) return relation + ": not in the file, " + rows_text(rows);
  return relation + ", line " + std::to_string(line) + ": " + rows_text(rows) +
         ", " + attributes_text(attributes);
}

std::string explain_step(
    std::size_t step, const std::string& relation, bool found,
    const std::vector<std::string>& pairs,
    const std::vector<std::pair<std::string, std::string>>& near_misses,
    bool product, const RowCount& rows) {
  std::string text = "step " + std::to_string(step) + ", " + escaped(relation);
  if (!found) text += " (not in the file)";
  if (product) {
    text += ", a product (no attribute pairs)";
  } else if (pairs.empty()) {
    text += ", pairs nothing";
  } else {
    text += ", pairs ";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      text += (i == 0 ? "" : ", ") + escaped(pairs[i]);
    }
  }
  for (const auto& [here, before] : near_misses) {
    text += "; " + escaped(here) + " does not pair with " + escaped(before);
  }
  return text + ": " + rows_text(rows);
}

std::string explain_result(std::size_t attributes, const RowCount& rows) {
  return "result: " + rows_text(rows) + ", " + attributes_text(attributes);
}

std::string unplaced(const std::string& path, const std::string& message) {
  return escaped(path) + ": " + escaped(message);
}

// Applies to a row with too many values or too few. Under a head of two attributes, a row of three
// values pushes the first value joined to it into the fourth column, where SQL would have it in
// the third. It has no "natjoin: " prefix, unlike the two messages below, because it speaks of a
// row in the file.
std::string sql_refused_row(const std::string& relation, std::size_t values,
                            std::size_t attributes, const std::string& joined,
                            const std::string& attribute) {
  return "--sql cannot write this join as SQL: this row of " +
         quoted(relation) + " has " + std::to_string(values) +
         (values == 1 ? " value" : " values") + " but the head has " +
         std::to_string(attributes) +
         (attributes == 1 ? " attribute" : " attributes") +
         ", so the values joined to it land in other columns, and the join "
         "with " +
         quoted(joined) + " compares for " + quoted(attribute) +
         " a value that SQL would take from another column; give the row "
         "one value per attribute";
}

std::string sql_not_written_by_natjoin(const std::string& path) {
  // The path is escaped but not cut, since the user needs all of it to move the file.
  return "natjoin: --sql does not replace '" + escaped(path) +
         "', which natjoin did not write; move it away or name another "
         "folder";
}

std::string unknown_engine(const std::string& engine) {
  return "natjoin: unknown engine '" + escaped(engine) +
         "': --engine=duckdb, --engine=postgresql, --engine=clickhouse or "
         "--engine=clickhouse-cluster=NAME";
}

const char kSqlUsage[] =
    "natjoin: --sql takes a query file and a folder: natjoin --sql "
    "[--engine=ENGINE] QUERY_FILE DIR";

std::string sql_cannot_create_folder(const std::string& path,
                                     const std::string& reason) {
  return "natjoin: cannot create folder '" + escaped(path) + "': " + reason;
}
