#include "sql/engine.h"

#include <optional>
#include <string>

namespace {

bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool cluster_name(const std::string& name) {
  if (name.empty() || !letter(name[0])) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SqlTarget> sql_target(const std::string& value) {
  static const std::string kCluster = "clickhouse-cluster=";
  SqlTarget target;
  if (value == "duckdb") return target;
  if (value == "postgresql") {
    target.engine = SqlEngine::kPostgreSQL;
    return target;
  }
  if (value == "clickhouse") {
    target.engine = SqlEngine::kClickHouse;
    return target;
  }
  if (value.compare(0, kCluster.size(), kCluster) == 0 &&
      cluster_name(value.substr(kCluster.size()))) {
    target.engine = SqlEngine::kClickHouseCluster;
    target.cluster = value.substr(kCluster.size());
    return target;
  }
  return std::nullopt;
}
