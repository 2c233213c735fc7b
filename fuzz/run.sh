#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60), starting
# from the query files of the command-line cases. Corpora grow in
# build/fuzz/corpus/<target>; a crash leaves its input in build/fuzz/.
#   usage: fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(document_fuzzer join_fuzzer roundtrip_fuzzer)

# A small quarantine that is handed back to the system keeps the resident
# memory of a long run well under the limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:allocator_release_to_os_interval_ms=500}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  if [ ! -d "$corpus" ]; then
    mkdir -p "$corpus"
    for seed in tests/cli/*/query.txt; do
      cp "$seed" "$corpus/seed-$(basename "$(dirname "$seed")")"
    done
  fi
  echo "== $target: ${seconds}s"
  (cd build/fuzz && "fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "corpus/$target" 2>"$target.log") || {
    tail -n 60 "build/fuzz/$target.log"
    exit 1
  }
  grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec)" \
    "build/fuzz/$target.log" || true
done
