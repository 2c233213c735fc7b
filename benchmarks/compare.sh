#!/usr/bin/env bash
# Runs natjoin and the installed peers (DuckDB and Polars through their Node
# packages, sqlite3) on the same generated data, one scenario after another, and
# prints each one's median wall time, peak memory and ratio to natjoin. It
# also times 100k, 300k, 1M and 10M rows of the one-to-one case for the plot
# benchmarks/results/scaling.png. Standard error goes to /dev/null and the
# output files to local disk.
#   usage: benchmarks/compare.sh [SCENARIO...]     (RUNS=3 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] ||
  scenarios=(one_to_one fan_out chain small_left two_keys small_product all_equal
    colliding)

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build=$PWD/build/bench
natjoin=$build/natjoin
peers=$build/peers
results=$PWD/benchmarks/results
mkdir -p "$peers" "$results"

duckdb=""
if command -v node >/dev/null; then
  if [ ! -d "$peers/node_modules/@duckdb/node-api" ]; then
    npm install --silent --prefix "$peers" @duckdb/node-api >/dev/null 2>&1 || true
  fi
  if [ -d "$peers/node_modules/@duckdb/node-api" ]; then
    cp benchmarks/duckdb_join.mjs "$peers/"
    duckdb="node $peers/duckdb_join.mjs"
  fi
fi
# Polars through its Node package, the native library pinned beside it.
polars=""
if command -v node >/dev/null; then
  if [ ! -d "$peers/node_modules/nodejs-polars" ]; then
    npm install --silent -E --prefix "$peers" nodejs-polars@0.25.2 \
      nodejs-polars-linux-x64-gnu@0.25.2 >/dev/null 2>&1 || true
  fi
  if [ -d "$peers/node_modules/nodejs-polars" ]; then
    cp benchmarks/polars_join.mjs "$peers/"
    polars="node $peers/polars_join.mjs"
  fi
fi
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }

# Prints "SECONDS MEGABYTES MIN MAX" for a command run in the current
# folder: the median of $runs timed runs, the peak resident memory of one
# more, and the fastest and slowest of the timed runs.
measure() {
  local count=$1
  shift
  # The command goes through a script so that no quoting is lost; exec makes
  # the timed process the command itself.
  printf 'exec' >command.sh
  printf ' %q' "$@" >>command.sh
  hyperfine --runs "$count" --export-csv timing.csv -N "bash command.sh" \
    >/dev/null 2>&1 || { echo "failed: $*" >&2; echo "nan nan nan nan"; return; }
  local seconds spread
  seconds=$(awk -F, 'NR == 2 { printf "%.3f", $4 }' timing.csv)
  spread=$(awk -F, 'NR == 2 { printf "%.3f %.3f", $7, $8 }' timing.csv)
  /usr/bin/time -f %M -o memory.txt bash command.sh >/dev/null 2>&1 || true
  echo "$seconds $(awk '{ printf "%.0f", $1 / 1024 }' memory.txt) $spread"
}

relations() { head -n 1 query.txt | tr -c 'A-Za-z\n' ' ' | cut -d' ' -f2- ; }

sqlite_script() {
  echo ".mode csv"
  for r in $(relations); do echo ".import $r.csv $r"; done
  echo ".output sqlite.csv"
  printf 'SELECT * FROM %s' "$(relations | sed 's/ *$//; s/ / NATURAL JOIN /g')"
  echo ";"
}

# DuckDB refuses a natural join without shared columns: that is a product.
duckdb_sql() {
  local join="NATURAL JOIN"
  [ "$1" = small_product ] && join="CROSS JOIN"
  local from=""
  for r in $(relations); do
    from+="${from:+ $join }read_csv('$r.csv') AS $r"
  done
  echo "COPY (SELECT * FROM $from) TO 'duckdb.csv'"
}

rows_for() {
  case $1 in
    small_product | all_equal) echo 0 ;;
    *) echo "${2:-1000000}" ;;
  esac
}

# One row of the table: scenario, input size, then time and memory per tool.
run_scenario() {
  local scenario=$1 rows=$2
  local dir=$build/data/$scenario-$rows
  mkdir -p "$dir"
  [ -f "$dir/query.txt" ] || "$build/benchmarks/generate" "$scenario" "$rows" "$dir"
  cd "$dir"
  local input
  input=$(du -cm ./*.csv | tail -n 1 | cut -f1)
  read -r nj_s nj_m nj_lo nj_hi < <(measure "$runs" "$natjoin" query.txt natjoin.txt)
  read -r wr_s _ < <(measure "$runs" cp natjoin.txt copy.txt)
  # The spread of each tool's runs, for the plot: "NAME MEDIAN MIN MAX".
  local spread="natjoin $nj_s $nj_lo $nj_hi" 
  local label=$rows
  case $scenario in
    small_product) label="1000 x 1000" ;;
    all_equal) label="3000 x 3000" ;;
    fan_out) label="$rows x $((4 * rows))" ;;
    small_left) label="1000 x $((4 * rows))" ;;
  esac
  local line="| $scenario | $label | $input MB | $nj_s s, $nj_m MB | $wr_s s ($(ratio "$nj_s" "$wr_s")) |"
  if [ -n "$duckdb" ]; then
    read -r dd_s dd_m dd_lo dd_hi < <(measure "$runs" $duckdb 15 "$(duckdb_sql "$scenario")")
    read -r d1_s _ < <(measure "$runs" $duckdb 1 "$(duckdb_sql "$scenario")")
    spread+=" duckdb $dd_s $dd_lo $dd_hi" 
    line+=" $dd_s s, $dd_m MB ($(ratio "$nj_s" "$dd_s")) | $d1_s s ($(ratio "$nj_s" "$d1_s")) |"
  fi
  local fastest=${dd_s:-}
  if [ -n "$polars" ]; then
    local csvs
    csvs=$(for r in $(relations); do printf '%s.csv ' "$r"; done)
    # shellcheck disable=SC2086
    read -r pl_s pl_m pl_lo pl_hi < <(measure "$runs" env POLARS_MAX_THREADS="$(nproc)" \
      $polars polars.csv $csvs)
    spread+=" polars $pl_s $pl_lo $pl_hi" 
    # shellcheck disable=SC2086
    read -r p1_s _ < <(measure "$runs" env POLARS_MAX_THREADS=1 \
      $polars polars.csv $csvs)
    line+=" $pl_s s, $pl_m MB ($(ratio "$nj_s" "$pl_s")) | $p1_s s ($(ratio "$nj_s" "$p1_s")) |"
    fastest=$(awk -v a="${fastest:-$pl_s}" -v b="$pl_s" 'BEGIN { print (a < b ? a : b) }')
  fi
  if command -v sqlite3 >/dev/null; then
    if [ "$rows" -le 1000000 ]; then
      sqlite_script >sqlite.sql
      read -r sq_s sq_m sq_lo sq_hi < <(measure 1 sqlite3 :memory: ".read sqlite.sql")
      spread+=" sqlite3 $sq_s $sq_lo $sq_hi" 
      line+=" $sq_s s, $sq_m MB ($(ratio "$nj_s" "$sq_s")) |"
    else
      line+=" - |"  # minutes per run at this size
    fi
  fi
  [ -n "$fastest" ] && line+=" $(ratio "$nj_s" "$fastest") |"
  rm -f copy.txt natjoin.txt sqlite.csv duckdb.csv polars.csv
  cd - >/dev/null
  [ -z "${spread_file:-}" ] || echo "$rows $spread" >>"$spread_file"
  echo "$line"
}

# natjoin's time as a share of the other's: 0.5x means twice as fast.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

header="| scenario | rows | input | natjoin | writing the bytes alone |"
[ -n "$duckdb" ] && header+=" DuckDB 15 threads | DuckDB 1 thread |"
[ -n "$polars" ] && header+=" Polars $(nproc) threads | Polars 1 thread |"
command -v sqlite3 >/dev/null && header+=" sqlite3 |"
[ -n "$duckdb$polars" ] && header+=" natjoin / fastest peer |"
table=$results/latest.md
{
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores; median of $runs runs;"
  echo "ratios are natjoin's time over the other's."
  echo
  echo "$header"
  echo "$header" | sed 's/[^|]/-/g; s/--*/---/g'
} >"$table"
cat "$table"
for scenario in "${scenarios[@]}"; do
  run_scenario "$scenario" "$(rows_for "$scenario")" | tee -a "$table"
done

# The fields of a row of the table: each peer that is there takes two.
next_field=7
d_field=0 p_field=0 s_field=0
[ -n "$duckdb" ] && { d_field=$next_field; next_field=$((next_field + 2)); }
[ -n "$polars" ] && { p_field=$next_field; next_field=$((next_field + 2)); }
command -v sqlite3 >/dev/null && s_field=$next_field

# Wall time against threads for the one-to-one and the fan-out join, beside
# the peers' times with all threads from the table above.
threads_data=$results/threads.dat
echo "# threads one_to_one fan_out" >"$threads_data"
thread_counts=(1 2 4 8)
[ "$(nproc)" -gt 8 ] && thread_counts+=("$(nproc)")
for threads in "${thread_counts[@]}"; do
  row=$threads
  for scenario in one_to_one fan_out; do
    dir=$build/data/$scenario-1000000
    [ -f "$dir/query.txt" ] || "$build/benchmarks/generate" "$scenario" 1000000 "$dir"
    read -r seconds _ < <(cd "$dir" && measure "$runs" env \
      NATJOIN_THREADS="$threads" "$natjoin" query.txt natjoin.txt)
    rm -f "$dir/natjoin.txt"
    row+=" $seconds"
  done
  echo "$row" >>"$threads_data"
done
# A peer's time for a scenario of the table, or 0 when it was not measured.
peer_time() {
  awk -F'|' -v sc="$1" -v f="$2" \
    'f > 0 && $2 == " " sc " " { t = $f + 0 } END { print t + 0 }' "$table"
}
if command -v gnuplot >/dev/null; then
  gnuplot <<PLOT
set terminal pngcairo size 800,500 noenhanced
set output "$results/threads.png"
set title "Wall time against natjoin's threads, 1M rows a side"
set xlabel "NATJOIN_THREADS"
set ylabel "seconds"
set logscale x 2
set yrange [0:*]
set key top right
plot "$threads_data" using 1:2 with linespoints title "natjoin, one_to_one", \
     "" using 1:3 with linespoints title "natjoin, fan_out", \
     $(peer_time one_to_one "$d_field") with lines dashtype 2 title "DuckDB, all threads, one_to_one", \
     $(peer_time fan_out "$d_field") with lines dashtype 2 title "DuckDB, all threads, fan_out", \
     $(peer_time one_to_one "$p_field") with lines dashtype 3 title "Polars, all threads, one_to_one", \
     $(peer_time fan_out "$p_field") with lines dashtype 3 title "Polars, all threads, fan_out"
PLOT
  echo "plot: benchmarks/results/threads.png"
fi

# Time against rows for the one-to-one join. The small sizes take tens of
# milliseconds, so they get at least ten runs to keep the ratios steady; 10M
# rows (605 MB in, 1.1 GB out) take seconds, and get the runs asked for.
# Each point is a tool's median, its bar the fastest to the slowest run.
large_runs=$runs
[ "$runs" -ge 10 ] || runs=10
plot_data=$results/scaling.dat
spread_file=$(mktemp)
for rows in 100000 300000 1000000 10000000; do
  [ "$rows" -gt 1000000 ] && runs=$large_runs
  run_scenario one_to_one "$rows" >/dev/null
done
# A row per size: for each tool its median, fastest and slowest, NaN where
# it was not measured.
{
  echo "# rows natjoin min max duckdb min max polars min max sqlite3 min max"
  awk '{
    delete t
    for (i = 2; i + 3 <= NF; i += 4) t[$i] = $(i + 1) " " $(i + 2) " " $(i + 3)
    line = $1
    n = split("natjoin duckdb polars sqlite3", tools, " ")
    for (k = 1; k <= n; ++k) line = line " " (tools[k] in t ? t[tools[k]] : "NaN NaN NaN")
    print line
  }' "$spread_file"
} >"$plot_data"
rm -f "$spread_file"
unset spread_file
if command -v gnuplot >/dev/null; then
  gnuplot <<PLOT
set terminal pngcairo size 800,500 noenhanced
set output "$results/scaling.png"
set title "One-to-one join: wall time against rows per side (median; bars: fastest to slowest run)"
set xlabel "rows per side"
set ylabel "seconds"
set logscale xy
set key top left
set bars small
plot "$plot_data" using 1:2:3:4 with yerrorlines title "natjoin", \
     "" using 1:5:6:7 with yerrorlines title "DuckDB, all threads", \
     "" using 1:8:9:10 with yerrorlines title "Polars, all threads", \
     "" using 1:11:12:13 with yerrorlines title "sqlite3"
PLOT
  echo "plot: benchmarks/results/scaling.png"
fi
