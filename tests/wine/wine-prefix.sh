#!/bin/bash
# Starts or stops wine in a private prefix, made on first use.
#
#   wine-prefix.sh start PREFIX   makes the prefix if needed, then starts a
#                                 persistent wine server and wine's services
#   wine-prefix.sh stop PREFIX    ends every wine process of the prefix
#
# "start" leaves the server running so that the short-lived wine calls after it
# (tests, the driver) neither start nor wait for one of their own; "stop" ends
# it. One user at a time per prefix. Logs go to PREFIX.logs/. Uses DISPLAY when
# one is set.
set -u

if [ $# -ne 2 ] || { [ "$1" != start ] && [ "$1" != stop ]; }; then
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
fi
action=$1
prefix=$(realpath -m "$2")

export WINEPREFIX="$prefix"
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "$action" = stop ]; then
    timeout 20 wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
    exit 0
fi

# Wine's background processes keep every inherited descriptor open until wine
# ends: every wine call here writes to files only, never to a pipe.
logs="$prefix.logs"
mkdir -p "$prefix" "$logs" || exit 1
boot_log="$logs/wineboot.log"

# The lock keeps two users of one prefix from making it at the same time.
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
    echo "wine-prefix: cannot make the prefix $prefix (see $boot_log)" >&2
    exit 1
fi

# Wine draws the caption buttons with the Marlett font; Debian's wine keeps it
# where a new prefix does not look, and without it the close box shows an "r".
for font in /usr/share/wine/fonts/marlett.ttf; do
    [ -f "$font" ] && [ -d "$prefix/drive_c/windows/Fonts" ] && cp -n "$font" "$prefix/drive_c/windows/Fonts/"
done

# What an interrupted run may have left of wine in this prefix goes first.
timeout 20 wineserver -k >/dev/null 2>&1
timeout 20 wineserver -w >/dev/null 2>&1
if ! wineserver -p </dev/null >"$logs/wineserver.log" 2>&1 || ! wineboot </dev/null >>"$boot_log" 2>&1; then
    echo "wine-prefix: cannot start wine in $prefix (see $logs)" >&2
    exit 1
fi
