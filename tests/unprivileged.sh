# Sourced by the test scripts whose cases run natjoin as another user. Where
# the tests run as root, whom no permission bit stops, that user is nobody
# (65534); elsewhere the user running the tests stands for it. The script
# sets `natjoin`, `work` (its scratch folder) and `fault_library` (empty
# when none) first, and calls leave_reachable_folder when it exits.

# Ends the case as skipped, for the reason given.
skip() {
  echo "SKIP: $*"
  exit 77
}

# The command given, run as that user: prefix it with "${as_nobody[@]}".
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=65534 --regid=65534 \
  --clear-groups)

# A case that runs natjoin as that user moves to a folder of its own that
# the user can reach, with copies of natjoin and of the fault library, and
# takes the files it has made along: the scratch folder may lie where only
# its owner may enter, as in a clone in root's home (mode 700). The case is
# skipped where no such folder can be made.
reachable=""
work_where_nobody_reaches() {
  [ "$(id -u)" = 0 ] || return 0
  command -v setpriv >/dev/null ||
    skip "setpriv, which runs natjoin as another user, is missing"
  local parent
  for parent in "${TMPDIR:-/tmp}" /tmp; do
    reachable=$(mktemp -d "$parent/natjoin-test.XXXXXX" 2>/dev/null) ||
      continue
    chmod 755 "$reachable"
    cp "$natjoin" "$reachable/natjoin"
    [ -z "$fault_library" ] || cp "$fault_library" "$reachable/"
    # Through env, so that the path is looked up as that user alone.
    if "${as_nobody[@]}" env "$reachable/natjoin" --version >/dev/null 2>&1
    then
      natjoin=$reachable/natjoin
      [ -z "$fault_library" ] ||
        fault_library=$reachable/$(basename "$fault_library")
      mkdir "$reachable/case"
      cp -a "$work/." "$reachable/case/"
      work=$reachable/case
      cd "$work"
      return 0
    fi
    rm -rf "$reachable"
    reachable=""
  done
  skip "user 65534 can run natjoin in no folder made under ${TMPDIR:-/tmp} or /tmp"
}

# Removes the folder that work_where_nobody_reaches made, if any, however
# the case ended.
leave_reachable_folder() {
  if [ -n "$reachable" ]; then
    cd /
    rm -rf "$reachable"
  fi
}
