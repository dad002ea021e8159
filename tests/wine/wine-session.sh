#!/bin/bash
# Runs one command inside a private wine session: its own X server (Xvfb on a
# display it picks itself) and its own prefix, created on first use.
#
#   wine-session.sh PREFIX COMMAND [ARGS...]
#
# The command sees WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES and
# DISPLAY, and VANTREL_SESSION_LOGS (a directory for its own output files).
# Wine and the X server are torn down on every way out (normal end, failure,
# Ctrl-C, TERM); the script exits with the command's status.
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX COMMAND [ARGS...]" >&2
    exit 2
fi

prefix=$(realpath -m "$1")
shift

export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")" || exit 1
logs=$(mktemp -d "$(dirname "$prefix")/$(basename "$prefix").logs.XXXXXX") || exit 1
export VANTREL_SESSION_LOGS="$logs"

xvfb_pid=""
keep_logs=yes
teardown() {
    # wineserver -k ends every wine process of this prefix; -w waits for it.
    timeout 20 wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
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

# Wine's background processes keep every inherited descriptor open until the
# session ends: every wine call here writes to files only, never to a pipe.
mkdir -p "$prefix" || exit 1
boot_log="$logs/wineboot.log"

# The lock keeps two sessions of one prefix from initialising it at once.
(
    flock 9
    if [ ! -f "$prefix/.vantrel-ready" ]; then
        wineboot -i </dev/null >"$boot_log" 2>&1 || exit 1
        # Wine's virtual desktop: without a window manager every hide or
        # destroy of a top-level window would stall.
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
            </dev/null >>"$boot_log" 2>&1 || exit 1
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
            </dev/null >>"$boot_log" 2>&1 || exit 1
        # The desktop only takes the keys when it starts anew.
        wineserver -k </dev/null >>"$boot_log" 2>&1
        wineserver -w </dev/null >>"$boot_log" 2>&1
        touch "$prefix/.vantrel-ready"
    fi
) 9>"$prefix.lock"
if [ $? -ne 0 ]; then
    echo "wine-session: cannot prepare the prefix $prefix (see $boot_log)" >&2
    exit 1
fi

# A persistent server keeps the session (and the desktop) alive between the
# short-lived wine calls of the command; the teardown ends it.
if ! wineserver -p </dev/null >"$logs/wineserver.log" 2>&1 || ! wineboot </dev/null >>"$boot_log" 2>&1; then
    echo "wine-session: cannot start wine in $prefix (see $logs)" >&2
    exit 1
fi

"$@"
status=$?
[ "$status" -eq 0 ] && keep_logs=no
exit "$status"
