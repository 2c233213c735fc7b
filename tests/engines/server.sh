#!/usr/bin/env bash
# Starts and stops the SQL engines that the tests of natjoin --sql run their
# files on, each listening on 127.0.0.1 alone, on ports that were free:
#   server.sh start postgresql DIR          one PostgreSQL server
#   server.sh start clickhouse DIR          one ClickHouse server
#   server.sh start clickhouse-cluster DIR  three ClickHouse servers, which
#                                           know each other as the cluster
#                                           "natjoin_shards"
#   server.sh stop DIR                      stops what start started there
# start leaves in DIR the file `client`, the arguments of the engine's
# client that reach it, one a line, and `pids`, the processes that stop
# ends, whatever became of the tests in between. Where the engine is not
# installed, start leaves `absent`, which tells the tests to skip, and
# succeeds; with NATJOIN_REQUIRE_ENGINES=1, as in CI, it fails instead.
set -euo pipefail

action=${1:?usage: server.sh start ENGINE DIR | server.sh stop DIR}

# The cluster's name, as run.sh is told it and as remote_servers gives it.
readonly cluster_name=natjoin_shards
readonly cluster_shards=3

stop() {
  local dir=$1 pid
  [ -f "$dir/pids" ] || return 0
  while read -r pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done <"$dir/pids"
  local waited
  for waited in $(seq 100); do
    local alive=0
    while read -r pid; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done <"$dir/pids"
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  while read -r pid; do
    kill -KILL "$pid" 2>/dev/null || true
  done <"$dir/pids"
  rm -f "$dir/pids"
  # The folders of a server run as another user lie outside DIR.
  if [ -f "$dir/data" ]; then
    rm -rf "$(cat "$dir/data")"
    rm -f "$dir/data"
  fi
}

absent() {
  local dir=$1
  shift
  if [ "${NATJOIN_REQUIRE_ENGINES:-0}" = 1 ]; then
    echo "server.sh: $*, and NATJOIN_REQUIRE_ENGINES=1 asks for it" >&2
    exit 1
  fi
  echo "$*" >"$dir/absent"
  echo "skipped: $*"
  exit 0
}

# A TCP port of 127.0.0.1 that nothing listens on now, from a range that
# the system does not hand out to clients.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Waits until `command...` succeeds, for at most 30 s, while the process
# `pid` lives.
wait_for() {
  local pid=$1 tries
  shift
  for tries in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

postgresql_binary() {
  local name=$1 found
  found=$(command -v "$name" 2>/dev/null) && { echo "$found"; return; }
  for found in /usr/lib/postgresql/*/bin/"$name"; do
    [ -x "$found" ] && { echo "$found"; return; }
  done
  return 1
}

start_postgresql() {
  local dir=$1 initdb postgres
  initdb=$(postgresql_binary initdb) && postgres=$(postgresql_binary postgres) &&
    command -v psql >/dev/null ||
    absent "$dir" "PostgreSQL (initdb, postgres and psql) is not installed"
  # PostgreSQL refuses to run as root: there it runs as nobody, in a
  # folder that nobody can reach.
  local as=() data
  if [ "$(id -u)" = 0 ]; then
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    data=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-postgresql.XXXXXX")
    chown 65534:65534 "$data"
  else
    data=$dir/postgresql
    mkdir -p "$data"
  fi
  echo "$data" >"$dir/data"
  "${as[@]}" "$initdb" -D "$data/cluster" -U natjoin --auth=trust -E UTF8 \
    --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  local attempt port pid
  for attempt in 1 2 3; do
    port=$(free_port)
    "${as[@]}" "$postgres" -D "$data/cluster" -h 127.0.0.1 -p "$port" -k "" \
      -c fsync=off -c synchronous_commit=off -c full_page_writes=off \
      >"$dir/postgresql.log" 2>&1 &
    pid=$!
    echo "$pid" >>"$dir/pids"
    if wait_for "$pid" psql -X -h 127.0.0.1 -p "$port" -U natjoin \
      -d postgres -c "SELECT 1"; then
      printf '%s\n' -h 127.0.0.1 -p "$port" -U natjoin -d postgres \
        >"$dir/client"
      return
    fi
  done
  cat "$dir/postgresql.log" >&2
  exit 1
}

# The configuration of one ClickHouse server: its folders under `root`,
# its ports, and the servers of the cluster, `shards` being their TCP
# ports.
clickhouse_config() {
  local root=$1 tcp=$2 http=$3 interserver=$4
  shift 4
  cat <<EOF
<?xml version="1.0"?>
<yandex>
  <logger>
    <level>warning</level>
    <log>$root/server.log</log>
    <errorlog>$root/server.err.log</errorlog>
  </logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>$tcp</tcp_port>
  <http_port>$http</http_port>
  <interserver_http_port>$interserver</interserver_http_port>
  <interserver_http_host>127.0.0.1</interserver_http_host>
  <path>$root/data/</path>
  <tmp_path>$root/tmp/</tmp_path>
  <user_files_path>$root/user_files/</user_files_path>
  <format_schema_path>$root/format_schemas/</format_schema_path>
  <users_config>$root/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>268435456</mark_cache_size>
  <uncompressed_cache_size>268435456</uncompressed_cache_size>
  <max_concurrent_queries>100</max_concurrent_queries>
  <mlock_executable>false</mlock_executable>
  <remote_servers>
    <$cluster_name>
EOF
  local shard
  for shard in "$@"; do
    printf '      <shard><replica><host>127.0.0.1</host><port>%s</port></replica></shard>\n' "$shard"
  done
  cat <<EOF
    </$cluster_name>
  </remote_servers>
</yandex>
EOF
}

clickhouse_users() {
  cat <<'EOF'
<?xml version="1.0"?>
<yandex>
  <profiles><default><max_memory_usage>10000000000</max_memory_usage></default></profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
  </users>
  <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors><result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time></interval></default></quotas>
</yandex>
EOF
}

start_clickhouse() {
  local dir=$1 servers=$2
  command -v clickhouse-server >/dev/null &&
    command -v clickhouse-client >/dev/null ||
    absent "$dir" "ClickHouse (clickhouse-server and clickhouse-client) is not installed"
  local attempt
  for attempt in 1 2 3; do
    local ports=() used=" " i port
    for i in $(seq $((servers * 3))); do
      # Ports of one start must differ from each other too.
      port=$(free_port)
      while [[ $used == *" $port "* ]]; do port=$(free_port); done
      used+="$port "
      ports+=("$port")
    done
    local tcp=() pids=()
    for i in $(seq 0 $((servers - 1))); do tcp+=("${ports[$((i * 3))]}"); done
    local started=1
    for i in $(seq 0 $((servers - 1))); do
      local root=$dir/clickhouse-$((i + 1))
      rm -rf "$root"
      mkdir -p "$root"
      clickhouse_config "$root" "${tcp[$i]}" "${ports[$((i * 3 + 1))]}" \
        "${ports[$((i * 3 + 2))]}" "${tcp[@]}" >"$root/config.xml"
      clickhouse_users >"$root/users.xml"
      (cd "$root" && exec clickhouse-server --config-file="$root/config.xml" \
        >"$root/stdout.log" 2>&1) &
      pids+=($!)
      echo "$!" >>"$dir/pids"
    done
    for i in $(seq 0 $((servers - 1))); do
      wait_for "${pids[$i]}" clickhouse-client --host 127.0.0.1 \
        --port "${tcp[$i]}" --query "SELECT 1" || started=0
    done
    if [ "$started" = 1 ]; then
      printf '%s\n' --host 127.0.0.1 --port "${tcp[0]}" >"$dir/client"
      [ "$servers" = 1 ] || echo "$cluster_name" >"$dir/cluster"
      return
    fi
    stop "$dir"
  done
  cat "$dir"/clickhouse-*/server.err.log >&2 || true
  exit 1
}

case "$action" in
  start)
    engine=${2:?usage: server.sh start ENGINE DIR}
    dir=${3:?usage: server.sh start ENGINE DIR}
    mkdir -p "$dir"
    stop "$dir"
    rm -f "$dir/absent" "$dir/client" "$dir/cluster"
    case "$engine" in
      postgresql) start_postgresql "$dir" ;;
      clickhouse) start_clickhouse "$dir" 1 ;;
      clickhouse-cluster) start_clickhouse "$dir" "$cluster_shards" ;;
      *) echo "server.sh: unknown engine '$engine'" >&2; exit 2 ;;
    esac
    ;;
  stop) stop "${2:?usage: server.sh stop DIR}" ;;
  *) echo "server.sh: unknown action '$action'" >&2; exit 2 ;;
esac
