#include "sql/scripts.h"

#include <string>

const char kStatementFile[] = "query.sql";
const char kLoadFile[] = "load.sql";
const char kTablesFile[] = "tables.sql";
const char kLocalTablesFile[] = "local.sql";
const char kRunFile[] = "run.sh";
const char kScriptMarker[] = "# Written by natjoin --sql";
const char kTableMark[] = "natjoin --sql:";

namespace {

std::string quoted(const std::string& text, const std::string& quote) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += quote;
    } else {
      out += c;
    }
  }
  return out + '\'';
}

}  // namespace

std::string sql_string(const std::string& text) { return quoted(text, "''"); }

std::string shell_word(const std::string& text) {
  return quoted(text, "'\\''");
}
