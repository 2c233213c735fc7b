#ifndef NATJOIN_SQL_SCRIPTS_H_
#define NATJOIN_SQL_SCRIPTS_H_

// The files of a translation besides the CSV files, what marks each as
// natjoin's own, and the quoting of the text that goes into them.

#include <string>

extern const char kStatementFile[];    // query.sql: the join
extern const char kLoadFile[];         // load.sql: PostgreSQL's tables
extern const char kTablesFile[];       // tables.sql: ClickHouse's tables
extern const char kLocalTablesFile[];  // local.sql: a shard's own tables
extern const char kRunFile[];          // run.sh: loads and runs the rest

// The start of the first line of every run.sh that natjoin writes; the
// .sql files start with kStatementMarker.
extern const char kScriptMarker[];

// The start of the comment by which a table shows that natjoin --sql made
// it, and may replace it.
extern const char kTableMark[];

// `text` as an SQL string literal, in single quotes.
std::string sql_string(const std::string& text);

// `text` as one word of a POSIX shell, in single quotes.
std::string shell_word(const std::string& text);

#endif  // NATJOIN_SQL_SCRIPTS_H_
