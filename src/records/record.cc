// The printer of records: a finding as the line natjoin --check writes, a
// fact as a plain line of natjoin --explain, or any record as one JSON
// object. Where a record lies is told by its line and column, found from
// its offset through the line starts of the file, counted once.
#include "records/record.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "query/plan.h"
#include "table.h"
#include "utils.h"

Record finding(std::size_t offset, const char* code, std::string message,
               Record::Kind kind) {
  Record record;
  record.offset = offset;
  record.code = code;
  // An error is the run's own message, told as the run tells it.
  record.message =
      kind == Record::Kind::kError ? std::move(message) : fitted(message);
  record.kind = kind;
  return record;
}

bool is_warning(const Record& record) {
  return record.kind == Record::Kind::kWarning ||
         record.kind == Record::Kind::kError;
}

namespace {

// How many line feeds the `size` bytes at `p` hold, eight bytes at a time:
// a byte of `x` is zero exactly where the high bit of the sum stays clear,
// as adding 0x7F to seven bits carries into no other byte.
std::size_t line_feeds(const char* p, std::size_t size) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Fu;
  constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0Au;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    const std::uint64_t x = word ^ kFeeds;
    count += static_cast<std::size_t>(
        __builtin_popcountll(~(((x & kLow) + kLow) | x) & ~kLow));
  }
  for (; i < size; ++i) count += p[i] == '\n' ? 1 : 0;
  return count;
}

}  // namespace

// The lines of the text before the places asked for, counted from the
// nearest place asked for before: records mostly come in file order, so
// the text is counted through about once, however many records there are.
struct RecordPrinter::Lines {
  explicit Lines(std::string_view whole) : text(whole) {}

  // The 1-based line and byte column of `offset`.
  std::pair<std::size_t, std::size_t> line_and_column(std::size_t offset) {
    offset = std::min(offset, text.size());
    const auto after = std::upper_bound(
        known.begin(), known.end(), offset,
        [](std::size_t o, const std::pair<std::size_t, std::size_t>& k) {
          return o < k.first;
        });
    const std::pair<std::size_t, std::size_t> from =
        after == known.begin() ? std::pair<std::size_t, std::size_t>{0, 1}
                               : *(after - 1);
    const std::size_t line =
        from.first == offset
            ? from.second
            : from.second +
                  line_feeds(text.data() + from.first, offset - from.first);
    // Only a place past all known ones is kept: keeping one amid them
    // would move the rest, for each record of a step after the relations.
    if (after == known.end() && from.first != offset) {
      known.emplace_back(offset, line);
    }
    const std::size_t start = text.substr(0, offset).rfind('\n');
    return {line,
            start == std::string_view::npos ? offset + 1 : offset - start};
  }

  std::string_view text;
  // Offsets asked for, in order, and their lines.
  std::vector<std::pair<std::size_t, std::size_t>> known;
};

namespace {

const char* kind_name(Record::Kind kind) {
  switch (kind) {
    case Record::Kind::kError:
      return "error";
    case Record::Kind::kWarning:
      return "warning";
    case Record::Kind::kNote:
      return "note";
    case Record::Kind::kRelation:
      return "relation";
    case Record::Kind::kStep:
      return "step";
    case Record::Kind::kResult:
      return "result";
  }
  return "";
}

bool is_finding(const Record& record) {
  return record.kind == Record::Kind::kError ||
         record.kind == Record::Kind::kWarning ||
         record.kind == Record::Kind::kNote;
}

RowCount row_count(const StepSize& size) {
  return RowCount{size.rows.digits(), size.at_least, size.rows.overflowed()};
}

const char* count_name(const StepSize& size) {
  if (size.rows.overflowed()) return "more_than";
  return size.at_least ? "at_least" : "exact";
}

// `text` as a JSON string: escaped() leaves only printable ASCII, of
// which a quote and a backslash need a backslash.
std::string json_string(std::string_view text) {
  std::string json = "\"";
  for (const char c : escaped(text)) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + '"';
}

std::string json_attributes(const std::vector<Attribute>& attributes) {
  std::string json = "[";
  for (const Attribute& a : attributes) {
    if (json.size() > 1) json += ',';
    json += "{\"name\":" + json_string(a.name) +
            ",\"type\":" + json_string(a.type) + '}';
  }
  return json + ']';
}

std::string json_near_misses(const std::vector<NearMiss>& misses) {
  std::string json = "[";
  for (const NearMiss& miss : misses) {
    if (json.size() > 1) json += ',';
    json += "{\"name\":" + json_string(miss.here.name) +
            ",\"type\":" + json_string(miss.here.type) +
            ",\"other_type\":" + json_string(miss.before.type) + '}';
  }
  return json + ']';
}

std::string json_rows(const StepSize& size) {
  return ",\"rows\":" + size.rows.digits() + ",\"count\":\"" +
         count_name(size) + '"';
}

// The fields that only a record of its kind has.
std::string json_fields(const Record& record) {
  switch (record.kind) {
    case Record::Kind::kError:
    case Record::Kind::kWarning:
    case Record::Kind::kNote:
      return ",\"message\":" + json_string(record.message);
    case Record::Kind::kRelation:
      return ",\"position\":" + std::to_string(record.position) +
             ",\"name\":" + json_string(record.name) +
             ",\"found\":" + (record.found ? "true" : "false") +
             ",\"attributes\":" + std::to_string(record.attributes) +
             json_rows(record.rows);
    case Record::Kind::kStep:
      return ",\"step\":" + std::to_string(record.position) +
             ",\"name\":" + json_string(record.name) +
             ",\"found\":" + (record.found ? "true" : "false") +
             ",\"pairs\":" + json_attributes(record.pairs) +
             ",\"near_misses\":" + json_near_misses(record.near_misses) +
             ",\"product\":" + (record.product ? "true" : "false") +
             json_rows(record.rows);
    case Record::Kind::kResult:
      return ",\"attributes\":" + std::to_string(record.header.size()) +
             ",\"header\":" + json_attributes(record.header) +
             ",\"output_offset\":" + std::to_string(record.output_offset) +
             json_rows(record.rows);
  }
  return "";
}

// The plain line of a fact.
std::string fact_text(const Record& record, std::size_t line) {
  switch (record.kind) {
    case Record::Kind::kRelation:
      return explain_relation(record.position, record.name,
                              record.found ? line : 0, record.attributes,
                              row_count(record.rows));
    case Record::Kind::kStep: {
      std::vector<std::string> pairs;
      for (const Attribute& a : record.pairs) {
        pairs.push_back(a.name + ' ' + a.type);
      }
      std::vector<std::pair<std::string, std::string>> misses;
      for (const NearMiss& miss : record.near_misses) {
        misses.emplace_back(miss.here.name + ' ' + miss.here.type,
                            miss.before.name + ' ' + miss.before.type);
      }
      return explain_step(record.position, record.name, record.found, pairs,
                          misses, record.product, row_count(record.rows));
    }
    default:
      return explain_result(record.header.size(), row_count(record.rows));
  }
}

}  // namespace

RecordPrinter::RecordPrinter(std::ostream& out, RecordFormat format,
                             std::string path, std::string_view text)
    : out_(out),
      format_(format),
      path_(std::move(path)),
      lines_(std::make_unique<Lines>(text)) {}

RecordPrinter::~RecordPrinter() = default;

void RecordPrinter::add(const Record& record) {
  const bool placed = record.offset != kNoOffset;
  std::pair<std::size_t, std::size_t> at{0, 0};
  if (placed) at = lines_->line_and_column(record.offset);
  if (format_ == RecordFormat::kJson) {
    const std::string place =
        placed ? ",\"line\":" + std::to_string(at.first) +
                     ",\"column\":" + std::to_string(at.second) +
                     ",\"offset\":" + std::to_string(record.offset)
               : std::string(",\"line\":null,\"column\":null,\"offset\":null");
    out_ << "{\"kind\":\"" << kind_name(record.kind)
         << "\",\"code\":" << json_string(record.code)
         << ",\"file\":" << json_string(path_) << place << json_fields(record)
         << "}\n";
    return;
  }
  if (!is_finding(record)) {
    out_ << fact_text(record, at.first) << '\n';
    return;
  }
  const std::string message =
      std::string(kind_name(record.kind)) + ": " + record.message;
  out_ << (placed ? located(path_, at.first, at.second, message)
                  : unplaced(path_, message))
       << '\n';
}
