#!/usr/bin/env bash
# Hostile inputs too big or too odd to keep as golden files: each case builds
# its input in a scratch folder, runs natjoin and checks the status, the
# standard error stream and that no file of the user's is lost.
# The cases that stop natjoin at a chosen point preload FAULT_LIBRARY
# (fault_injection.cc).
#   usage: hostile_test.sh NATJOIN CASE SCRATCH_DIR [FAULT_LIBRARY]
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

# Repeats the character CHAR COUNT times.
repeat() { printf '%*s' "$2" '' | tr ' ' "$1"; }

untouched="natjoin must leave this file as it is"

expect_status() {
  local want=$1 got=$2
  [ "$got" = "$want" ] || fail "exit status $got, expected $want"
}

expect_untouched() {
  [ "$(cat out.txt)" = "$untouched" ] || fail "out.txt was changed"
}

run() {
  echo "$untouched" >out.txt
  set +e
  "$natjoin" query.txt out.txt 2>stderr.txt
  status=$?
  set -e
}

case $case_name in
  one_line_of_100mb_query)
    # A name that nothing ends is dropped, so this asks for no relation.
    { printf 'join('; head -c 100000000 /dev/zero | tr '\0' 'A'; } >query.txt
    run
    expect_status 0 "$status"
    printf 'join()\n\nresult()\n' >want.txt
    cmp -s want.txt stderr.txt || fail "unexpected standard error"
    cmp -s want.txt out.txt || fail "unexpected output file"
    ;;
  one_line_of_100mb_garbage)
    head -c 100000000 /dev/zero | tr '\0' 'x' >query.txt
    run
    expect_status 1 "$status"
    printf 'query.txt:1:1: not a join query: %s...\n' "$(repeat x 80)" >want.txt
    cmp -s want.txt stderr.txt || fail "unexpected message: $(head -c 200 stderr.txt)"
    expect_untouched
    ;;
  type_of_100k_nested_parens)
    type="int$(repeat '(' 100000))"
    printf 'join(T)\nT(a %s, b int)\n1,2\n' "$type" >query.txt
    run
    expect_status 0 "$status"
    printf 'join(T)\n\nT(a %s, b int)\n1,2\n\nresult(a %s, b int)\n1,2\n' \
      "$type" "$type" >want.txt
    cmp -s want.txt stderr.txt || fail "unexpected standard error"
    cmp -s want.txt out.txt || fail "unexpected output file"
    ;;
  head_line_over_10k_lines)
    # 5,000 attributes, each name and each type on a line of its own.
    {
      printf 'join(T)\nT\n(\n'
      seq 1 5000 | tr 0-9 a-j | sed 's/.*/a&\nint/'
      printf ')\n1\n'
    } >query.txt
    run
    expect_status 0 "$status"
    [ "$(head -n 3 stderr.txt | tail -n 1 | grep -o ' int' | wc -l)" = 5000 ] ||
      fail "the head line lost attributes"
    cmp -s stderr.txt out.txt || fail "output file differs from standard error"
    ;;
  relations_100k)
    # 26 * 26 * 26 * 6 = 105,456 relations of one row each.
    {
      printf 'join(Raaaa,Rzzzf)\n\n'
      printf 'R%s(k int)\n1\n\n' {a..z}{a..z}{a..z}{a..f}
    } >query.txt
    run
    expect_status 0 "$status"
    [ "$(grep -c '^R' stderr.txt)" = 105456 ] || fail "relations were lost"
    tail -n 2 stderr.txt | cmp -s - <(printf 'result(k int)\n1\n') ||
      fail "unexpected result"
    cmp -s stderr.txt out.txt || fail "output file differs from standard error"
    ;;
  standard_error_closed)
    printf 'join(A,B)\nA(a int)\n1\n2\n\nB(a int, b int)\n2,3\n' >query.txt
    echo "$untouched" >out.txt
    set +e
    "$natjoin" query.txt out.txt 2>&-
    status=$?
    set -e
    expect_status 0 "$status"
    printf 'join(A,B)\n\nA(a int)\n1\n2\n\nB(a int, b int)\n2,3\n\n%s\n%s\n' \
      'result(a int, b int)' '2,3' >want.txt
    cmp -s want.txt out.txt || fail "output file is incomplete"
    ;;
  check_million_rows)
    # Every row has a value with a full stop: the report stays a few lines.
    { printf 'join(A)\nA(id int, price int)\n'; seq 1 1000000 | sed 's/$/,9.99/'; } \
      >query.txt
    set +e
    "$natjoin" --check query.txt >report.txt 2>stderr.txt
    status=$?
    set -e
    expect_status 1 "$status"
    [ "$(wc -l <report.txt)" = 8 ] || fail "report of $(wc -l <report.txt) lines"
    grep -q "^query.txt:6:1: warning: 999997 more rows of 'A' with more or fewer values than its head are not shown$" report.txt ||
      fail "no count of the rows not shown: $(cat report.txt)"
    [ ! -s stderr.txt ] || fail "unexpected standard error"
    ;;
  standard_error_discarded)
    # Two megabytes of rows, read while the echo goes to the output file:
    # the output is that of a run whose standard error is kept, and a
    # format error in the last relation leaves the output as it was.
    {
      printf 'join(A,B)\nA(k int, a int)\n'
      seq 1 200000 | sed 's/.*/&,&/'
      printf '\nB(k int, b int)\n'
      seq 1 2 200000 | sed 's/.*/&,b&/'
    } >query.txt
    "$natjoin" query.txt kept.txt 2>stderr.txt || fail "a kept run failed"
    echo "$untouched" >out.txt
    "$natjoin" query.txt out.txt 2>/dev/null || fail "a discarded run failed"
    cmp -s kept.txt out.txt || fail "the output differs with standard error discarded"
    cmp -s kept.txt stderr.txt || fail "standard error differs from the output"
    # The file's text goes out ahead of the reading, as far as it is its own
    # echo: here it is not, from the spaces at the ends of A's lines on, and
    # the echo and the empty result are shorter than the text.
    {
      printf 'join(A,B)\n\nA(k int, a int)\n'
      seq 1 200000 | sed 's/.*/&,a&   /'
      printf '\nB(k int, b int)\n'
      seq 300001 400000 | sed 's/.*/&,b&/'
      printf '\n\n\n'
    } >trimmed.txt
    "$natjoin" trimmed.txt kept.txt 2>stderr.txt || fail "a kept run failed"
    "$natjoin" trimmed.txt out.txt 2>/dev/null || fail "a discarded run failed"
    cmp -s kept.txt out.txt || fail "the trimmed output differs with standard error discarded"
    printf '\nC(k int' >>query.txt
    echo "$untouched" >out.txt
    set +e
    "$natjoin" query.txt out.txt 2>/dev/null
    status=$?
    set -e
    expect_status 1 "$status"
    expect_untouched
    ! ls .out.txt.natjoin-* >/dev/null 2>&1 || fail "a temporary file is left"
    # An output that takes each byte as it comes gets none of them.
    set +e
    "$natjoin" query.txt /dev/stdout >piped.txt 2>/dev/null
    status=$?
    set -e
    expect_status 1 "$status"
    [ ! -s piped.txt ] || fail "a malformed document was echoed to standard output"
    ;;
  random_documents_discarded)
    # Documents that are their own echo up to a point, or not at all: spaces
    # around values and commas, numbers with leading zeros, missing empty
    # lines, CR LF line ends, no line end at the end. With standard error
    # discarded and threads, the text goes to the output ahead of the reading
    # however small the document; the output and the status must be those
    # of a run whose standard error is kept.
    for seed in $(seq 1 150); do
      awk -v seed="$seed" 'BEGIN {
        srand(seed)
        split("A B C", names, " ")
        split("k int|v int|w char(5)|k char(5)|x int", kinds, "|")
        nl = rand() < 0.1 ? "\r\n" : "\n"
        count = 1 + int(rand() * 3)
        line = "join("
        for (i = 1; i <= count; ++i) {
          line = line (i > 1 ? (rand() < 0.2 ? ", " : ",") : "") names[i]
        }
        text = line ")" (rand() < 0.1 ? "  " : "") nl
        if (rand() < 0.8) text = text nl
        for (n = 1; n <= 3; ++n) {
          width = 1 + int(rand() * 3)
          line = names[n] "("
          for (i = 1; i <= width; ++i) {
            line = line (i > 1 ? (rand() < 0.8 ? ", " : ",") : "") \
                   kinds[1 + int(rand() * 5)]
          }
          text = text line ")" nl
          rows = int(rand() * 300)
          for (r = 0; r < rows; ++r) {
            line = ""
            values = width + (rand() < 0.05)
            for (i = 1; i <= values; ++i) {
              c = rand()
              v = int(rand() * 30)
              if (c < 0.1) v = " " v
              else if (c < 0.2) v = v " "
              else if (c < 0.3) v = "0" int(rand() * 10)
              else if (c < 0.4) v = rand() < 0.5 ? "x y" : values > 1 ? "" : "z"
              line = line (i > 1 ? "," : "") v
            }
            text = text line nl
          }
          text = text nl
          if (rand() < 0.1) text = text nl
        }
        if (rand() < 0.3) sub(/[\r\n]+$/, "", text)
        printf "%s", text
      }' >query.txt
      set +e
      "$natjoin" query.txt kept.txt 2>stderr.txt
      kept_status=$?
      rm -f out.txt
      NATJOIN_THREADS=4 "$natjoin" query.txt out.txt 2>/dev/null
      status=$?
      set -e
      expect_status "$kept_status" "$status"
      if [ "$status" = 0 ]; then
        cmp -s kept.txt out.txt || fail "seed $seed: the output differs with standard error discarded"
      fi
    done
    ;;
  out_of_memory)
    # The product of A and B, 9 million rows that the join with C needs in
    # memory, does not fit in 200 MB (a Debug build needs about 350 MB on
    # one thread).
    {
      printf 'join(A,B,C)\nA(a int)\n'
      seq 1 3000
      printf '\nB(b int)\n'
      seq 1 3000
      printf '\nC(c int)\n1\n'
    } >query.txt
    echo "$untouched" >out.txt
    set +e
    (ulimit -v 200000 && exec "$natjoin" query.txt out.txt 2>stderr.txt)
    status=$?
    set -e
    expect_status 1 "$status"
    tail -n 1 stderr.txt | grep -qx 'natjoin: out of memory' ||
      fail "no out-of-memory message: $(tail -c 200 stderr.txt)"
    expect_untouched
    ;;
  check_out_of_memory)
    # The product of A and B that a run of out_of_memory cannot hold is only
    # counted by --check and --explain, in twice as much, 400 MB. When C and D
    # follow, the pairs of A's and B's rows that C compares are kept, 9
    # million of them, which do not fit in 200 MB: that is an error.
    {
      printf 'join(A,B,C)\nA(a int)\n'
      seq 1 3000
      printf '\nB(b int)\n'
      seq 1 3000
      printf '\nC(c int)\n1\n'
    } >query.txt
    for mode in --check --explain; do
      set +e
      (ulimit -v 400000 && exec "$natjoin" "$mode" query.txt >stdout.txt)
      status=$?
      set -e
      expect_status 0 "$status"
    done
    grep -qx 'result: 9000000 rows, 3 attributes' stdout.txt ||
      fail "no count of the product: $(tail -c 200 stdout.txt)"
    {
      printf 'join(A,B,C,D)\nA(x int)\n'
      seq 1 3000
      printf '\nB(y int)\n'
      seq 1 3000
      printf '\nC(x int, y int, z int)\n1,1,1\n\nD(z int)\n1\n'
    } >query.txt
    for mode in --check --explain; do
      set +e
      (ulimit -v 200000 && exec "$natjoin" "$mode" query.txt >stdout.txt)
      status=$?
      set -e
      expect_status 2 "$status"
      tail -n 1 stdout.txt | grep -qx 'query.txt: error: out of memory' ||
        fail "no out-of-memory error: $(tail -c 200 stdout.txt)"
    done
    ;;
  first_line_refused_before_the_rest)
    # A sparse gigabyte of zeros: its first line is no query line, which
    # --check, --explain and --sql tell from the file's start, as a run
    # does, in far less memory than the file would take.
    truncate -s 1G query.txt
    for args in "--check query.txt" "--explain query.txt" \
      "--sql query.txt sql" "query.txt out.txt"; do
      set +e
      # shellcheck disable=SC2086
      (ulimit -v 200000 && exec "$natjoin" $args >stdout.txt 2>stderr.txt)
      status=$?
      set -e
      [ "$status" -ne 0 ] || fail "'$args' accepted a file of zeros"
      grep -q '^query.txt:1:1: .*not a join query: \\x00' stdout.txt stderr.txt ||
        fail "'$args' did not refuse the first line: $(head -c 300 stdout.txt stderr.txt)"
    done
    ;;
  memory_limit_on_many_threads)
    # A memory limit is memory for the data: a file that one thread runs in
    # some limit runs on 15 and 64 threads in twice that and 32 MB more,
    # however the threads are started, and gives the bytes of one thread.
    {
      printf 'join(A,B)\nA(k int, a char(12))\n'
      seq 1 250000 | sed 's/.*/&,a&/'
      printf '\nB(k int, b int)\n'
      seq 1 2 250000 | sed 's/.*/&,&/'
    } >query.txt
    NATJOIN_THREADS=1 "$natjoin" query.txt want.txt 2>/dev/null ||
      fail "the run on one thread failed"
    limited() { (ulimit -v "$1" && exec "$natjoin" query.txt out.txt 2>/dev/null); }
    # The least limit in kB that one thread runs in, to a megabyte.
    low=1000 high=1000000
    while [ $((high - low)) -gt 1000 ]; do
      middle=$(((low + high) / 2))
      if NATJOIN_THREADS=1 limited "$middle"; then high=$middle; else low=$middle; fi
    done
    # Five runs in that limit, and one in each of 16 larger ones, 8 MB
    # apart, where the reserve of a thread could fit but the data not.
    least=$((2 * high + 32000))
    for threads in 15 64; do
      for limit in $least $least $least $least $least \
        $(seq $((least + 8000)) 8000 $((least + 128000))); do
        rm -f out.txt
        NATJOIN_THREADS=$threads limited "$limit" ||
          fail "a run on $threads threads failed in $limit kB, one thread runs in $high kB"
        cmp -s want.txt out.txt || fail "the output on $threads threads differs"
      done
    done
    ;;
  signal_with_threads_refused)
    # Threads that the system refuses leave the signals of the thread that
    # asked for them as they were: a signal sent once the output is begun
    # ends the run, which keeps the old output and leaves no temporary file.
    [ -n "$fault_library" ] || fail "no fault library given"
    {
      printf 'join(A,B)\nA(k int, a int)\n'
      seq 1 20000 | sed 's/.*/&,&/'
      printf '\nB(k int, b int)\n'
      seq 1 20000 | sed 's/.*/&,&/'
    } >query.txt
    for most in 0 1; do
      echo "$untouched" >out.txt
      rm -f paused resume
      NATJOIN_THREADS=4 NATJOIN_FAULT_MOST_THREADS=$most NATJOIN_FAULT_DIR=$PWD \
        NATJOIN_FAULT_BEFORE_WRITE=.natjoin- LD_PRELOAD="$fault_library" \
        "$natjoin" query.txt out.txt 2>/dev/null &
      pid=$!
      for _ in $(seq 3000); do [ -e paused ] && break; sleep 0.01; done
      [ -e paused ] || { kill -9 "$pid"; fail "natjoin did not stop before writing"; }
      kill -TERM "$pid"
      touch resume
      set +e
      wait "$pid"
      status=$?
      set -e
      expect_status $((128 + $(kill -l TERM))) "$status"
      expect_untouched
      ! ls .out.txt.natjoin-* >/dev/null 2>&1 || fail "a temporary file is left"
    done
    ;;
  *)
    fail "no such case: $case_name"
    ;;
esac
cd /
rm -rf "$work"
echo "ok: $case_name"
