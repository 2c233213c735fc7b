#!/usr/bin/env bash
# The route for relations that outgrow memory, measured: the one-to-one
# scenario's query file of ROWS rows a side (10M by default, about 560 MB)
# goes through natjoin --sql, and DuckDB runs the statement with a memory
# limit below what the join takes without one, spilling to disk; the rows
# it returns must be natjoin's, byte for byte (their SHA-256 is compared).
# Needs the bench build's generator and the DuckDB package of tests/sql
# (npm ci --prefix tests/sql). The files go to build/scale and are removed.
# DuckDB runs on THREADS threads (2 by default: each thread takes memory of
# its own, and 4 or more ran out of 500 MB here).
#   usage: benchmarks/sql_scale.sh [ROWS] [MEMORY_LIMIT] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-10000000}
limit=${2:-500MB}
threads=${3:-2}
work=build/scale

cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
cmake --preset bench >/dev/null && cmake --build --preset bench --target generate >/dev/null
rm -rf "$work"
mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
build/bench/benchmarks/generate one_to_one "$rows" "$work"
rm -f "$work"/*.csv
# The runner finds the package from where it lies.
cp benchmarks/duckdb_statement.mjs "$work/"
ln -s "$PWD/tests/sql/node_modules" "$work/node_modules"

# Runs a command; prints its wall time and peak memory.
timed() {
  /usr/bin/time -o "$work/time.txt" -f "%e s, %M KB" "$@"
  cat "$work/time.txt"
}

echo "== natjoin (its result rows)"
timed build/release/natjoin "$work/query.txt" "$work/natjoin.txt" 2>/dev/null
want=$(sed -n '/^result(/,$p' "$work/natjoin.txt" | tail -n +2 | sha256sum | cut -d' ' -f1)
rm "$work/natjoin.txt"

echo "== natjoin --sql"
timed build/release/natjoin --sql "$work/query.txt" "$work/sql"
du -sh "$work/sql"

# The most that the spill folder held while the statement ran, in MB.
largest_spill() {
  local largest=0 size
  while [ -e "$work/running" ]; do
    size=$(du -sm "$work/sql/duckdb.tmp" 2>/dev/null | cut -f1 || echo 0)
    [ "${size:-0}" -gt "$largest" ] && largest=$size
    sleep 0.2
  done
  echo "$largest"
}

for memory in none "$limit"; do
  echo "== DuckDB, $threads threads, memory limit $memory"
  setting=$memory
  [ "$memory" = none ] && setting=100GB
  touch "$work/running"
  largest_spill >"$work/spill.txt" &
  timed node "$work/duckdb_statement.mjs" "$work/sql" "$work/duckdb.txt" \
    "$setting" "$threads"
  rm "$work/running"
  wait
  echo "spilled at most $(cat "$work/spill.txt") MB"
  got=$(sha256sum <"$work/duckdb.txt" | cut -d' ' -f1)
  echo "rows $(wc -l <"$work/duckdb.txt"), same as natjoin's: $([ "$got" = "$want" ] && echo yes || echo NO)"
  rm -f "$work/duckdb.txt"
done
