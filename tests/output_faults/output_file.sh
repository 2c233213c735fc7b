#!/usr/bin/env bash
# Faults of the output file itself and of standard error, which gets the
# same text: links, files that are no regular file, permissions, folders
# that take no new file, two runs on one output.
#   usage: output_file.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
# shellcheck disable=SC2119  # the folder of expect_no_temporary is optional
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case_output_symlink() {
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
}

case_output_not_a_regular_file() {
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
  "$natjoin" query.txt /dev/stdout 2>/dev/null | cat >piped.txt ||
    fail "the run into a pipe failed"
  expect_same want.txt piped.txt
  echo "$old" >redirected.txt
  inode=$(stat -c %i redirected.txt)
  "$natjoin" query.txt /dev/stdout 2>/dev/null >redirected.txt ||
    fail "the run failed"
  [ "$(stat -c %i redirected.txt)" = "$inode" ] ||
    fail "the file that standard output was redirected to was replaced"
  expect_same want.txt redirected.txt
  expect_no_temporary
}

case_appending_descriptor() {
  make_query 3 query.txt
  new_text_of query.txt want.txt
  for output in /dev/stdout /dev/fd/1; do
    echo "$old" >log.txt
    "$natjoin" query.txt $output 2>/dev/null >>log.txt ||
      fail "the run into $output failed"
    { echo "$old" && cat want.txt; } >log.want
    expect_same log.want log.txt
  done
}

case_read_only_output() {
  make_query 3 query.txt
  work_where_nobody_reaches
  new_text_of query.txt want.txt
  echo "$old" >out.txt
  chmod 444 out.txt
  expect_exit 1 run_unprivileged query.txt out.txt 2>stderr.txt
  expect_last_line "$(cannot_write out.txt 'Permission denied')"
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
  status_of run_unprivileged query.txt shut/out.txt 2>/dev/null
  chmod 755 shut
  expect_status 0 "$status"
  expect_same want.txt shut/out.txt
  expect_same want.txt other-name.txt
  [ "$(stat -c %i shut/out.txt)" = "$(stat -c %i other-name.txt)" ] ||
    fail "the hard-linked output became a file of its own"
  expect_no_temporary shut
}

# Runs natjoin on big.txt as the unprivileged user, over shut/out.txt, and
# sends SIGTERM once the new text has begun to replace the old; retries a
# few times, as the run may end first. The signal must reach natjoin
# itself, not a shell around it.
terminate_once_written_over() {
  local pid
  for _ in 1 2 3 4 5 6 7 8; do
    echo "$old" >shut/out.txt
    "${as_nobody[@]}" "$natjoin" big.txt shut/out.txt 2>/dev/null &
    pid=$!
    while [ "$(head -c 20 shut/out.txt)" = "${old:0:20}" ] &&
      kill -0 "$pid" 2>/dev/null; do
      :
    done
    kill -TERM "$pid" 2>/dev/null || true
    status_of wait "$pid"
    # The signal may come once the new text is whole.
    if [ "$status" != 0 ] && ! cmp -s big.want shut/out.txt; then
      expect_status "$(signal_status TERM)" "$status"
      expect_old shut/out.txt
      return 0
    fi
  done
  fail "the run always ended before SIGTERM reached it"
}

case_written_in_place_keeps_old_bytes() {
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
  expect_exit 1 stderr_through_pipe keep_stderr \
    limited -f 1024 run_unprivileged query.txt shut/out.txt
  expect_last_line "$(cannot_write shut/out.txt 'File too large')"
  expect_old shut/out.txt
  # Interrupted once the new text has begun to replace the old.
  make_query 1000000 big.txt
  new_text_of big.txt big.want
  terminate_once_written_over
  # A full disk, where root may mount a small one.
  if mount_small_disk; then
    echo "$old" >small-disk/out.txt
    chmod 666 small-disk/out.txt
    chmod 555 small-disk
    expect_exit 1 run_unprivileged query.txt small-disk/out.txt 2>stderr.txt
    expect_last_line \
      "$(cannot_write small-disk/out.txt 'No space left on device')"
    expect_old small-disk/out.txt
    unmount_small_disk
  fi
  # A query file rewritten while its output is written over.
  if [ -n "$fault_library" ]; then
    cp query.txt original.txt
    echo "$old" >shut/out.txt
    start_stopped "${as_nobody[@]}" env \
      NATJOIN_FAULT_BEFORE_WRITE=shut/out.txt "$natjoin" query.txt \
      shut/out.txt
    rewrite_digits original.txt query.txt
    resume_and_expect 1
    expect_last_line "$changed"
    expect_old shut/out.txt
  fi
  [ -z "$(ls -A aside)" ] || fail "a copy was left: $(ls -A aside)"
  chmod 755 shut
}

case_query_file_as_output_in_place() {
  # The query file is its own output in a folder that takes no new file:
  # written in place, it ends with the whole text, however large.
  work_where_nobody_reaches
  mkdir shut
  make_query 100000 shut/query.txt
  new_text_of shut/query.txt want.txt
  chmod 666 shut/query.txt
  chmod 555 shut
  status_of run_unprivileged shut/query.txt shut/query.txt 2>/dev/null
  chmod 755 shut
  expect_status 0 "$status"
  expect_same want.txt shut/query.txt
  expect_no_temporary shut
}

case_permissions_and_links() {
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
}

case_group_of_replaced_file() {
  # A folder shared by a team: the file of one member, replaced by another
  # member, stays the team's.
  [ "$(id -u)" = 0 ] || skip "only root may give a file to another user"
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
}

case_path_with_line_feed() {
  make_query 3 query.txt
  expect_exit 1 "$natjoin" query.txt $'no\nfolder/out.txt' 2>stderr.txt
  expect_last_line \
    "$(cannot_write 'no\x0Afolder/out.txt' 'No such file or directory')"
  expect_exit 1 "$natjoin" $'no\nsuch.txt' out.txt 2>stderr.txt
  expect_only_message "natjoin: cannot open query file 'no\\x0Asuch.txt': \
No such file or directory"
}

case_reasons_in_messages() {
  # The system's reason reaches the message: an input/output error on
  # reading the query file, a refused write of an immutable output.
  make_query 3 query.txt
  expect_exit 1 "$natjoin" /proc/self/mem out.txt 2>stderr.txt
  expect_only_message "natjoin: cannot open query file '/proc/self/mem': \
Input/output error"
  echo "$old" >out.txt
  # Only root may make a file immutable, and only on some file systems; the
  # file must be mutable again before the status is judged, or the scratch
  # folder could not be removed.
  if chattr +i out.txt 2>/dev/null; then
    status_of "$natjoin" query.txt out.txt 2>stderr.txt
    chattr -i out.txt
    expect_status 1 "$status"
    expect_last_line "$(cannot_write out.txt 'Operation not permitted')"
    expect_old out.txt
  fi
}

case_two_runs_at_once() {
  make_query 1000000 big.txt
  make_query 2 small.txt
  new_text_of big.txt want.txt
  echo "$old" >out.txt
  "$natjoin" big.txt out.txt 2>/dev/null &
  big=$!
  until_writing "$big"
  "$natjoin" small.txt out.txt 2>small.want || fail "the small run failed"
  expect_same small.want out.txt
  wait "$big" || fail "the big run failed"
  # Whichever rename came last, the file holds one complete text.
  cmp -s want.txt out.txt || expect_same small.want out.txt
  expect_no_temporary
}

# The reader of a pipe that goes after 100 bytes.
read_100_bytes() { head -c 100 >/dev/null; }

case_standard_error_pipe_closed() {
  make_query 100000 query.txt
  new_text_of query.txt want.txt
  echo "$old" >out.txt
  expect_exit 0 stderr_through_pipe read_100_bytes \
    "$natjoin" query.txt out.txt
  expect_same want.txt out.txt
}

case_standard_error_to_null_device() {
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
  expect_exit 1 limited -f 1024 "$natjoin" query.txt out.txt 2>/dev/null
  expect_old out.txt
  expect_no_temporary
}

case_standard_error_full() {
  make_query 100000 query.txt
  new_text_of query.txt want.txt
  echo "$old" >out.txt
  "$natjoin" query.txt out.txt 2>/dev/full ||
    fail "a full standard error stream failed the run"
  expect_same want.txt out.txt
}

run_case
