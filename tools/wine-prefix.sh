#!/usr/bin/env bash
# start: creates the Wine prefix named by WINEPREFIX and starts its server,
#        detached from the caller's output so that no log is held open.
# stop:  stops that server and waits until it is gone.
set -u
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
unset DISPLAY
case ${1:-} in
  start)
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    ;;
  *)
    echo "usage: WINEPREFIX=DIR $0 start|stop" >&2
    exit 2
    ;;
esac
exit 0
