#!/usr/bin/env bash
# The files a run is given, where a golden case cannot set them up: an
# output that is a link to the standard output stream, a query file whose
# last bytes are rewritten in place while it is read, and a missing query
# file given to --sql. The case that stops natjoin at a chosen point
# preloads FAULT_LIBRARY (fault_injection.cc); without it that case is
# skipped.
#   usage: file_paths_test.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
set -euo pipefail
natjoin=$1
case_name=$2
work=$3
fault_library=${4:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_status() {
  [ "$2" = "$1" ] || fail "exit status $2, expected $1"
}

old="the old output, which natjoin must keep unless it replaces it whole"

# 52 bytes: the last 20 are past the hash's 32-byte words.
printf 'join(A,B)\n\nA(k int, x int)\n1,2\n\nB(k int, y int)\n1,3\n' >query.txt

# The complete text of a run on query.txt, which natjoin writes to standard
# error just as it writes it to the output file.
"$natjoin" query.txt reference.out 2>want.txt || fail "reference run failed"
rm -f reference.out

case $case_name in
  output_link_to_standard_output_appends)
    # The shell opened the log for appending: the link leads to it, and the
    # text goes after what the log held.
    ln -s /dev/stdout to-stdout
    echo "$old" >log.txt
    "$natjoin" query.txt to-stdout 2>/dev/null >>log.txt ||
      fail "the run failed"
    { echo "$old" && cat want.txt; } >log.want
    cmp -s log.want log.txt || fail "the log was not appended to: $(cat log.txt)"
    [ -L to-stdout ] || fail "the link was replaced"
    ;;
  query_file_end_rewritten_while_read)
    # Stopped before the first byte of the output is written: the last
    # value, rewritten in place, leaves the size as it was, and the file's
    # modification time is set back.
    [ -n "$fault_library" ] || exit 77
    size=$(stat -c %s query.txt)
    [ $((size % 32)) != 0 ] || fail "the query's last bytes fill a word"
    touch -r query.txt times.txt
    echo "$old" >out.txt
    rm -f paused resume
    env NATJOIN_FAULT_DIR="$PWD" LD_PRELOAD="$fault_library" \
      NATJOIN_FAULT_BEFORE_WRITE=.natjoin- "$natjoin" query.txt out.txt \
      2>stderr.txt &
    pid=$!
    for _ in $(seq 3000); do
      [ -e paused ] && break
      sleep 0.01
    done
    [ -e paused ] || fail "natjoin did not stop where it was told to"
    printf '4' | dd of=query.txt bs=1 seek=$((size - 2)) conv=notrunc \
      status=none
    touch -r times.txt query.txt
    [ "$(stat -c %s query.txt)" = "$size" ] || fail "the size changed"
    touch resume
    set +e
    wait "$pid"
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(tail -n 1 stderr.txt)" = \
      "natjoin: the query file 'query.txt' changed while it was read" ] ||
      fail "unexpected message: $(tail -n 1 stderr.txt)"
    [ "$(cat out.txt)" = "$old" ] || fail "out.txt lost its old bytes"
    ;;
  sql_missing_query_file_makes_no_folder)
    set +e
    "$natjoin" --sql missing.txt sql >stdout.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(cat stderr.txt)" = "natjoin: cannot open query file 'missing.txt': \
No such file or directory" ] || fail "unexpected message: $(cat stderr.txt)"
    [ ! -s stdout.txt ] || fail "paths printed: $(cat stdout.txt)"
    [ ! -e sql ] || fail "the folder was created"
    ;;
  *)
    fail "no case '$case_name'"
    ;;
esac
