// The order of a translation: the columns worked out from the heads, the
// rows that SQL cannot join as natjoin does, the folder's files checked
// before any is written, the old query.sql removed (or nothing written),
// then the CSV files, and query.sql last, so that a failed write leaves no
// statement beside files it does not fit.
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
#include "query/plan.h"
#include "scan/seen.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "sql/folder.h"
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
    const bool with_rest =
        used[i] == columns.relations[0] && has_long_row(*used[i]);
    relations.push_back(CsvRelation{used[i], files[i], shortest_row(*used[i]),
                                    with_rest,
                                    longest_csv_line(*used[i], with_rest)});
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

// Where row `row` of block `block`, both counted from 0 in file order,
// starts; kNowhere for one that was not reported.
std::size_t row_begin(const Seen& seen, std::size_t block, std::size_t row) {
  if (block >= seen.blocks.size() || row >= seen.blocks[block].rows.size()) {
    return Outcome::kNowhere;
  }
  return seen.blocks[block].rows[row].begin;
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

std::string refusal_text(const Algebra& algebra, const Table& first,
                         const MovedRow& moved) {
  const Attribute& compared = moved.condition.attribute;
  return sql_refused_row(first.head.name, first.rows[moved.row].size(),
                         first.head.header.size(), algebra.names[moved.step],
                         compared.name + ' ' + compared.type);
}

// The first of `paths`, CSV files and then query.sql, where a file is that
// natjoin did not write.
std::optional<std::string> foreign_file(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const bool csv = i + 1 < paths.size();
    if (!free_or_written_by_natjoin(paths[i],
                                    csv ? kRowColumn : kStatementMarker)) {
      return paths[i];
    }
  }
  return std::nullopt;
}

// Writes the CSV file of each of `relations` and then query.sql, holding
// `statement`, at `paths`, in that order. The old query.sql goes first, or
// nothing is written: left beside CSV files that a failed run replaced in
// part, it would read them as if they fit (in a folder that lets no file
// go, and takes no new one, but whose files may be written over).
Outcome write_files(const std::vector<CsvRelation>& relations,
                    const std::string& statement,
                    const std::vector<std::string>& paths) {
  const std::string kept = remove_if_there(paths.back());
  if (!kept.empty()) {
    return failed(cannot_write_output_file(paths.back(), kept));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int error = write_output_file(paths[i], [&](std::ostream& out) {
      if (i < relations.size()) {
        write_csv(out, *relations[i].table, relations[i].with_rest);
      } else {
        out << statement;
      }
    });
    if (error != 0) {
      return failed(cannot_write_output_file(paths[i], reason(error)));
    }
  }
  Outcome outcome;
  outcome.paths = paths;
  return outcome;
}

}  // namespace

SqlTranslation::SqlTranslation() : seen_(std::make_unique<Seen>()) {}

SqlTranslation::~SqlTranslation() = default;

Reporter& SqlTranslation::reporter() { return *seen_; }

Outcome SqlTranslation::write(const Algebra& algebra,
                              const std::string& query_name,
                              const std::string& dir) const {
  const Columns columns = columns_of(algebra.plan());
  if (const std::optional<MovedRow> moved = find_moved_row(columns)) {
    const Table& first = *columns.relations[0];
    const auto block = static_cast<std::size_t>(&first - algebra.tables.data());
    return refused(row_begin(*seen_, block, moved->row),
                   refusal_text(algebra, first, *moved));
  }
  const std::vector<CsvRelation> relations = csv_relations(columns);
  std::vector<std::string> paths;
  for (const CsvRelation& r : relations) {
    paths.push_back(path_in(dir, r.name + ".csv"));
  }
  paths.push_back(path_in(dir, kStatementFile));
  if (const std::optional<std::string> path = foreign_file(paths)) {
    return refused(Outcome::kNowhere, sql_not_written_by_natjoin(*path));
  }
  const std::string folder_error = make_folder(dir);
  if (!folder_error.empty()) {
    return failed(sql_cannot_create_folder(dir, folder_error));
  }
  const std::string text =
      statement_text(algebra, columns, relations, steps_of(columns, relations),
                     std::filesystem::path(query_name).filename().string());
  return write_files(relations, text, paths);
}
