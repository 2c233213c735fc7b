#!/usr/bin/env bash
# Times natjoin --check and --explain against a run of the same file, whose
# standard error goes to a file, in alternated rounds: the benchmark
# scenarios at 1M rows, an accidental product of two relations of 1M rows
# (whose run, of 10^12 rows, is not timed),
# steps that match nothing because keys differ by leading zeros or letter
# case, 10^5 relations that share one attribute, and 10^4 relations of an
# attribute each (a result of one row of 10^4 values). Prints each
# command's median and its ratio to the run, and the peak memory of one
# more run.
#   usage: benchmarks/explain.sh [CASE...]          (ROUNDS=7 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-7}
cases=("$@")
[ ${#cases[@]} -gt 0 ] ||
  cases=(one_to_one fan_out chain product zeros case shared own)

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build=$PWD/build/bench
natjoin=$build/natjoin
data=$build/data/explain
mkdir -p "$data"

# Two relations of 1M rows each, their keys written as the case asks.
two_relations() {
  local head=$1 left=$2 right=$3
  printf 'join(A,B)\n\nA(%s, s char(10))\n' "$head"
  seq 1 1000000 | awk -v f="$left" '{ printf f ",a%d\n", $1, $1 }'
  printf '\nB(%s, t char(10))\n' "${4:-$head}"
  seq 1 1000000 | awk -v f="$right" '{ printf f ",b%d\n", $1, $1 }'
}

make_case() {
  local name=$1 file=$data/$1.txt
  [ -f "$file" ] && return
  case $name in
    one_to_one | fan_out | chain)
      mkdir -p "$data/$name"
      "$build/benchmarks/generate" "$name" 1000000 "$data/$name"
      cp "$data/$name/query.txt" "$file" ;;
    product) two_relations "x int" "%d" "%d" "y int" >"$file" ;;
    zeros) two_relations "k int" "%d" "0%d" >"$file" ;;
    case) two_relations "k char(10)" "Key%d" "KEY%d" >"$file" ;;
    shared)
      # Relation names are letters only: Ra, Rb, ..., Raa, Rab, ...
      awk 'function name(i,  s) {
             s = ""; i++
             while (i > 0) { i--; s = sprintf("%c", 97 + i % 26) s; i = int(i / 26) }
             return "R" s
           }
           BEGIN {
             line = "join("
             for (i = 0; i < 100000; i++) line = line (i ? "," : "") name(i)
             print line ")\n"
             for (i = 0; i < 100000; i++) print name(i) "(x int)\n1\n2\n"
           }' >"$file" ;;
    own)
      awk 'function name(i,  s) {
             s = ""; i++
             while (i > 0) { i--; s = sprintf("%c", 97 + i % 26) s; i = int(i / 26) }
             return s
           }
           BEGIN {
             line = "join("
             for (i = 0; i < 10000; i++) line = line (i ? "," : "") "R" name(i)
             print line ")\n"
             for (i = 0; i < 10000; i++) print "R" name(i) "(a" name(i) " int)\n1\n"
           }' >"$file" ;;
    *) echo "explain.sh: unknown case $name" >&2; exit 2 ;;
  esac
}

# Seconds that `bash -c CMD` takes, from a clock in nanoseconds.
seconds() {
  local start end
  start=$(date +%s%N)
  bash -c "$1" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "| case | run | --check | --explain | peak of --check, --explain |"
echo "|---|---|---|---|---|"
for name in "${cases[@]}"; do
  make_case "$name"
  file=$data/$name.txt
  declare -A command=(
    [run]="$natjoin $file $data/out.txt 2>$data/err.txt"
    [check]="$natjoin --check $file"
    [explain]="$natjoin --explain $file")
  # A run of the product would write its 10^12 rows: only the counts are
  # timed there.
  timed=(run check explain)
  [ "$name" = product ] && timed=(check explain)
  declare -A times=([run]="" [check]="" [explain]="")
  for ((round = 0; round <= rounds; round++)); do
    for what in $(printf '%s\n' "${timed[@]}" | shuf); do
      t=$(seconds "${command[$what]}")
      # The first round warms the caches and is not counted.
      [ "$round" -gt 0 ] && times[$what]+="$t "
    done
  done
  declare -A at=([run]="")
  for what in "${timed[@]}"; do
    at[$what]=$(tr ' ' '\n' <<<"${times[$what]}" | grep . | median)
  done
  peak() {
    /usr/bin/time -f %M -o "$data/memory.txt" "$natjoin" "$1" "$file" \
      >/dev/null 2>&1 || true
    tail -n 1 "$data/memory.txt" | awk '{ printf "%.0f MB", $1 / 1024 }'
  }
  ratio() {
    [ -n "${at[run]}" ] || return 0
    awk -v a="$1" -v b="${at[run]}" 'BEGIN { printf " (%.2fx)", a / b }'
  }
  run_time="not run"
  [ -z "${at[run]}" ] || run_time="${at[run]} s"
  echo "| $name | $run_time | ${at[check]} s$(ratio "${at[check]}") |" \
    "${at[explain]} s$(ratio "${at[explain]}") | $(peak --check)," \
    "$(peak --explain) |"
  unset command times at
done
