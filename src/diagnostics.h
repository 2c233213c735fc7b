#ifndef NATJOIN_DIAGNOSTICS_H_
#define NATJOIN_DIAGNOSTICS_H_

// Every text that natjoin shows its user, each shape built in one place so
// that the wording cannot drift: the format errors of the readers, the
// messages of a run, and how a path or a line of the file is shown. Only
// main writes them out. Nothing here keeps state; any thread may call it.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Fewer than two arguments, in single-byte Latin-2 text: each á is the byte
// 0xE1, whatever the encoding of this source.
extern const char kMissingArguments[];

extern const char kOutOfMemory[];

// What a relation or a join can hold at most, shown as "natjoin: TEXT".
extern const char kRowTooLong[];
extern const char kTooManyJoinedValues[];
extern const char kTooManyRows[];

// Returns `text` fit for one diagnostic line: bytes that are not printable
// ASCII, a line feed among them, are shown as \xHH.
std::string escaped(std::string_view text);

// Returns `line` escaped, and cut short after 80 bytes with "...".
std::string printable(const std::string& line);

// Returns `message`, a finding of printable ASCII, cut to one line of at
// most 200 characters, ending in "..." where it is cut.
std::string fitted(const std::string& message);

// "Format error: 'E' expected, 'G' got instead.", naming the byte `got`
// (escaped), or the end of input when `got` is the stream's end-of-file
// value.
std::string format_error_text(char expected, int got);

// What is wrong with a file whose first line, trimmed, is `line` and does
// not begin with "join"; `text` is the whole file.
std::string query_line_problem(std::string_view text, const std::string& line);

// "FILE:LINE:COLUMN: MESSAGE", the path and the message escaped, so that
// it stays one line.
std::string located(const std::string& path, std::size_t line,
                    std::size_t column, const std::string& message);

std::string cannot_open_query_file(const std::string& path,
                                   const std::string& reason);
std::string cannot_write_output_file(const std::string& path,
                                     const std::string& reason);

// "natjoin: WHAT", WHAT escaped, for a failure that has no message of its
// own.
std::string run_failure(const std::string& what);

// The system's text for the errno value `error`, or "unknown error" for
// one that is not positive.
std::string reason(int error);

// The messages of a run that the query file or the environment ends: "natjoin:
// the query file 'PATH' changed while it was read", and a NATJOIN_THREADS
// setting that is no whole number from 1 to 1024.
std::string query_file_changed(const std::string& path);
std::string bad_thread_count(const std::string& setting);

// natjoin --help and natjoin --version (the version, then the licence).
std::string usage_text();
std::string version_text(const std::string& version);

// The findings of natjoin --check: what the format makes of a file where
// that may not be what its writer meant. Bytes of the file are shown as
// printable() shows them.
std::string finding_query_separator(char separator,
                                    const std::vector<std::string>& names);
std::string finding_query_empty_name();
std::string finding_query_dropped_name(const std::string& name);
std::string finding_query_opening(char opening);
std::string finding_unknown_relation(const std::string& name,
                                     const std::string& nearest);
// `word` is the query line's first four bytes, "join" in other letter case.
std::string finding_query_capitals(const std::string& word);
std::string finding_query_line_later(std::size_t line);
std::string finding_query_name_twice(const std::string& name);
std::string finding_utf16_file();
std::string finding_zip_file();
std::string finding_empty_attribute_name();
std::string finding_attribute_cut(const std::string& name, char dropped);
std::string finding_attribute_without_type(const std::string& name,
                                           const std::string& type);
std::string finding_empty_type(const std::string& name);
// The head whose first attribute `name` was left without a type, which
// took `type`; `close_dropped` when a ")" of it ends a name.
std::string finding_head_without_types(const std::string& name,
                                       const std::string& type,
                                       bool close_dropped);
// "first second" meant as one name, read as a name and its type.
std::string finding_name_split(const std::string& first,
                               const std::string& second);
// The attribute name `name`, ended by `ender`, a byte that no blank is,
// before the letters `rest`.
std::string finding_name_cut(const std::string& name, char ender,
                             const std::string& rest);
std::string finding_non_ascii_name(const std::string& name);
// `words` are the SQL words of a head, such as "PRIMARY KEY".
std::string finding_sql_head(const std::string& words);
std::string finding_sql_type(const std::string& type,
                             const std::string& written);
// Where a no-break space stands, which sets what it does there.
enum class SpaceIn { kHead, kRow, kQueryLine };
std::string finding_no_break_space(SpaceIn where);
std::string finding_byte_order_mark();
// A comment line where the query line stands, or a relation's head line.
std::string finding_comment_line(bool before_query);
// `message` and how many more findings like it are not told.
std::string finding_and_more(const std::string& message, std::size_t more);
std::string finding_head_runs_on(std::size_t last_line);
std::string finding_attribute_twice(const std::string& attribute);
std::string finding_row_size(std::size_t values, std::size_t attributes);
std::string finding_value_separator(char separator, const std::string& written,
                                    const std::vector<std::string>& values);
// A head line read as the first row of `relation`, or as a later row of it
// when it is the head of `name`; `rows` rows after it are read as rows of
// `relation` too.
std::string finding_head_read_as_row(const std::string& relation,
                                     std::size_t rows);
std::string finding_head_among_rows(const std::string& name,
                                    const std::string& relation,
                                    std::size_t rows);
// The rows of `relation` separated by `separator`, a tab or ';'.
std::string finding_rows_separated_by(char separator,
                                      const std::string& relation);
// `rows` rows hold bytes beyond ASCII: UTF-8 ones, such as `utf8` on
// `utf8_line`, and single bytes, such as `single` on `single_line`.
std::string finding_mixed_encodings(std::size_t utf8_line,
                                    const std::string& utf8,
                                    std::size_t single_line,
                                    const std::string& single,
                                    std::size_t rows);
// A row read as a head line because the line `line` before it is empty
// and ends the rows of `relation`.
std::string finding_empty_line_in_rows(std::size_t line,
                                       const std::string& relation);
std::string finding_header_row(const std::string& relation);
std::string finding_close_ends_name(const std::string& name);
// The kinds of row findings that are counted once there are many.
enum class RowKind { kSize, kSeparator };
std::string finding_more_rows(std::size_t more, const std::string& relation,
                              RowKind kind);
std::string finding_relation_twice(const std::string& name);
std::string finding_type_differs(const std::string& here,
                                 const std::string& before);
std::string finding_no_shared_attribute(const std::string& relation,
                                        std::size_t rows);
// A product whose attribute `here` looks like `before`, of the rows so far.
std::string finding_product_look_alike(const std::string& relation,
                                       std::size_t rows,
                                       const std::string& here,
                                       const std::string& before);
// `here` and `before` differ only in the letter case of their names.
std::string finding_name_case_differs(const std::string& here,
                                      const std::string& before);
// The query's relation `relation`, last in the file, has no rows.
std::string finding_no_rows_at_end(const std::string& relation);
// What would have made the values of a join step match.
enum class MatchHint { kNone, kCase, kZeros, kApostrophes };
// `left` and `right` show the hint: two values that it would make equal.
std::string finding_no_match(const std::string& relation,
                             const std::vector<std::string>& shared,
                             MatchHint hint, const std::string& left,
                             const std::string& right);
std::string finding_empty_key(const std::string& attribute,
                              const std::string& relation);

// The lines of natjoin --explain, one a fact. A count of rows is exactly
// `digits`, at least so many, or more than so many.
struct RowCount {
  std::string digits;
  bool at_least = false;
  bool more_than = false;
};
// `line` is 0 for a relation that the file does not hold.
std::string explain_relation(std::size_t position, const std::string& name,
                             std::size_t line, std::size_t attributes,
                             const RowCount& rows);
// Each near-miss is an attribute of the step's relation and the one of the
// rows so far that shares its name but not its type.
std::string explain_step(
    std::size_t step, const std::string& relation, bool found,
    const std::vector<std::string>& pairs,
    const std::vector<std::pair<std::string, std::string>>& near_misses,
    bool product, const RowCount& rows);
std::string explain_result(std::size_t attributes, const RowCount& rows);

// "FILE: MESSAGE", for what has no place in the file.
std::string unplaced(const std::string& path, const std::string& message);

// A --format=FORMAT that is neither "text" nor "json".
std::string unknown_format(const std::string& format);

// The error of a --check or --explain that ran out of memory.
extern const char kCheckOutOfMemory[];

// The messages of natjoin --sql. A refusal says what in the file SQL cannot
// join as natjoin does; the others name a path of the folder written to.
std::string sql_refused_row(const std::string& relation, std::size_t values,
                            std::size_t attributes, const std::string& joined,
                            const std::string& attribute);
std::string sql_not_written_by_natjoin(const std::string& path);
std::string sql_cannot_create_folder(const std::string& path,
                                     const std::string& reason);
// An --engine=ENGINE that names no engine that --sql writes for.
std::string unknown_engine(const std::string& engine);
// --sql given other than a query file and a folder.
extern const char kSqlUsage[];

#endif  // NATJOIN_DIAGNOSTICS_H_
