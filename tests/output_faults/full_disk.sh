#!/usr/bin/env bash
# The disk filling while the output is written: a small file system, a file
# size limit, and a disk that the fault library fills at a chosen byte, in
# the echo or in the rows of a product far too large to write.
#   usage: full_disk.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
# shellcheck disable=SC2119  # the folder of expect_no_temporary is optional
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# A query of an accidental product: A's ROWS_A rows times B's ROWS_B, which
# share no attribute.
#   make_product ROWS_A ROWS_B FILE
make_product() {
  {
    echo 'join(A,B)'
    echo 'A(a int)'
    seq 1 "$1"
    echo
    echo 'B(b int)'
    seq 1 "$2"
  } >"$3"
}

# Runs the command given, natjoin with its environment first, in the
# background, preloading the fault library, with standard error in
# stderr.txt but looking like the null device, so that natjoin works out no
# text for it; the NATJOIN_FAULT_FULL_* settings among the arguments say
# where the disk fills. A run still going after 30 seconds is killed. Sets
# `status`, and `after_failure`: the seconds from the first failed write
# to the end of the run.
run_until_disk_full() {
  rm -f failed
  env NATJOIN_FAULT_DIR="$PWD" NATJOIN_FAULT_STDERR_UNREAD=1 \
    LD_PRELOAD="$fault_library" "$@" 2>stderr.txt &
  pid=$!
  wait_at_most 30
  local ended
  ended=$(date +%s.%N)
  [ -e failed ] || fail "no write failed: $(head -c 300 stderr.txt)"
  after_failure=$(awk -v failed="$(cat failed)" -v ended="$ended" \
    'BEGIN { printf "%.3f", ended - failed }')
}

case_disk_full() {
  mount_small_disk || skip "no file system of 1 MiB may be mounted here"
  make_query 200000 query.txt
  echo "$old" >small-disk/out.txt
  expect_exit 1 "$natjoin" query.txt small-disk/out.txt 2>stderr.txt
  expect_last_line \
    "$(cannot_write small-disk/out.txt 'No space left on device')"
  expect_old small-disk/out.txt
  expect_no_temporary small-disk
  unmount_small_disk
}

case_file_size_limit() {
  make_query 200000 query.txt
  for ignored_by_caller in no yes; do
    where="SIGXFSZ ignored by the caller: $ignored_by_caller"
    echo "$old" >out.txt
    # An ignored signal stays ignored in the commands the test starts.
    [ $ignored_by_caller = no ] || trap '' XFSZ
    # Standard error goes to a pipe, which the limit does not cover.
    expect_exit 1 stderr_through_pipe keep_stderr \
      limited -f 1024 "$natjoin" query.txt out.txt
    trap - XFSZ
    expect_last_line "$(cannot_write out.txt 'File too large')"
    expect_old out.txt
    expect_no_temporary
  done
}

case_query_file_as_output() {
  make_query 200000 query.txt
  cp query.txt query.before
  expect_exit 1 limited -f 1024 "$natjoin" query.txt query.txt 2>/dev/null
  cmp -s query.before query.txt || fail "the query file was changed"
  expect_no_temporary
}

case_new_output_not_finished() {
  # An output that did not exist before and cannot be finished is not
  # left behind, not even in part.
  make_query 200000 query.txt
  expect_exit 1 limited -f 1024 "$natjoin" query.txt new.txt 2>/dev/null
  [ ! -e new.txt ] || fail "a partial new.txt was left"
  expect_no_temporary
}

case_first_failed_write_ends_run() {
  # An accidental product of 30,000 rows and a million: 3 * 10^10 rows,
  # some 400 GB, which would take hours to write. The disk fills at a
  # chosen byte, in the echo or in the rows, and the first write that
  # fails must end the run at once, on one thread and on several, whether
  # the output is replaced or, in a folder that takes no new file (as
  # another user), written in place.
  make_product 30000 1000000 query.txt
  in_rows=$(($(stat -c %s query.txt) + (16 << 20)))
  work_where_nobody_reaches
  # Open to all: the library notes the failure here.
  chmod 777 .
  mkdir shut aside
  chmod 777 aside
  export TMPDIR=$PWD/aside
  touch shut/out.txt
  chmod 666 shut/out.txt
  chmod 555 shut
  for output in out.txt shut/out.txt; do
    as_user=()
    [ "$output" = shut/out.txt ] && as_user=("${as_nobody[@]}")
    for threads in 1 4; do
      for at in 1000 "$in_rows"; do
        where="$output, $threads thread(s), full at byte $at"
        echo "$old" >"$output"
        run_until_disk_full "${as_user[@]}" env NATJOIN_THREADS=$threads \
          NATJOIN_FAULT_FULL_FILE="$output" NATJOIN_FAULT_FULL_AFTER="$at" \
          "$natjoin" query.txt "$output"
        expect_status 1 "$status"
        expect_only_message "$(cannot_write "$output" 'No space left on device')"
        expect_old "$output"
        expect_no_temporary
        expect_no_temporary shut
        awk -v after="$after_failure" 'BEGIN { exit !(after < 5) }' ||
          fail "the run went on ${after_failure}s after its first failed write"
        echo "$where: ended ${after_failure}s after the first failed write"
      done
    done
  done
  where=""
  [ -z "$(ls -A aside)" ] || fail "a copy was left: $(ls -A aside)"
  chmod 755 shut
}

case_product_of_millions_ends_at_a_full_disk() {
  # A product of two relations of a million rows: each left row matches a
  # million rows, which the threads hand on a piece at a time instead of
  # holding, so that the rows reach the disk, fill it, and the run ends
  # there, on every thread count, in the memory of one thread and a
  # little more.
  make_product 1000000 1000000 query.txt
  in_rows=$(($(stat -c %s query.txt) + (16 << 20)))
  for threads in 1 4 15; do
    where="$threads thread(s)"
    echo "$old" >out.txt
    # A shell of its own sets the limit: env, which preloads the library,
    # cannot run limited(), a function of the test.
    run_until_disk_full sh -c 'ulimit -v 1000000 && exec "$@"' limited \
      env NATJOIN_THREADS=$threads NATJOIN_FAULT_FULL_FILE=out.txt \
      NATJOIN_FAULT_FULL_AFTER="$in_rows" "$natjoin" query.txt out.txt
    expect_status 1 "$status"
    expect_only_message "$(cannot_write out.txt 'No space left on device')"
    expect_old out.txt
    expect_no_temporary
  done
}

run_case
