// The order of a translation: the columns worked out from the heads, the
// rows that SQL cannot join as natjoin does, the engine's scripts made, the
// folder's files checked before any is written, the old scripts removed
// (or nothing written), then the CSV files, and the scripts last, run.sh
// after the files it runs, so that a failed write leaves no statement
// beside files it does not fit.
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
#include "sql/clickhouse.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "sql/engine.h"
#include "sql/folder.h"
#include "sql/postgresql.h"
#include "sql/refusals.h"
#include "sql/scripts.h"
#include "sql/statement.h"
#include "table.h"
#include "utils.h"

namespace {

using Outcome = SqlTranslation::Outcome;

// A file of the translation besides the CSV files.
struct Script {
  const char* name;
  std::string text;
};

// The names of every such file that a translation for some engine writes.
const char* const kScriptNames[] = {kStatementFile, kLoadFile, kTablesFile,
                                    kLocalTablesFile, kRunFile};

const char* marker_of(const std::string& name) {
  return name == kRunFile ? kScriptMarker : kStatementMarker;
}

// The count starts at the head's size, so the result never exceeds it, and a relation without rows
// gives the head's size itself. With a head of 3 columns and rows of 4 and 2 values the result is
// 2, and the statement then expects column 2, counted from 0, to be NULL in some row.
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
                                    longest_csv_line(*used[i], with_rest),
                                    "natjoin_" + std::to_string(places[i])});
  }
  return relations;
}

// The pointers lead into `relations`, which must outlive the result and must not grow while it is
// in use. A null table matches no entry and stays null, keeping one element per step; two steps on
// one relation get the same pointer.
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
// starts; kNoOffset for one that was not reported.
std::size_t row_begin(const Seen& seen, std::size_t block, std::size_t row) {
  if (block >= seen.blocks.size() || row >= seen.blocks[block].rows.size()) {
    return kNoOffset;
  }
  return seen.blocks[block].rows[row].begin;
}

// The offset may be Outcome::kNowhere, for a refusal that concerns the folder and not a place in
// the text. The paths stay empty, as nothing has been written.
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

// A step numbers the names of the query line too, so `moved.step` picks the name at which the
// row's comparison would differ, while the row itself belongs to `first`.
std::string refusal_text(const Algebra& algebra, const Table& first,
                         const MovedRow& moved) {
  const Attribute& compared = moved.condition.attribute;
  return sql_refused_row(first.head.name, first.rows[moved.row].size(),
                         first.head.header.size(), algebra.names[moved.step],
                         compared.name + ' ' + compared.type);
}

// The files besides the CSV files that `target` takes, in the order of
// writing: run.sh, which runs the others, goes last.
std::vector<Script> scripts_for(const SqlTarget& target, const Algebra& algebra,
                                const Columns& columns,
                                const std::vector<CsvRelation>& relations,
                                const std::string& query_name) {
  const std::vector<const CsvRelation*> steps = steps_of(columns, relations);
  switch (target.engine) {
    case SqlEngine::kDuckDB:
      return {
          {kStatementFile, statement_text(algebra, columns, relations, steps,
                                          query_name, SqlEngine::kDuckDB)}};
    case SqlEngine::kPostgreSQL:
      return {
          {kLoadFile, postgresql_load(algebra, relations, query_name)},
          {kStatementFile, statement_text(algebra, columns, relations, steps,
                                          query_name, SqlEngine::kPostgreSQL)},
          {kRunFile, postgresql_run(algebra, query_name)}};
    case SqlEngine::kClickHouse:
    case SqlEngine::kClickHouseCluster: {
      ClickHouseFiles files = clickhouse_files(algebra, columns, relations,
                                               steps, query_name, target);
      std::vector<Script> scripts;
      if (!files.local_tables.empty()) {
        scripts.push_back({kLocalTablesFile, std::move(files.local_tables)});
      }
      scripts.push_back({kTablesFile, std::move(files.tables)});
      scripts.push_back({kStatementFile, std::move(files.statement)});
      scripts.push_back({kRunFile, std::move(files.run)});
      return scripts;
    }
  }
  return {};
}

// The first of `paths`, the CSV files' and then the scripts', where a file
// is that natjoin did not write.
std::optional<std::string> foreign_file(const std::vector<std::string>& paths,
                                        std::size_t csv_files) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string name =
        std::filesystem::path(paths[i]).filename().string();
    if (!free_or_written_by_natjoin(
            paths[i], i < csv_files ? kRowColumn : marker_of(name))) {
      return paths[i];
    }
  }
  return std::nullopt;
}

// Removes the scripts that a translation of this folder may have left,
// before anything is written: left beside CSV files that a failed run
// replaced in part, or that another engine's translation wrote, they would
// read them as if they fit (in a folder that lets no file go, and takes no
// new one, but whose files may be written over). Those that natjoin did not
// write, and that this translation does not write either, stay. Returns
// the message of the first that cannot go, or "".
std::string remove_old_scripts(const std::string& dir,
                               const std::vector<Script>& scripts) {
  for (const char* name : kScriptNames) {
    bool written = false;
    for (const Script& s : scripts) {
      written = written || std::string(s.name) == name;
    }
    const std::string path = path_in(dir, name);
    if (!written && !free_or_written_by_natjoin(path, marker_of(name))) {
      continue;
    }
    const std::string kept = remove_if_there(path);
    if (!kept.empty()) return cannot_write_output_file(path, kept);
  }
  return "";
}

// Writes the CSV file of each of `relations` and then the scripts, at
// `paths`, in that order, once the old scripts are gone.
Outcome write_files(const std::string& dir,
                    const std::vector<CsvRelation>& relations,
                    const std::vector<Script>& scripts,
                    const std::vector<std::string>& paths) {
  const std::string kept = remove_old_scripts(dir, scripts);
  if (!kept.empty()) return failed(kept);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int error = write_output_file(paths[i], [&](std::ostream& out) {
      if (i < relations.size()) {
        write_csv(out, *relations[i].table, relations[i].with_rest);
      } else {
        out << scripts[i - relations.size()].text;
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

// Defined here because the header only declares Places, and unique_ptr needs the whole type to
// delete it.
SqlTranslation::~SqlTranslation() = default;

Reporter& SqlTranslation::reporter() { return *seen_; }

Outcome SqlTranslation::write(const Algebra& algebra,
                              const std::string& query_name,
                              const std::string& dir,
                              const SqlTarget& target) const {
  const Columns columns = columns_of(algebra.plan());
  if (const std::optional<MovedRow> moved = find_moved_row(columns)) {
    const Table& first = *columns.relations[0];
    const auto block = static_cast<std::size_t>(&first - algebra.tables.data());
    return refused(row_begin(*seen_, block, moved->row),
                   refusal_text(algebra, first, *moved));
  }
  const std::vector<CsvRelation> relations = csv_relations(columns);
  const std::vector<Script> scripts =
      scripts_for(target, algebra, columns, relations,
                  std::filesystem::path(query_name).filename().string());
  std::vector<std::string> paths;
  for (const CsvRelation& r : relations) {
    paths.push_back(path_in(dir, r.name + ".csv"));
  }
  for (const Script& s : scripts) paths.push_back(path_in(dir, s.name));
  if (const std::optional<std::string> path =
          foreign_file(paths, relations.size())) {
    return refused(kNoOffset, sql_not_written_by_natjoin(*path));
  }
  const std::string folder_error = make_folder(dir);
  if (!folder_error.empty()) {
    return failed(sql_cannot_create_folder(dir, folder_error));
  }
  return write_files(dir, relations, scripts, paths);
}
