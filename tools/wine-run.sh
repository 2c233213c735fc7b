#!/usr/bin/env bash
# Runs a Windows program under Wine without a display and without Wine's own
# chatter, in the prefix named by WINEPREFIX.
export WINEDEBUG=${WINEDEBUG:--all,err+module}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d}
unset DISPLAY
exec wine "$@"
