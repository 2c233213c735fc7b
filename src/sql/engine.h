#ifndef NATJOIN_SQL_ENGINE_H_
#define NATJOIN_SQL_ENGINE_H_

// The SQL engines that natjoin --sql writes for, as --engine names them.

#include <optional>
#include <string>

enum class SqlEngine { kDuckDB, kPostgreSQL, kClickHouse, kClickHouseCluster };

struct SqlTarget {
  SqlEngine engine = SqlEngine::kDuckDB;
  // The cluster's name in the servers' remote_servers, for
  // kClickHouseCluster.
  std::string cluster;
};

// The target that `--engine=VALUE` names: "duckdb", "postgresql",
// "clickhouse" or "clickhouse-cluster=NAME", NAME a letter or '_' and then
// letters, digits, '_', '-' and '.', as a name in the servers'
// configuration is; nothing for any other VALUE.
std::optional<SqlTarget> sql_target(const std::string& value);

#endif  // NATJOIN_SQL_ENGINE_H_
