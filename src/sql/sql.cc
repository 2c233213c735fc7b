// The order of a translation: the columns worked out from the heads, the
// rows that SQL cannot join as natjoin does, the folder's files checked
// before any is written, then the CSV files, and query.sql last, so that a
// failed write leaves no statement beside files it does not fit.
#include "sql/sql.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "algebra.h"
#include "diagnostics.h"
#include "output/output_file.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "sql/folder.h"
#include "sql/places.h"
#include "sql/refusals.h"
#include "sql/statement.h"
#include "table.h"

namespace {

using Outcome = SqlTranslation::Outcome;

const char kStatementFile[] = "query.sql";

std::size_t shortest_row(const Table& table) {
  std::size_t shortest = table.head.header.size();
  for (const RowView row : table.rows) {
    if (row.size() < shortest) shortest = row.size();
  }
  return shortest;
}

bool has_long_row(const Table& table) {
  for (const RowView row : table.rows) {
    if (row.size() > table.head.header.size()) return true;
  }
  return false;
}

// Each relation that the query uses, once, in the order of first use.
std::vector<CsvRelation> csv_relations(const Columns& columns) {
  std::vector<const Table*> used;
  std::vector<std::string> names;
  std::vector<std::size_t> places;
  for (std::size_t step = 0; step < columns.relations.size(); ++step) {
    const Table* table = columns.relations[step];
    bool seen = table == nullptr;
    for (const Table* u : used) seen = seen || u == table;
    if (seen) continue;
    used.push_back(table);
    names.push_back(table->head.name);
    places.push_back(step + 1);
  }
  const std::vector<std::string> files = file_names(names, places);
  std::vector<CsvRelation> relations;
  for (std::size_t i = 0; i < used.size(); ++i) {
    const bool first = used[i] == columns.relations[0];
    relations.push_back(CsvRelation{used[i], files[i], shortest_row(*used[i]),
                                    first && has_long_row(*used[i])});
  }
  return relations;
}

std::vector<const CsvRelation*> steps_of(
    const Columns& columns, const std::vector<CsvRelation>& relations) {
  std::vector<const CsvRelation*> steps;
  for (const Table* table : columns.relations) {
    const CsvRelation* found = nullptr;
    for (const CsvRelation& r : relations) {
      if (r.table == table) found = &r;
    }
    steps.push_back(found);
  }
  return steps;
}

Outcome refused(std::size_t offset, const std::string& message) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::kRefused;
  outcome.offset = offset;
  outcome.message = message;
  return outcome;
}

Outcome failed(const std::string& message) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::kFailed;
  outcome.message = message;
  return outcome;
}

}  // namespace

SqlTranslation::SqlTranslation() : places_(std::make_unique<Places>()) {}

SqlTranslation::~SqlTranslation() = default;

Reporter& SqlTranslation::reporter() { return *places_; }

Outcome SqlTranslation::write(const Algebra& algebra,
                              const std::string& query_name,
                              const std::string& dir) const {
  const Columns columns = columns_of(algebra);
  if (const std::optional<MovedRow> moved = find_moved_row(columns)) {
    const Table& first = *columns.relations[0];
    const auto block = static_cast<std::size_t>(&first - algebra.tables.data());
    return refused(
        places_->row_begin(block, moved->row),
        sql_refused_row(first.head.name, first.rows[moved->row].size(),
                        first.head.header.size(), algebra.names[moved->step],
                        moved->condition.attribute.name + ' ' +
                            moved->condition.attribute.type));
  }
  const std::vector<CsvRelation> relations = csv_relations(columns);
  const std::vector<const CsvRelation*> steps = steps_of(columns, relations);

  std::vector<std::string> paths;
  for (const CsvRelation& r : relations) {
    paths.push_back(path_in(dir, r.name + ".csv"));
  }
  const std::string statement_path = path_in(dir, kStatementFile);
  for (std::size_t i = 0; i <= paths.size(); ++i) {
    const bool csv = i < paths.size();
    const std::string& path = csv ? paths[i] : statement_path;
    if (!free_or_written_by_natjoin(path,
                                    csv ? kRowColumn : kStatementMarker)) {
      return refused(Outcome::kNowhere, sql_not_written_by_natjoin(path));
    }
  }

  const std::string folder_error = make_folder(dir);
  if (!folder_error.empty()) {
    return failed(sql_cannot_create_folder(dir, folder_error));
  }
  remove_if_there(statement_path);
  for (std::size_t i = 0; i < relations.size(); ++i) {
    const int error = write_output_file(paths[i], [&](std::ostream& out) {
      write_csv(out, *relations[i].table, relations[i].with_rest);
    });
    if (error != 0) {
      return failed(cannot_write_output_file(paths[i], reason(error)));
    }
  }
  const std::string text =
      statement_text(algebra, columns, relations, steps,
                     std::filesystem::path(query_name).filename().string());
  const int error = write_output_file(statement_path,
                                      [&](std::ostream& out) { out << text; });
  if (error != 0) {
    return failed(cannot_write_output_file(statement_path, reason(error)));
  }
  Outcome outcome;
  outcome.paths = paths;
  outcome.paths.push_back(statement_path);
  return outcome;
}
