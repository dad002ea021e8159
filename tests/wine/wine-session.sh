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
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")" || exit 1
# The X server's files; wine's own logs are in PREFIX.logs/ (wine-prefix.sh).
logs=$(mktemp -d "$(dirname "$prefix")/$(basename "$prefix").x11.XXXXXX") || exit 1

xvfb_pid=""
teardown() {
    "$here/wine-prefix.sh" stop "$prefix"
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$logs"
}
command_pid=""
stop_command() {
    [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
}
trap teardown EXIT
trap 'stop_command; exit 130' INT
trap 'stop_command; exit 143' TERM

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
    echo "wine-session: Xvfb did not start:" >&2
    cat "$logs/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$(tr -d '[:space:]' <"$logs/display")"
export DISPLAY

"$here/wine-prefix.sh" start "$prefix" || exit 1

# In the background, so that a signal to this script is handled at once
# instead of after the command has ended.
"$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
