#!/bin/bash
# Runs one command inside a private wine session: its own X server (Xvfb on a
# display it picks itself) and its own prefix, created on first use.
#
#   wine-session.sh PREFIX COMMAND [ARGS...]
#
# The command sees WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES and
# DISPLAY. One session at a time per prefix.
# Wine and the X server are torn down on every way out (normal end, failure,
# Ctrl-C, TERM); the script exits with the command's status.
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX COMMAND [ARGS...]" >&2
    exit 2
fi

prefix=$(realpath -m "$1")
shift
here=$(dirname "$(realpath "$0")")

export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")" || exit 1
logs=$(mktemp -d "$(dirname "$prefix")/$(basename "$prefix").logs.XXXXXX") || exit 1

xvfb_pid=""
keep_logs=yes
teardown() {
    "$here/wine-prefix.sh" stop "$prefix"
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    # The logs of a failed session stay for whoever looks into it.
    [ "$keep_logs" = no ] && rm -rf "$logs"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb chooses a free display itself and writes its number to the file, so two
# sessions started at once never race for the same one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$logs/display" </dev/null >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$logs/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$logs/display" ]; then
    echo "wine-session: Xvfb did not start (see $logs/xvfb.log)" >&2
    exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$logs/display")"

"$here/wine-prefix.sh" start "$prefix" || exit 1

"$@"
status=$?
[ "$status" -eq 0 ] && keep_logs=no
exit "$status"
