#!/usr/bin/env bash
# The folder that natjoin --sql writes into: created when missing, its own
# files of an earlier run replaced, anybody else's never, nothing written
# for a file it refuses, and no statement left beside files it does not fit
# when a write fails.
#   usage: sql_folder_test.sh NATJOIN CASE SCRATCH_DIR
set -euo pipefail
natjoin=$1
case_name=$2
work=$3
fault_library=""
source "$(dirname "${BASH_SOURCE[0]}")/unprivileged.sh"
trap leave_reachable_folder EXIT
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

# Runs natjoin --sql on query.txt into the folder $1, with the options
# that follow it; sets `status`, and leaves the streams in stdout.txt and
# stderr.txt.
translate() {
  set +e
  "$natjoin" --sql query.txt "$@" >stdout.txt 2>stderr.txt
  status=$?
  set -e
}

expect_message() {
  [ "$(cat stderr.txt)" = "$1" ] || fail "unexpected message: $(cat stderr.txt)"
}

printf 'join(A,B)\n\nA(k int, x int)\n1,a\n\nB(k int, y int)\n1,b\n' >query.txt
foreign="id,name
1,somebody else's file"

case $case_name in
  creates_missing_folder)
    translate sql
    expect_status 0 "$status"
    [ "$(cat stdout.txt)" = "$(printf 'sql/A.csv\nsql/B.csv\nsql/query.sql')" ] ||
      fail "unexpected paths: $(cat stdout.txt)"
    [ "$(ls sql | tr '\n' ' ')" = "A.csv B.csv query.sql " ] ||
      fail "unexpected files: $(ls sql)"
    ;;
  missing_parent_folder)
    translate no/sql
    expect_status 1 "$status"
    expect_message "natjoin: cannot create folder 'no/sql': No such file or directory"
    [ ! -e no ] || fail "a folder was created"
    ;;
  keeps_a_file_it_did_not_write)
    for name in B.csv query.sql; do
      rm -rf sql
      mkdir sql
      echo "$foreign" >"sql/$name"
      translate sql
      expect_status 2 "$status"
      expect_message "natjoin: --sql does not replace 'sql/$name', which natjoin did not write; move it away or name another folder"
      [ "$(cat "sql/$name")" = "$foreign" ] || fail "sql/$name was changed"
      [ "$(ls sql)" = "$name" ] || fail "files were written: $(ls sql)"
      [ ! -s stdout.txt ] || fail "paths printed: $(cat stdout.txt)"
    done
    ;;
  scripts_of_another_engine)
    # What another engine's translation left goes; the user's own stays, and
    # no translation replaces it.
    translate sql --engine=postgresql
    expect_status 0 "$status"
    echo "$foreign" >sql/tables.sql
    translate sql
    expect_status 0 "$status"
    [ "$(ls sql | tr '\n' ' ')" = "A.csv B.csv query.sql tables.sql " ] ||
      fail "unexpected files: $(ls sql)"
    [ "$(cat sql/tables.sql)" = "$foreign" ] || fail "sql/tables.sql was changed"
    translate sql --engine=clickhouse
    expect_status 2 "$status"
    expect_message "natjoin: --sql does not replace 'sql/tables.sql', which natjoin did not write; move it away or name another folder"
    ;;
  keeps_a_link_it_did_not_make)
    mkdir sql
    echo "natjoin_row,c1" >target.csv
    ln -s ../target.csv sql/A.csv
    translate sql
    expect_status 2 "$status"
    [ -L sql/A.csv ] && [ "$(cat target.csv)" = "natjoin_row,c1" ] ||
      fail "the link or its target was changed"
    ;;
  replaces_its_own_files)
    translate sql
    expect_status 0 "$status"
    echo "notes of the user" >sql/notes.txt
    printf 'join(B,C)\n\nB(k int, y int)\n2,c\n\nC(k int)\n2\n' >query.txt
    translate sql
    expect_status 0 "$status"
    grep -q '^1,2,c$' sql/B.csv || fail "B.csv was not replaced: $(cat sql/B.csv)"
    grep -q '"C" AS r2' sql/query.sql || fail "query.sql was not replaced"
    [ "$(cat sql/notes.txt)" = "notes of the user" ] || fail "notes.txt was changed"
    [ -f sql/A.csv ] || fail "A.csv of the earlier run was removed"
    ;;
  refusal_writes_nothing)
    printf 'join(A,B,C)\n\nA(k int, x int)\n1\n\nB(k int, y int)\n1,b\n\nC(x int)\nb\n' >query.txt
    translate sql
    expect_status 2 "$status"
    [ ! -e sql ] || fail "the folder was created: $(ls sql)"
    ;;
  failed_write_leaves_no_statement)
    # Rows enough for a CSV file over the file-size limit.
    {
      echo 'join(A,B)'
      echo
      echo 'A(k int, x int)'
      seq 1 200000 | awk '{ print $1 "," $1 * 7 }'
      echo
      echo 'B(k int)'
      echo 1
    } >big.txt
    translate sql
    expect_status 0 "$status"
    cp sql/A.csv A.before
    set +e
    (
      ulimit -f 1024
      exec "$natjoin" --sql big.txt sql >stdout.txt 2>stderr.txt
    )
    status=$?
    set -e
    expect_status 1 "$status"
    expect_message "natjoin: cannot write output file 'sql/A.csv': File too large"
    [ ! -e sql/query.sql ] || fail "query.sql was left beside files it does not fit"
    cmp -s A.before sql/A.csv || fail "A.csv is not as it was"
    [ -z "$(compgen -G 'sql/.*.natjoin-*' || true)" ] || fail "temporary file left"
    ;;
  statement_that_cannot_go_writes_nothing)
    # A folder that lets no file go and takes no new one, whose files may
    # still be written over: the old query.sql cannot be removed, so not
    # one CSV file is written, not even one that would fit under the
    # file-size limit before another fails.
    work_where_nobody_reaches
    {
      echo 'join(A,B)'
      echo
      echo 'A(k int, x int)'
      echo '1,changed'
      echo
      echo 'B(k int, y int)'
      seq 1 200000 | awk '{ print $1 "," $1 * 7 }'
    } >big.txt
    translate sql
    expect_status 0 "$status"
    cp -a sql before
    chmod 666 sql/*
    chmod 555 sql
    set +e
    (
      ulimit -f 1024
      exec "${as_nobody[@]}" "$natjoin" --sql big.txt sql >stdout.txt \
        2>stderr.txt
    )
    status=$?
    set -e
    chmod 755 sql
    expect_status 1 "$status"
    expect_message "natjoin: cannot write output file 'sql/query.sql': Permission denied"
    [ ! -s stdout.txt ] || fail "paths printed: $(cat stdout.txt)"
    for name in A.csv B.csv query.sql; do
      cmp -s "before/$name" "sql/$name" || fail "sql/$name was changed"
    done
    [ "$(ls -A sql | tr '\n' ' ')" = "A.csv B.csv query.sql " ] ||
      fail "unexpected files: $(ls -A sql)"
    ;;
  paths_one_a_line)
    # A folder whose name holds a line feed, a tab and a byte past ASCII:
    # each path is one line, its bytes shown as every message shows them.
    dir=$'new\nline\t\xe9'
    translate "$dir"
    expect_status 0 "$status"
    [ "$(cat stdout.txt)" = "$(printf '%s\n' 'new\x0Aline\x09\xE9/A.csv' \
      'new\x0Aline\x09\xE9/B.csv' 'new\x0Aline\x09\xE9/query.sql')" ] ||
      fail "unexpected paths: $(cat -A stdout.txt)"
    [ "$(wc -l <stdout.txt)" = 3 ] || fail "not one path a line: $(cat -A stdout.txt)"
    [ -f "$dir/A.csv" ] && [ -f "$dir/B.csv" ] && [ -f "$dir/query.sql" ] ||
      fail "the files are not where the paths say: $(ls -A)"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
