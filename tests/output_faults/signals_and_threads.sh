#!/usr/bin/env bash
# Signals that end a run while it writes the output, a CPU-time limit, and
# the helper threads: how many start, what a system that refuses them
# leaves, which settings of NATJOIN_THREADS are refused.
#   usage: signals_and_threads.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
# shellcheck disable=SC2119  # the folder of expect_no_temporary is optional
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Runs natjoin on query.txt in the background, and sends SIGNAL as soon as
# its temporary file exists, that is while the output is being written.
# Sets `status`; returns 1 if the run ended before the signal could reach it.
interrupt_while_writing() {
  local signal=$1
  echo "$old" >out.txt
  "$natjoin" query.txt out.txt 2>/dev/null &
  local pid=$!
  until_writing "$pid"
  kill "-$signal" "$pid" 2>/dev/null || true
  status_of wait "$pid"
  [ "$status" != 0 ]
}

# Retries a few times: on a fast machine the write may end first.
interrupt_until_caught() {
  for _ in 1 2 3 4 5 6 7 8; do
    if interrupt_while_writing "$1"; then return 0; fi
    expect_same want.txt out.txt
  done
  fail "the run always ended before SIG$1 reached it"
}

case_interrupted_while_writing() {
  make_query 1000000 query.txt
  new_text_of query.txt want.txt
  # Job control keeps SIGINT from being ignored in background jobs.
  set -m
  for signal in TERM INT HUP; do
    where=SIG$signal
    interrupt_until_caught $signal
    expect_status "$(signal_status $signal)" "$status"
    expect_old out.txt
    expect_no_temporary
  done
}

case_killed_while_writing() {
  make_query 1000000 query.txt
  new_text_of query.txt want.txt
  interrupt_until_caught KILL
  expect_status 137 "$status"
  expect_old out.txt
  [[ "$(temporaries)" =~ ^\./\.out\.txt\.natjoin-[A-Za-z0-9]{6}$ ]] ||
    fail "no recognisable temporary file: $(temporaries)"
}

case_signal_before_handlers() {
  # Each signal that ends a process and may be caught, sent while the
  # temporary file has just been created and helper threads are running,
  # before the run's handlers are in place.
  make_query 20000 query.txt
  ulimit -c 0
  set -m
  for signal in TERM INT HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU IO \
    PWR RTMIN RTMAX ABRT SEGV BUS ILL FPE TRAP SYS; do
    where=SIG$signal
    echo "$old" >out.txt
    start_stopped NATJOIN_THREADS=4 NATJOIN_FAULT_AFTER_OPEN=.natjoin- \
      "$natjoin" query.txt out.txt
    kill "-$signal" "$pid"
    resume_and_expect "$(signal_status "$signal")"
    expect_old out.txt
    expect_no_temporary
  done
}

case_cpu_time_limit() {
  # The run spends its CPU time while it writes the output: at the limit
  # the system would kill it outright, and it must warn it first.
  make_query 3 query.txt
  echo "$old" >out.txt
  # No core file of the run that the limit ends.
  ulimit -c 0
  expect_exit "$(signal_status XCPU)" limited -t 2 \
    env NATJOIN_FAULT_DIR="$PWD" NATJOIN_FAULT_BUSY=1 \
    NATJOIN_FAULT_BEFORE_WRITE=.natjoin- LD_PRELOAD="$fault_library" \
    "$natjoin" query.txt out.txt 2>/dev/null
  expect_old out.txt
  expect_no_temporary
}

case_one_thread_starts_none() {
  # An output of more than 32 MiB replacing another, which more threads
  # send on towards the disk as it is written.
  make_query 1000000 query.txt
  echo "$old" >out.txt
  for threads in 1 2; do
    rm -f threads.log
    NATJOIN_THREADS=$threads NATJOIN_FAULT_THREADS=$PWD/threads.log \
      LD_PRELOAD="$fault_library" "$natjoin" query.txt out.txt \
      2>/dev/null || fail "the run with $threads thread(s) failed"
    if [ $threads = 1 ]; then
      [ ! -e threads.log ] || fail "NATJOIN_THREADS=1 started a thread"
    else
      [ -e threads.log ] || fail "no thread seen: the library sees none"
    fi
  done
}

case_threads_refused() {
  # A system that gives fewer threads than asked, or none: those it gives
  # do all the work, and the bytes are those of one thread.
  make_query 300000 query.txt
  NATJOIN_THREADS=1 "$natjoin" query.txt want.txt 2>/dev/null ||
    fail "the run on one thread failed"
  for most in 0 1 3; do
    rm -f threads.log
    NATJOIN_THREADS=8 NATJOIN_FAULT_MOST_THREADS=$most \
      NATJOIN_FAULT_THREADS=$PWD/threads.log LD_PRELOAD="$fault_library" \
      "$natjoin" query.txt out.txt 2>stderr.txt ||
      fail "the run given $most thread(s) failed: $(tail -n 1 stderr.txt)"
    expect_same want.txt out.txt
    expect_same want.txt stderr.txt
    started=$( [ -e threads.log ] && wc -l <threads.log || echo 0)
    [ "$started" -le "$most" ] || fail "$started threads started, $most given"
  done
}

case_bad_thread_count() {
  # Refused before anything is opened: a run that opened this FIFO, which
  # has no writer, would wait for one.
  mkfifo query.fifo
  echo "$old" >out.txt
  for setting in 0 -1 abc '4 ' ' 4' +4 1e3 1025 99999999999999999999; do
    where="NATJOIN_THREADS='$setting'"
    expect_exit 1 env NATJOIN_THREADS="$setting" \
      timeout 30 "$natjoin" query.fifo out.txt 2>stderr.txt
    expect_only_message "natjoin: NATJOIN_THREADS must be a whole \
number from 1 to 1024, not '$setting'"
    expect_old out.txt
  done
  where="--check"
  # --check refuses it too, as a file it cannot run.
  expect_exit 2 env NATJOIN_THREADS=abc \
    timeout 30 "$natjoin" --check query.fifo >stdout.txt 2>stderr.txt
  grep -q "^natjoin: NATJOIN_THREADS must be" stderr.txt ||
    fail "--check did not refuse the setting: $(cat stderr.txt)"
  where=""
  make_query 3 query.txt
  new_text_of query.txt want.txt
  for setting in '' 1 1024; do
    NATJOIN_THREADS=$setting "$natjoin" query.txt out.txt 2>/dev/null ||
      fail "the run with NATJOIN_THREADS='$setting' failed"
    expect_same want.txt out.txt
  done
}

run_case
