#!/bin/bash
# Runs Vantrel.exe under wine on the current display, in a prefix of its own in
# the build directory (made on first use; ~/.wine is never touched):
#
#   tests/wine/gui.sh WINDOWS_BUILD_DIR
set -u
[ $# -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
build=$(realpath "$1")
[ -f "$build/ui/Vantrel.exe" ] || { echo "gui: $build/ui/Vantrel.exe is missing; build the Windows program first" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "gui: no DISPLAY; run it from a graphical session" >&2; exit 1; }

export WINEPREFIX=$build/wineprefix-gui WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
log=$build/wineprefix-gui.log
trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1' EXIT
if [ ! -d "$WINEPREFIX" ]; then
    echo "gui: making the wine prefix $WINEPREFIX (once, about 10 s)"
    wineboot -i </dev/null >"$log" 2>&1 || { echo "gui: wineboot failed (see $log)" >&2; exit 1; }
fi
# Started as Vantrel.exe: the message boxes take their caption from that name.
cd "$build/ui" && wine Vantrel.exe </dev/null >>"$log" 2>&1
