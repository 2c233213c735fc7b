#ifndef NATJOIN_RECORDS_RECORD_H_
#define NATJOIN_RECORDS_RECORD_H_

// The door to what natjoin tells its user of a query file: a finding (an
// error, a warning, a note) or a fact (a relation of the query, a join
// step, the result), each one record with its kind, its place in the file
// and a stable code name, handed to one sink. The driver renders records
// as text or as JSON lines (text.cc, json.cc); nobody downstream reads a
// message's text to learn what natjoin knew.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "query/plan.h"
#include "table.h"
#include "utils.h"

struct Record {
  enum class Kind { kError, kWarning, kNote, kRelation, kStep, kResult };

  // The byte of the file it is about, or kNoOffset.
  std::size_t offset = kNoOffset;
  // What it is, in a name that stays: "no_match", "relation", "step".
  const char* code = "";
  // A finding's text, worded by diagnostics.
  std::string message;
  Kind kind = Kind::kWarning;

  // The facts. A relation: its name, its place among the names of the
  // query line (from 1), whether the file holds it, its attributes and
  // rows. A step: its number (from 1), its relation's name, whether the
  // file holds it, what it pairs, its near-misses, whether it is a product,
  // and its rows. The result:
  // its head, its rows, and where its head line starts in the output.
  std::string name;
  std::size_t position = 0;
  bool found = true;
  std::size_t attributes = 0;
  StepSize rows;
  std::vector<Attribute> pairs;
  std::vector<NearMiss> near_misses;
  bool product = false;
  Header header;
  std::size_t output_offset = 0;
};

// A finding at `offset` of the file.
Record finding(std::size_t offset, const char* code, std::string message,
               Record::Kind kind = Record::Kind::kWarning);

// Whether `record` is a warning or an error.
bool is_warning(const Record& record);

// Receives records one at a time, in the order they are to be shown.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void add(const Record& record) = 0;
};

// How records are shown.
enum class RecordFormat { kText, kJson };

// Renders each record it is handed to `out` at once, one line each, in
// `format`, placing it in the file at `path` whose text is `text`. Text
// is the lines natjoin --check has always written, and for facts the plain
// lines of natjoin --explain; JSON is one object a line, whose fields the
// manual page lists.
class RecordPrinter : public RecordSink {
 public:
  RecordPrinter(std::ostream& out, RecordFormat format, std::string path,
                std::string_view text);
  ~RecordPrinter() override;
  RecordPrinter(const RecordPrinter&) = delete;
  RecordPrinter& operator=(const RecordPrinter&) = delete;

  void add(const Record& record) override;

 private:
  struct Lines;
  std::ostream& out_;
  RecordFormat format_;
  std::string path_;
  std::unique_ptr<Lines> lines_;
};

#endif  // NATJOIN_RECORDS_RECORD_H_
