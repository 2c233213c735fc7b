#!/usr/bin/env bash
# Faults met while the output file is written: each case fills the output
# with known bytes, injects the fault and checks that the output holds
# either exactly its old bytes or exactly the complete new text, and that no
# temporary file is left behind (but after kill -9).
#   usage: output_faults_test.sh NATJOIN CASE SCRATCH_DIR
set -euo pipefail
natjoin=$1
case_name=$2
work=$3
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

# Runs natjoin as an unprivileged user where the tests run as root, whom
# no permission bit stops.
run_unprivileged() {
  if [ "$(id -u)" = 0 ]; then
    chmod 777 .
    setpriv --reuid=65534 --regid=65534 --clear-groups "$natjoin" "$@"
  else
    "$natjoin" "$@"
  fi
}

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
    trap 'umount "$work/small-disk"' EXIT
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
    trap - EXIT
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
    # A folder that takes no new file: its writable file is written in place.
    chmod 666 out.txt
    chmod 555 .
    set +e
    run_unprivileged query.txt out.txt 2>/dev/null
    status=$?
    set -e
    chmod 755 .
    expect_status 0 "$status"
    expect_same want.txt out.txt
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
  *)
    fail "no such case: $case_name"
    ;;
esac
cd /
rm -rf "$work"
echo "ok: $case_name"
