#!/usr/bin/env bash
# The routes past natjoin, measured on the one-to-one scenario's query file
# of ROWS rows a side (10M by default): natjoin itself, and natjoin --sql
# with DuckDB (15 threads), PostgreSQL (8 parallel workers a query), one
# ClickHouse server, and a ClickHouse cluster of three servers on this
# machine, both as run.sh joins it (the first two relations sharded by the
# key, each server joining its own rows) and with the whole right side
# sent to every server (GLOBAL JOIN of the Distributed tables). Each route
# is timed whole: --sql, the load and the join, and natjoin's run alone
# as natjoin writes its output file. ROUNDS rounds (3 by
# default) run the routes in a new random order each; the medians are
# printed with the highest memory that the route's processes held, the
# servers' counted as proportional set sizes, so that pages they share
# count once. Every route's rows must be natjoin's, byte for byte (their
# SHA-256 is compared). Needs the release and bench builds, the DuckDB
# package of tests/sql, PostgreSQL and ClickHouse. The files go to
# build/engines and are removed.
#   usage: benchmarks/sql_engines.sh [ROWS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-10000000}
rounds=${2:-3}
work=$PWD/build/engines
servers=tests/engines/server.sh

cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
cmake --preset bench >/dev/null && cmake --build --preset bench --target generate >/dev/null
natjoin=$PWD/build/release/natjoin
rm -rf "$work"
mkdir -p "$work"
stop_servers() {
  local engine
  for engine in postgresql clickhouse clickhouse-cluster; do
    bash "$servers" stop "$work/servers/$engine" || true
  done
}
trap 'stop_servers; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
build/bench/benchmarks/generate one_to_one "$rows" "$work"
rm -f "$work"/*.csv
cp benchmarks/duckdb_statement.mjs "$work/"
ln -s "$PWD/tests/sql/node_modules" "$work/node_modules"

"$natjoin" "$work/query.txt" "$work/natjoin.txt" 2>/dev/null
want=$(sed -n '/^result(/,$p' "$work/natjoin.txt" | tail -n +2 | sha256sum | cut -d' ' -f1)
rm "$work/natjoin.txt"

client() { mapfile -t "$1" <"$work/servers/$2/client"; }

# The sum of the proportional set sizes of the processes in `pids` and
# their children, in KB.
pss_of() {
  local total=0 pid child kb
  for pid in "$@"; do
    for child in $pid $(pgrep -P "$pid" || true); do
      kb=$(awk '/^Pss:/ { print $2 }' "/proc/$child/smaps_rollup" 2>/dev/null || true)
      total=$((total + ${kb:-0}))
    done
  done
  echo "$total"
}

# Samples the servers of `engine` until $work/running goes; prints the
# highest sum, in KB.
sample_servers() {
  local engine=$1 highest=0 now
  local pids
  mapfile -t pids <"$work/servers/$engine/pids"
  while [ -e "$work/running" ]; do
    now=$(pss_of "${pids[@]}")
    [ "$now" -gt "$highest" ] && highest=$now
    sleep 0.1
  done
  echo "$highest"
}

# Runs route $1 once; appends "SECONDS KB" to $work/$1.times, and stops the
# benchmark if its rows are not natjoin's.
route() {
  local name=$1 dir=$work/$1 engine="" start end got kb
  rm -rf "$dir" "$work/rows.txt"
  case $name in
    postgresql) engine=postgresql ;;
    clickhouse) engine=clickhouse ;;
    cluster_*) engine=clickhouse-cluster ;;
  esac
  # A new server for each run, so that what it holds is this run's alone.
  if [ -n "$engine" ]; then
    bash "$servers" start "$engine" "$work/servers/$engine" >/dev/null
    touch "$work/running"
    sample_servers "$engine" >"$work/server_peak.txt" &
  fi
  start=$(date +%s.%N)
  case $name in
    natjoin)
      /usr/bin/time -o "$work/time.txt" -f %M \
        "$natjoin" "$work/query.txt" "$work/out.txt" 2>/dev/null
      ;;
    duckdb)
      "$natjoin" --sql "$work/query.txt" "$dir" >/dev/null
      /usr/bin/time -o "$work/time.txt" -f %M \
        node "$work/duckdb_statement.mjs" "$dir" "$work/rows.txt" 100GB 15
      ;;
    postgresql)
      local args
      client args postgresql
      "$natjoin" --sql --engine=postgresql "$work/query.txt" "$dir" >/dev/null
      PGOPTIONS="-c max_parallel_workers_per_gather=8 -c work_mem=1GB" \
        sh "$dir/run.sh" "${args[@]}" >"$work/rows.txt"
      ;;
    clickhouse)
      local args
      client args clickhouse
      "$natjoin" --sql --engine=clickhouse "$work/query.txt" "$dir" >/dev/null
      sh "$dir/run.sh" "${args[@]}" >"$work/rows.txt"
      ;;
    cluster_sharded | cluster_global)
      local args
      client args clickhouse-cluster
      "$natjoin" --sql --engine=clickhouse-cluster=natjoin_shards \
        "$work/query.txt" "$dir" >/dev/null
      if [ "$name" = cluster_global ]; then
        sed -i 's/ALL INNER JOIN (\(.*\)_local)/GLOBAL ALL INNER JOIN (\1)/' \
          "$dir/query.sql"
      fi
      sh "$dir/run.sh" "${args[@]}" >"$work/rows.txt"
      ;;
  esac
  end=$(date +%s.%N)
  # natjoin's rows are cut from its output after the clock stops.
  if [ "$name" = natjoin ]; then
    sed -n '/^result(/,$p' "$work/out.txt" | tail -n +2 >"$work/rows.txt"
  fi
  if [ -n "$engine" ]; then
    rm "$work/running"
    wait
    kb=$(cat "$work/server_peak.txt")
    bash "$servers" stop "$work/servers/$engine"
  else
    kb=$(cat "$work/time.txt")
  fi
  got=$(sha256sum <"$work/rows.txt" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    echo "$name: rows differ from natjoin's" >&2
    exit 1
  fi
  echo "$(echo "$end - $start" | bc) $kb" >>"$work/$name.times"
  rm -rf "$dir" "$work/rows.txt" "$work/out.txt"
}

names=(natjoin duckdb postgresql clickhouse cluster_sharded cluster_global)
for round in $(seq "$rounds"); do
  for name in $(printf '%s\n' "${names[@]}" | shuf); do route "$name"; done
  echo "round $round of $rounds done" >&2
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
natjoin_time=$(cut -d' ' -f1 "$work/natjoin.times" | median)
printf '%-16s %9s %11s %12s\n' route seconds "x natjoin" "peak MB"
for name in "${names[@]}"; do
  seconds=$(cut -d' ' -f1 "$work/$name.times" | median)
  kb=$(cut -d' ' -f2 "$work/$name.times" | median)
  printf '%-16s %9.2f %11.1f %12d\n' "$name" "$seconds" \
    "$(echo "$seconds / $natjoin_time" | bc -l)" $((kb / 1024))
done
