# shellcheck shell=bash
# Sourced by each file of output-fault cases, a set of functions named
# case_CASE of which run_case, at the file's end, runs the one asked for:
#   usage: FILE.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
# Each case fills the output with known bytes, injects a fault and checks
# that the output holds either exactly its old bytes or exactly the complete
# new text, and that no temporary file is left behind (but after kill -9).
# The cases that stop natjoin at a chosen point preload FAULT_LIBRARY
# (fault_injection.cc).
natjoin=$1
case_name=$2
work=$3
fault_library=${4:-}
# shellcheck source=SCRIPTDIR/../unprivileged.sh
source "$(dirname "${BASH_SOURCE[0]}")/../unprivileged.sh"

# Descriptor 3 is the test's own standard error: a failure is told there,
# where it is seen even when the run it checks had its standard error sent
# to a file, as in `expect_exit 1 "$natjoin" ... 2>stderr.txt`.
exec 3>&2

# The part of a case that runs, such as the thread count of a loop, which
# fail() names first when it is set.
where=""

fail() {
  echo "FAIL: ${where:+$where: }$*" >&3
  exit 1
}

# The one place where a command may fail without ending the test: runs the
# command given and sets `status`.
status_of() {
  set +e
  "$@"
  status=$?
  set -e
}

expect_status() {
  [ "$2" = "$1" ] || fail "exit status $2, expected $1"
}

# Runs the command given and fails unless it exits with status WANT.
#   expect_exit WANT COMMAND...
expect_exit() {
  local want=$1
  shift
  status_of "$@"
  expect_status "$want" "$status"
}

# Runs the command given under the limit that `ulimit OPTION VALUE` sets, in
# a subshell, so that the test's own commands are not limited. natjoin
# replaces the subshell, so that the status and signals are its own; a
# function of the test runs in it.
#   limited OPTION VALUE COMMAND...
limited() {
  (
    ulimit "$1" "$2"
    shift 2
    if [ "$(type -t "$1")" = function ]; then "$@"; else exec "$@"; fi
  )
}

# Runs COMMAND with its standard error, not its output, sent through a pipe
# (which no file size limit covers) to READER, and returns COMMAND's status.
# Run it by status_of or expect_exit, which let the pipeline fail.
#   stderr_through_pipe READER COMMAND...
stderr_through_pipe() {
  local reader=$1
  shift
  "$@" 2>&1 >/dev/null | "$reader"
  return "${PIPESTATUS[0]}"
}

keep_stderr() { cat >stderr.txt; }

old="the old output, which natjoin must keep unless it replaces it whole"

# A query whose result has ROWS rows of about 20 bytes, written after an
# echo of the same size.
#   make_query ROWS FILE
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
#   new_text_of QUERY FILE
new_text_of() {
  "$natjoin" "$1" reference.out 2>"$2" || fail "reference run failed"
  rm -f reference.out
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

# Waits until the run PID has made its temporary file, that is until it
# writes the output, or has ended.
until_writing() {
  while [ -z "$(temporaries)" ] && kill -0 "$1" 2>/dev/null; do :; done
}

signal_status() { echo $((128 + $(kill -l "$1"))); }

# The messages of a failed write to FILE, for REASON, and of a query file
# that changed while it was read.
cannot_write() { printf "natjoin: cannot write output file '%s': %s\n" "$1" "$2"; }
# shellcheck disable=SC2034  # used by the files of cases
changed="natjoin: the query file 'query.txt' changed while it was read"

expect_last_line() {
  [ "$(tail -n 1 stderr.txt)" = "$1" ] ||
    fail "unexpected message: $(tail -n 1 stderr.txt | head -c 300)"
}

expect_only_message() {
  [ "$(cat stderr.txt)" = "$1" ] ||
    fail "unexpected message: $(head -c 300 stderr.txt)"
}

# Rewrites FILE in place with the bytes of ORIGINAL, each digit changed: the
# size stays, the values do not.
#   rewrite_digits ORIGINAL FILE
rewrite_digits() {
  tr 0-9 1-90 <"$1" | dd of="$2" conv=notrunc status=none
}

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

# Mounts a file system of 1 MiB on small-disk, where root may mount one;
# returns 1 elsewhere.
mounted=""
mount_small_disk() {
  mkdir small-disk
  mount -t tmpfs -o size=1m tmpfs small-disk 2>/dev/null || return 1
  mounted=$work/small-disk
}

unmount_small_disk() {
  umount small-disk
  mounted=""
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

# Lets the stopped run go on, waits for it for 60 seconds at most and fails
# unless it exits with status WANT.
resume_and_expect() {
  touch resume
  wait_at_most 60
  expect_status "$1" "$status"
}

# Waits for the run `pid`, killing it after SECONDS; sets `status`.
wait_at_most() {
  local seconds=$1
  (
    trap 'exit 0' TERM
    for _ in $(seq $((seconds * 10))); do sleep 0.1; done
    kill -9 "$pid"
  ) >/dev/null 2>&1 3>&- &
  local watchdog=$!
  status_of wait "$pid"
  kill "$watchdog" 2>/dev/null || true
}

# What a case leaves that must go however it ends: runs still going, such
# as one stopped by the fault library when the case failed, a small disk it
# mounted, a folder of its own outside the scratch folder.
cleanup() {
  local job
  for job in $(jobs -rp); do
    kill -9 "$job" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
  done
  [ -z "$mounted" ] || umount "$mounted"
  leave_reachable_folder
}

# Runs the case asked for in a scratch folder of its own, which it removes
# when the case passes.
run_case() {
  declare -F "case_$case_name" >/dev/null || fail "no such case: $case_name"
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work"
  trap cleanup EXIT
  "case_$case_name"
  cd /
  rm -rf "$work"
  echo "ok: $case_name"
}
