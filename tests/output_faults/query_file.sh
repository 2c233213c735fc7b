#!/usr/bin/env bash
# Faults of the query file while it is read: changed or cut while natjoin
# is stopped at a chosen point, a FIFO, pipes, a first line that is no
# query ahead of more than memory could hold.
#   usage: query_file.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
# shellcheck disable=SC2119  # the folder of expect_no_temporary is optional
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Changes query.txt, whose first bytes are original.txt, in the way named.
change_query_file() {
  case $1 in
    emptied) : >query.txt ;;
    cut_in_half) truncate -s $(($(stat -c %s original.txt) / 2)) query.txt ;;
    same_size_rewritten) rewrite_digits original.txt query.txt ;;
    copied_over) cp other.txt query.txt ;;
    appended) printf 'C(c int)\n1\n' >>query.txt ;;
    replaced_by_rename) cp other.txt next.txt && mv next.txt query.txt ;;
    touched) touch query.txt ;;
  esac
}

case_query_file_changed_while_written() {
  # Stopped before the first byte of the output is written, the standard
  # error's text complete: a change that reaches the text read fails the
  # run, one that leaves it whole does not.
  make_query 200000 query.txt
  cp query.txt original.txt
  new_text_of query.txt want.txt
  make_query 150000 other.txt
  for change in emptied cut_in_half same_size_rewritten copied_over \
    appended replaced_by_rename touched; do
    where=$change
    cp original.txt query.txt
    echo "$old" >out.txt
    start_stopped NATJOIN_FAULT_BEFORE_WRITE=.natjoin- "$natjoin" \
      query.txt out.txt
    change_query_file "$change"
    case $change in
      appended | replaced_by_rename | touched)
        resume_and_expect 0
        expect_same want.txt out.txt
        expect_same want.txt stderr.txt
        ;;
      *)
        resume_and_expect 1
        expect_last_line "$changed"
        expect_old out.txt
        ;;
    esac
    expect_no_temporary
  done
}

case_query_file_cut_while_read() {
  # Emptied just after it was mapped: the pages are gone before they are
  # read, on whichever thread reads them.
  make_query 200000 query.txt
  cp query.txt original.txt
  for threads in 1 4; do
    where="$threads thread(s)"
    cp original.txt query.txt
    echo "$old" >out.txt
    start_stopped NATJOIN_THREADS=$threads \
      NATJOIN_FAULT_AFTER_MMAP=query.txt "$natjoin" query.txt out.txt
    : >query.txt
    resume_and_expect 1
    expect_only_message "$changed"
    expect_old out.txt
    expect_no_temporary
  done
}

case_query_file_is_a_fifo() {
  # The writer has written all and gone by the time natjoin, stopped just
  # after it opened the FIFO, reads it.
  make_query 3 query.txt
  new_text_of query.txt want.txt
  mkfifo query.fifo
  cat query.txt >query.fifo &
  writer=$!
  echo "$old" >out.txt
  start_stopped NATJOIN_FAULT_AFTER_OPEN=query.fifo "$natjoin" \
    query.fifo out.txt
  wait "$writer"
  resume_and_expect 0
  expect_same want.txt out.txt
}

case_query_from_pipes() {
  make_query 3 query.txt
  new_text_of query.txt want.txt
  # shellcheck disable=SC2002  # a pipe, not the file, on standard input
  cat query.txt | "$natjoin" /dev/stdin out.txt 2>/dev/null ||
    fail "the run on /dev/stdin failed"
  expect_same want.txt out.txt
  "$natjoin" <(cat query.txt) substituted.txt 2>/dev/null ||
    fail "the run on a process substitution failed"
  expect_same want.txt substituted.txt
}

case_first_line_judged_first() {
  # Ten GB of zero bytes, of which a memory limit of 2 GB could hold no
  # copy: the first line alone tells it is no query.
  truncate -s 10G query.txt
  echo "$old" >out.txt
  expect_exit 1 limited -v 2000000 "$natjoin" query.txt out.txt 2>stderr.txt
  # Shown as \x00, 80 characters of the line are 20 bytes.
  zeros=$(printf '\\x00%.0s' $(seq 20))
  expect_only_message "query.txt:1:1: not a join query: $zeros..."
  expect_old out.txt
  rm query.txt
  # A FIFO whose writer goes on after a first line that is no query.
  mkfifo query.fifo
  { echo 'no query here' && exec sleep 60; } >query.fifo &
  writer=$!
  status_of timeout 30 "$natjoin" query.fifo out.txt 2>stderr.txt
  kill "$writer" 2>/dev/null || true
  expect_status 1 "$status"
  expect_only_message "query.fifo:1:1: not a join query: no query here"
  expect_old out.txt
}

run_case
