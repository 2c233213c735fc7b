#!/usr/bin/env bash
# Faults met while the query file is read and the output file is written:
# each case fills the output with known bytes, injects the fault and checks
# that the output holds either exactly its old bytes or exactly the complete
# new text, and that no temporary file is left behind (but after kill -9).
# The cases that stop natjoin at a chosen point preload FAULT_LIBRARY
# (fault_injection.cc).
#   usage: output_faults_test.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
set -euo pipefail
natjoin=$1
case_name=$2
work=$3
fault_library=${4:-}
source "$(dirname "${BASH_SOURCE[0]}")/unprivileged.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

old="the old output, which natjoin must keep unless it replaces it whole"

# A query whose result has ROWS rows of about 20 bytes, written after an
# echo of the same size.
make_query() {
  {
    echo 'join(A,B)'
    echo 'A(a int, x int)'
    seq 1 "$1" | awk '{ print $1 "," $1 * 7 }'
    echo
    echo 'B(a int, y int)'
    seq 1 "$1" | awk '{ print $1 "," $1 * 3 }'
  } >"$2"
}

# The complete text of a run on QUERY, which natjoin writes to standard
# error just as it writes it to the output file.
new_text_of() {
  "$natjoin" "$1" reference.out 2>"$2" || fail "reference run failed"
  rm -f reference.out
}

expect_status() {
  [ "$2" = "$1" ] || fail "exit status $2, expected $1"
}

expect_old() {
  [ "$(cat "$1")" = "$old" ] || fail "$1 lost its old bytes"
}

expect_same() {
  cmp -s "$1" "$2" || fail "$2 is not the complete new text"
}

temporaries() { compgen -G "${1:-.}/.*.natjoin-*" || true; }

expect_no_temporary() {
  [ -z "$(temporaries "${1:-.}")" ] ||
    fail "temporary file left: $(temporaries "${1:-.}")"
}

# Runs natjoin on query.txt in the background, and sends SIGNAL as soon as
# its temporary file exists, that is while the output is being written.
# Sets `status`; returns 1 if the run ended before the signal could reach it.
interrupt_while_writing() {
  local signal=$1
  echo "$old" >out.txt
  "$natjoin" query.txt out.txt 2>/dev/null &
  local pid=$!
  while [ -z "$(temporaries)" ] && kill -0 "$pid" 2>/dev/null; do :; done
  kill "-$signal" "$pid" 2>/dev/null || true
  set +e
  wait "$pid"
  status=$?
  set -e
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

signal_status() { echo $((128 + $(kill -l "$1"))); }

# What a case leaves that must go however it ends: a small disk it
# mounted, a folder of its own outside the scratch folder.
mounted=""
cleanup() {
  [ -z "$mounted" ] || umount "$mounted"
  leave_reachable_folder
}
trap cleanup EXIT

# Runs natjoin as an unprivileged user where the tests run as root, in the
# current folder, which it opens to all.
run_unprivileged() {
  if [ "$(id -u)" = 0 ]; then
    chmod 777 .
    "${as_nobody[@]}" "$natjoin" "$@"
  else
    "$natjoin" "$@"
  fi
}

# Starts the command given, natjoin with its environment first, in the
# background, preloading the fault library, and returns once it has stopped
# where the NATJOIN_FAULT_* settings among the arguments say; sets `pid`.
# Its standard error goes to stderr.txt.
start_stopped() {
  rm -f paused resume
  env NATJOIN_FAULT_DIR="$PWD" LD_PRELOAD="$fault_library" "$@" 2>stderr.txt &
  pid=$!
  for _ in $(seq 3000); do
    [ -e paused ] && return 0
    sleep 0.01
  done
  fail "natjoin did not stop where it was told to"
}

# Lets the stopped run go on and waits for it, for 60 seconds at most; sets
# `status`.
resume_and_wait() {
  touch resume
  wait_at_most 60
}

# Waits for the run `pid`, killing it after SECONDS; sets `status`.
wait_at_most() {
  local seconds=$1
  (
    trap 'exit 0' TERM
    for _ in $(seq $((seconds * 10))); do sleep 0.1; done
    kill -9 "$pid"
  ) >/dev/null 2>&1 &
  local watchdog=$!
  set +e
  wait "$pid"
  status=$?
  set -e
  kill "$watchdog" 2>/dev/null || true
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

# A query of an accidental product: A's ROWS_A rows times B's ROWS_B, which
# share no attribute.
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

changed="natjoin: the query file 'query.txt' changed while it was read"

case $case_name in
  file_size_limit)
    make_query 200000 query.txt
    for ignored_by_caller in no yes; do
      echo "$old" >out.txt
      # Standard error goes to a pipe, which the limit does not cover.
      set +e
      (
        [ $ignored_by_caller = yes ] && trap '' XFSZ
        ulimit -f 1024
        exec "$natjoin" query.txt out.txt 2>&1 >/dev/null
      ) | tail -n 1 >message.txt
      status=${PIPESTATUS[0]}
      set -e
      expect_status 1 "$status"
      [ "$(cat message.txt)" = \
        "natjoin: cannot write output file 'out.txt': File too large" ] ||
        fail "unexpected message: $(cat message.txt)"
      expect_old out.txt
      expect_no_temporary
    done
    ;;
  disk_full)
    # A file system of 1 MiB, where root may mount one; skipped elsewhere.
    mkdir small-disk
    mount -t tmpfs -o size=1m tmpfs small-disk 2>/dev/null || exit 77
    mounted=$work/small-disk
    make_query 200000 query.txt
    echo "$old" >small-disk/out.txt
    set +e
    "$natjoin" query.txt small-disk/out.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(tail -n 1 stderr.txt)" = "natjoin: cannot write output file \
'small-disk/out.txt': No space left on device" ] ||
      fail "unexpected message: $(tail -n 1 stderr.txt)"
    expect_old small-disk/out.txt
    expect_no_temporary small-disk
    umount small-disk
    mounted=""
    ;;
  interrupted_while_writing)
    make_query 1000000 query.txt
    new_text_of query.txt want.txt
    # Job control keeps SIGINT from being ignored in background jobs.
    set -m
    for signal in TERM INT HUP; do
      interrupt_until_caught $signal
      expect_status "$(signal_status $signal)" "$status"
      expect_old out.txt
      expect_no_temporary
    done
    ;;
  killed_while_writing)
    make_query 1000000 query.txt
    new_text_of query.txt want.txt
    interrupt_until_caught KILL
    expect_status 137 "$status"
    expect_old out.txt
    [[ "$(temporaries)" =~ ^\./\.out\.txt\.natjoin-[A-Za-z0-9]{6}$ ]] ||
      fail "no recognisable temporary file: $(temporaries)"
    ;;
  query_file_as_output)
    make_query 200000 query.txt
    cp query.txt query.before
    set +e
    (ulimit -f 1024 && exec "$natjoin" query.txt query.txt 2>/dev/null)
    status=$?
    set -e
    expect_status 1 "$status"
    cmp -s query.before query.txt || fail "the query file was changed"
    expect_no_temporary
    ;;
  two_runs_at_once)
    make_query 1000000 big.txt
    make_query 2 small.txt
    new_text_of big.txt want.txt
    echo "$old" >out.txt
    "$natjoin" big.txt out.txt 2>/dev/null &
    big=$!
    while [ -z "$(temporaries)" ] && kill -0 "$big" 2>/dev/null; do :; done
    "$natjoin" small.txt out.txt 2>small.want || fail "the small run failed"
    expect_same small.want out.txt
    wait "$big" || fail "the big run failed"
    # Whichever rename came last, the file holds one complete text.
    cmp -s want.txt out.txt || expect_same small.want out.txt
    expect_no_temporary
    ;;
  standard_error_to_null_device)
    # The text for the null device is not worked out; the output file gets
    # the whole text all the same, however many threads find it, and a run
    # that fails leaves it as it was.
    make_query 100000 query.txt
    new_text_of query.txt want.txt
    for threads in 1 3; do
      echo "$old" >out.txt
      NATJOIN_THREADS=$threads "$natjoin" query.txt out.txt 2>/dev/null ||
        fail "the run with $threads thread(s) failed"
      expect_same want.txt out.txt
    done
    echo "$old" >out.txt
    set +e
    (ulimit -f 1024 && exec "$natjoin" query.txt out.txt 2>/dev/null)
    status=$?
    set -e
    expect_status 1 "$status"
    expect_old out.txt
    expect_no_temporary
    ;;
  standard_error_pipe_closed)
    make_query 100000 query.txt
    new_text_of query.txt want.txt
    echo "$old" >out.txt
    set +e
    "$natjoin" query.txt out.txt 2>&1 >/dev/null | head -c 100 >/dev/null
    status=${PIPESTATUS[0]}
    set -e
    expect_status 0 "$status"
    expect_same want.txt out.txt
    ;;
  output_symlink)
    make_query 3 query.txt
    new_text_of query.txt want.txt
    mkdir elsewhere
    echo "$old" >elsewhere/real.txt
    ln -s elsewhere/real.txt out.txt
    ln -s elsewhere/not-yet.txt dangling.txt
    "$natjoin" query.txt out.txt 2>/dev/null || fail "the run failed"
    "$natjoin" query.txt dangling.txt 2>/dev/null || fail "the run failed"
    [ -L out.txt ] && [ -L dangling.txt ] || fail "a link was replaced"
    expect_same want.txt elsewhere/real.txt
    expect_same want.txt elsewhere/not-yet.txt
    expect_no_temporary
    expect_no_temporary elsewhere
    ;;
  output_not_a_regular_file)
    # Written in place: a FIFO, and /dev/stdout whether it is a pipe or a
    # file opened by the shell, which must stay the file the shell opened.
    make_query 20000 query.txt
    new_text_of query.txt want.txt
    mkfifo out.fifo
    cat out.fifo >got.txt &
    reader=$!
    "$natjoin" query.txt out.fifo 2>/dev/null || fail "the run failed"
    wait "$reader"
    [ -p out.fifo ] || fail "the FIFO was replaced"
    expect_same want.txt got.txt
    "$natjoin" query.txt /dev/stdout 2>/dev/null | cat >piped.txt
    [ "${PIPESTATUS[0]}" = 0 ] || fail "the run into a pipe failed"
    expect_same want.txt piped.txt
    echo "$old" >redirected.txt
    inode=$(stat -c %i redirected.txt)
    "$natjoin" query.txt /dev/stdout 2>/dev/null >redirected.txt ||
      fail "the run failed"
    [ "$(stat -c %i redirected.txt)" = "$inode" ] ||
      fail "the file that standard output was redirected to was replaced"
    expect_same want.txt redirected.txt
    expect_no_temporary
    ;;
  read_only_output)
    make_query 3 query.txt
    work_where_nobody_reaches
    new_text_of query.txt want.txt
    echo "$old" >out.txt
    chmod 444 out.txt
    set +e
    run_unprivileged query.txt out.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(tail -n 1 stderr.txt)" = \
      "natjoin: cannot write output file 'out.txt': Permission denied" ] ||
      fail "unexpected message: $(tail -n 1 stderr.txt)"
    expect_old out.txt
    expect_no_temporary
    # A folder that takes no new file (not the current one, which
    # run_unprivileged opens to all): its writable file is written in place,
    # so that a file with another name, a hard link, does not become a file
    # of its own: both names show the new text.
    mkdir shut
    echo "$old" >shut/out.txt
    chmod 666 shut/out.txt
    ln shut/out.txt other-name.txt
    chmod 555 shut
    set +e
    run_unprivileged query.txt shut/out.txt 2>/dev/null
    status=$?
    set -e
    chmod 755 shut
    expect_status 0 "$status"
    expect_same want.txt shut/out.txt
    expect_same want.txt other-name.txt
    [ "$(stat -c %i shut/out.txt)" = "$(stat -c %i other-name.txt)" ] ||
      fail "the hard-linked output became a file of its own"
    expect_no_temporary shut
    ;;
  query_file_as_output_in_place)
    # The query file is its own output in a folder that takes no new file:
    # written in place, it ends with the whole text, however large.
    work_where_nobody_reaches
    mkdir shut
    make_query 100000 shut/query.txt
    new_text_of shut/query.txt want.txt
    chmod 666 shut/query.txt
    chmod 555 shut
    set +e
    run_unprivileged shut/query.txt shut/query.txt 2>/dev/null
    status=$?
    set -e
    chmod 755 shut
    expect_status 0 "$status"
    expect_same want.txt shut/query.txt
    expect_no_temporary shut
    ;;
  new_output_not_finished)
    # An output that did not exist before and cannot be finished is not
    # left behind, not even in part.
    make_query 200000 query.txt
    set +e
    (ulimit -f 1024 && exec "$natjoin" query.txt new.txt 2>/dev/null)
    status=$?
    set -e
    expect_status 1 "$status"
    [ ! -e new.txt ] || fail "a partial new.txt was left"
    expect_no_temporary
    ;;
  reasons_in_messages)
    # The system's reason reaches the message: an input/output error on
    # reading the query file, a refused write of an immutable output.
    make_query 3 query.txt
    set +e
    "$natjoin" /proc/self/mem out.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(cat stderr.txt)" = "natjoin: cannot open query file \
'/proc/self/mem': Input/output error" ] ||
      fail "unexpected message: $(cat stderr.txt)"
    echo "$old" >out.txt
    # Only root may make a file immutable, and only on some file systems.
    if chattr +i out.txt 2>/dev/null; then
      set +e
      "$natjoin" query.txt out.txt 2>stderr.txt
      status=$?
      set -e
      chattr -i out.txt
      expect_status 1 "$status"
      [ "$(tail -n 1 stderr.txt)" = "natjoin: cannot write output file \
'out.txt': Operation not permitted" ] ||
        fail "unexpected message: $(tail -n 1 stderr.txt)"
      expect_old out.txt
    fi
    ;;
  permissions_and_links)
    make_query 3 query.txt
    new_text_of query.txt want.txt
    echo "$old" >out.txt
    chmod 640 out.txt
    ln out.txt other-name.txt
    "$natjoin" query.txt out.txt 2>/dev/null || fail "the run failed"
    [ "$(stat -c %a out.txt)" = 640 ] || fail "mode $(stat -c %a out.txt)"
    expect_same want.txt out.txt
    # The rename gives out.txt a file of its own; the other name keeps the
    # old one.
    expect_old other-name.txt
    (umask 027 && exec "$natjoin" query.txt new.txt 2>/dev/null)
    [ "$(stat -c %a new.txt)" = 640 ] || fail "new file mode $(stat -c %a new.txt)"
    expect_no_temporary
    ;;
  path_with_line_feed)
    make_query 3 query.txt
    set +e
    "$natjoin" query.txt $'no\nfolder/out.txt' 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(tail -n 1 stderr.txt)" = \
      "natjoin: cannot write output file 'no\\x0Afolder/out.txt': No such file or directory" ] ||
      fail "unexpected message: $(tail -n 2 stderr.txt)"
    set +e
    "$natjoin" $'no\nsuch.txt' out.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(cat stderr.txt)" = \
      "natjoin: cannot open query file 'no\\x0Asuch.txt': No such file or directory" ] ||
      fail "unexpected message: $(cat stderr.txt)"
    ;;
  query_file_changed_while_written)
    # Stopped before the first byte of the output is written, the standard
    # error's text complete: a change that reaches the text read fails the
    # run, one that leaves it whole does not.
    make_query 200000 query.txt
    cp query.txt original.txt
    new_text_of query.txt want.txt
    make_query 150000 other.txt
    half=$(($(stat -c %s query.txt) / 2))
    for change in emptied cut_in_half same_size_rewritten copied_over \
      appended replaced_by_rename touched; do
      cp original.txt query.txt
      echo "$old" >out.txt
      start_stopped NATJOIN_FAULT_BEFORE_WRITE=.natjoin- "$natjoin" \
        query.txt out.txt
      case $change in
        emptied) : >query.txt ;;
        cut_in_half) truncate -s "$half" query.txt ;;
        same_size_rewritten)
          tr 0-9 1-90 <original.txt | dd of=query.txt conv=notrunc status=none
          ;;
        copied_over) cp other.txt query.txt ;;
        appended) printf 'C(c int)\n1\n' >>query.txt ;;
        replaced_by_rename) cp other.txt next.txt && mv next.txt query.txt ;;
        touched) touch query.txt ;;
      esac
      resume_and_wait
      case $change in
        appended | replaced_by_rename | touched)
          expect_status 0 "$status"
          expect_same want.txt out.txt
          expect_same want.txt stderr.txt
          ;;
        *)
          expect_status 1 "$status"
          [ "$(tail -n 1 stderr.txt)" = "$changed" ] ||
            fail "$change: unexpected message: $(tail -c 300 stderr.txt)"
          expect_old out.txt
          ;;
      esac
      expect_no_temporary
    done
    ;;
  query_file_cut_while_read)
    # Emptied just after it was mapped: the pages are gone before they are
    # read, on whichever thread reads them.
    make_query 200000 query.txt
    cp query.txt original.txt
    for threads in 1 4; do
      cp original.txt query.txt
      echo "$old" >out.txt
      start_stopped NATJOIN_THREADS=$threads \
        NATJOIN_FAULT_AFTER_MMAP=query.txt "$natjoin" query.txt out.txt
      : >query.txt
      resume_and_wait
      expect_status 1 "$status"
      [ "$(cat stderr.txt)" = "$changed" ] ||
        fail "$threads thread(s): unexpected message: $(tail -c 300 stderr.txt)"
      expect_old out.txt
      expect_no_temporary
    done
    ;;
  query_file_is_a_fifo)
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
    resume_and_wait
    expect_status 0 "$status"
    expect_same want.txt out.txt
    ;;
  query_from_pipes)
    make_query 3 query.txt
    new_text_of query.txt want.txt
    cat query.txt | "$natjoin" /dev/stdin out.txt 2>/dev/null ||
      fail "the run on /dev/stdin failed"
    expect_same want.txt out.txt
    "$natjoin" <(cat query.txt) substituted.txt 2>/dev/null ||
      fail "the run on a process substitution failed"
    expect_same want.txt substituted.txt
    ;;
  first_line_judged_first)
    # Ten GB of zero bytes, of which a memory limit of 2 GB could hold no
    # copy: the first line alone tells it is no query.
    truncate -s 10G query.txt
    echo "$old" >out.txt
    set +e
    (ulimit -v 2000000 && exec "$natjoin" query.txt out.txt 2>stderr.txt)
    status=$?
    set -e
    expect_status 1 "$status"
    # Shown as \x00, 80 characters of the line are 20 bytes.
    zeros=$(printf '\\x00%.0s' $(seq 20))
    [ "$(cat stderr.txt)" = "query.txt:1:1: not a join query: $zeros..." ] ||
      fail "unexpected message: $(head -c 300 stderr.txt)"
    expect_old out.txt
    rm query.txt
    # A FIFO whose writer goes on after a first line that is no query.
    mkfifo query.fifo
    { echo 'no query here' && exec sleep 60; } >query.fifo &
    writer=$!
    set +e
    timeout 30 "$natjoin" query.fifo out.txt 2>stderr.txt
    status=$?
    set -e
    kill "$writer" 2>/dev/null || true
    expect_status 1 "$status"
    [ "$(cat stderr.txt)" = "query.fifo:1:1: not a join query: no query here" ] ||
      fail "unexpected message: $(head -c 300 stderr.txt)"
    expect_old out.txt
    ;;
  signal_before_handlers)
    # Each signal that ends a process and may be caught, sent while the
    # temporary file has just been created and helper threads are running,
    # before the run's handlers are in place.
    make_query 20000 query.txt
    ulimit -c 0
    set -m
    for signal in TERM INT HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU IO \
      PWR RTMIN RTMAX ABRT SEGV BUS ILL FPE TRAP SYS; do
      echo "$old" >out.txt
      start_stopped NATJOIN_THREADS=4 NATJOIN_FAULT_AFTER_OPEN=.natjoin- \
        "$natjoin" query.txt out.txt
      kill "-$signal" "$pid"
      resume_and_wait
      expect_status "$(signal_status "$signal")" "$status"
      expect_old out.txt
      expect_no_temporary
    done
    ;;
  cpu_time_limit)
    # The run spends its CPU time while it writes the output: at the limit
    # the system would kill it outright, and it must warn it first.
    make_query 3 query.txt
    echo "$old" >out.txt
    set +e
    (
      ulimit -c 0
      ulimit -t 2
      exec env NATJOIN_FAULT_DIR="$PWD" NATJOIN_FAULT_BUSY=1 \
        NATJOIN_FAULT_BEFORE_WRITE=.natjoin- LD_PRELOAD="$fault_library" \
        "$natjoin" query.txt out.txt 2>/dev/null
    )
    status=$?
    set -e
    expect_status "$(signal_status XCPU)" "$status"
    expect_old out.txt
    expect_no_temporary
    ;;
  one_thread_starts_none)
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
    ;;
  threads_refused)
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
    ;;
  written_in_place_keeps_old_bytes)
    # The folder takes no new file, so the output is written over; each
    # failure must put its old bytes back.
    work_where_nobody_reaches
    make_query 200000 query.txt
    new_text_of query.txt want.txt
    mkdir shut aside
    chmod 777 aside
    export TMPDIR=$PWD/aside
    echo "$old" >shut/out.txt
    chmod 666 shut/out.txt
    chmod 555 shut
    # Standard error goes to a pipe, which the limit does not cover.
    set +e
    (ulimit -f 1024 && run_unprivileged query.txt shut/out.txt 2>&1 \
      >/dev/null) | tail -n 1 >stderr.txt
    status=${PIPESTATUS[0]}
    set -e
    expect_status 1 "$status"
    [ "$(tail -n 1 stderr.txt)" = \
      "natjoin: cannot write output file 'shut/out.txt': File too large" ] ||
      fail "unexpected message: $(tail -n 1 stderr.txt)"
    expect_old shut/out.txt
    # Interrupted once the new text has begun to replace the old.
    make_query 1000000 big.txt
    new_text_of big.txt big.want
    caught=no
    # The signal must reach natjoin itself, not a shell around it.
    for _ in 1 2 3 4 5 6 7 8; do
      echo "$old" >shut/out.txt
      "${as_nobody[@]}" "$natjoin" big.txt shut/out.txt 2>/dev/null &
      pid=$!
      while [ "$(head -c 20 shut/out.txt)" = "${old:0:20}" ] &&
        kill -0 "$pid" 2>/dev/null; do
        :
      done
      kill -TERM "$pid" 2>/dev/null || true
      set +e
      wait "$pid"
      status=$?
      set -e
      # The signal may come once the new text is whole.
      if [ "$status" = 0 ] || cmp -s big.want shut/out.txt; then
        continue
      fi
      expect_status "$(signal_status TERM)" "$status"
      expect_old shut/out.txt
      caught=yes
      break
    done
    [ $caught = yes ] || fail "the run always ended before SIGTERM reached it"
    # A full disk, where root may mount a small one.
    mkdir small-disk
    if mount -t tmpfs -o size=1m tmpfs small-disk 2>/dev/null; then
      mounted=$work/small-disk
      echo "$old" >small-disk/out.txt
      chmod 666 small-disk/out.txt
      chmod 555 small-disk
      set +e
      run_unprivileged query.txt small-disk/out.txt 2>stderr.txt
      status=$?
      set -e
      expect_status 1 "$status"
      [ "$(tail -n 1 stderr.txt)" = "natjoin: cannot write output file \
'small-disk/out.txt': No space left on device" ] ||
        fail "unexpected message: $(tail -n 1 stderr.txt)"
      expect_old small-disk/out.txt
      umount small-disk
      mounted=""
    fi
    # A query file rewritten while its output is written over.
    if [ -n "$fault_library" ]; then
      cp query.txt original.txt
      echo "$old" >shut/out.txt
      start_stopped "${as_nobody[@]}" env \
        NATJOIN_FAULT_BEFORE_WRITE=shut/out.txt "$natjoin" query.txt \
        shut/out.txt
      tr 0-9 1-90 <original.txt | dd of=query.txt conv=notrunc status=none
      resume_and_wait
      expect_status 1 "$status"
      [ "$(tail -n 1 stderr.txt)" = "$changed" ] ||
        fail "unexpected message: $(tail -c 300 stderr.txt)"
      expect_old shut/out.txt
    fi
    [ -z "$(ls -A aside)" ] || fail "a copy was left: $(ls -A aside)"
    chmod 755 shut
    ;;
  first_failed_write_ends_run)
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
          echo "$old" >"$output"
          run_until_disk_full "${as_user[@]}" env NATJOIN_THREADS=$threads \
            NATJOIN_FAULT_FULL_FILE="$output" NATJOIN_FAULT_FULL_AFTER="$at" \
            "$natjoin" query.txt "$output"
          where="$output, $threads thread(s), full at byte $at"
          expect_status 1 "$status"
          [ "$(cat stderr.txt)" = "natjoin: cannot write output file \
'$output': No space left on device" ] ||
            fail "$where: unexpected message: $(head -c 300 stderr.txt)"
          expect_old "$output"
          expect_no_temporary
          expect_no_temporary shut
          awk -v after="$after_failure" 'BEGIN { exit !(after < 5) }' ||
            fail "$where: the run went on ${after_failure}s after its first failed write"
          echo "$where: ended ${after_failure}s after the first failed write"
        done
      done
    done
    [ -z "$(ls -A aside)" ] || fail "a copy was left: $(ls -A aside)"
    chmod 755 shut
    ;;
  product_of_millions_ends_at_a_full_disk)
    # A product of two relations of a million rows: each left row matches a
    # million rows, which the threads hand on a piece at a time instead of
    # holding, so that the rows reach the disk, fill it, and the run ends
    # there, on every thread count, in the memory of one thread and a
    # little more.
    make_product 1000000 1000000 query.txt
    in_rows=$(($(stat -c %s query.txt) + (16 << 20)))
    for threads in 1 4 15; do
      echo "$old" >out.txt
      run_until_disk_full sh -c 'ulimit -v 1000000 && exec "$@"' limited \
        env NATJOIN_THREADS=$threads NATJOIN_FAULT_FULL_FILE=out.txt \
        NATJOIN_FAULT_FULL_AFTER="$in_rows" "$natjoin" query.txt out.txt
      expect_status 1 "$status"
      [ "$(cat stderr.txt)" = "natjoin: cannot write output file \
'out.txt': No space left on device" ] ||
        fail "$threads thread(s): unexpected message: $(head -c 300 stderr.txt)"
      expect_old out.txt
      expect_no_temporary
    done
    ;;
  group_of_replaced_file)
    # A folder shared by a team: the file of one member, replaced by another
    # member, stays the team's.
    [ "$(id -u)" = 0 ] || exit 77
    work_where_nobody_reaches
    make_query 3 query.txt
    new_text_of query.txt want.txt
    echo "$old" >out.txt
    chown 1000:4242 out.txt
    chmod 660 out.txt
    chmod 777 .
    setpriv --reuid=65534 --regid=65534 --groups=4242 \
      "$natjoin" query.txt out.txt 2>/dev/null || fail "the run failed"
    expect_same want.txt out.txt
    [ "$(stat -c %g out.txt)" = 4242 ] || fail "group $(stat -c %g out.txt)"
    [ "$(stat -c %a out.txt)" = 660 ] || fail "mode $(stat -c %a out.txt)"
    ;;
  appending_descriptor)
    make_query 3 query.txt
    new_text_of query.txt want.txt
    for output in /dev/stdout /dev/fd/1; do
      echo "$old" >log.txt
      "$natjoin" query.txt $output 2>/dev/null >>log.txt ||
        fail "the run into $output failed"
      { echo "$old" && cat want.txt; } >log.want
      expect_same log.want log.txt
    done
    ;;
  bad_thread_count)
    # Refused before anything is opened: a run that opened this FIFO, which
    # has no writer, would wait for one.
    mkfifo query.fifo
    echo "$old" >out.txt
    for setting in 0 -1 abc '4 ' ' 4' +4 1e3 1025 99999999999999999999; do
      set +e
      NATJOIN_THREADS=$setting timeout 30 "$natjoin" query.fifo out.txt \
        2>stderr.txt
      status=$?
      set -e
      expect_status 1 "$status"
      [ "$(cat stderr.txt)" = "natjoin: NATJOIN_THREADS must be a whole \
number from 1 to 1024, not '$setting'" ] ||
        fail "unexpected message: $(cat stderr.txt)"
      expect_old out.txt
    done
    # --check refuses it too, as a file it cannot run.
    set +e
    NATJOIN_THREADS=abc timeout 30 "$natjoin" --check query.fifo \
      >stdout.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 2 "$status"
    grep -q "^natjoin: NATJOIN_THREADS must be" stderr.txt ||
      fail "--check did not refuse the setting: $(cat stderr.txt)"
    make_query 3 query.txt
    new_text_of query.txt want.txt
    for setting in '' 1 1024; do
      NATJOIN_THREADS=$setting "$natjoin" query.txt out.txt 2>/dev/null ||
        fail "the run with NATJOIN_THREADS='$setting' failed"
      expect_same want.txt out.txt
    done
    ;;
  standard_error_full)
    make_query 100000 query.txt
    new_text_of query.txt want.txt
    echo "$old" >out.txt
    "$natjoin" query.txt out.txt 2>/dev/full ||
      fail "a full standard error stream failed the run"
    expect_same want.txt out.txt
    ;;
  *)
    fail "no such case: $case_name"
    ;;
esac
cd /
rm -rf "$work"
echo "ok: $case_name"
