#!/bin/bash
# Writes docs/screenshots/{main,confirm,progress,about}.png from the real
# program under wine, in a private session (its own X server and prefix):
#
#   tests/wine/screenshots.sh WINDOWS_BUILD_DIR
#
# The build directory must hold ui/Vantrel.exe and tests/wine/vantrel_driver.exe.
set -u

here=$(dirname "$(realpath "$0")")
repo=$(realpath "$here/../..")

if [ "${1:-}" != --in-session ]; then
    [ $# -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
    build=$(realpath "$1")
    for f in ui/Vantrel.exe tests/wine/vantrel_driver.exe; do
        [ -f "$build/$f" ] || { echo "screenshots: $build/$f is missing; build the Windows program first" >&2; exit 1; }
    done
    exec "$here/wine-session.sh" "$build/tests/wine/wineprefix-shots" "$0" --in-session "$build"
fi

build=$2
exe=$build/ui/Vantrel.exe
driver=$build/tests/wine/vantrel_driver.exe
work=$build/tests/wine/shots-work
shots=$repo/docs/screenshots
main="Wii Vantrel v1.1"
box="Vantrel"
vantrel_pid=""

# shellcheck source=tests/wine/gui-lib.sh
. "$here/gui-lib.sh"

# The pictures show short paths on a drive D: of their own.
drive_link=$WINEPREFIX/dosdevices/d:
cleanup() {
    if [ -n "$vantrel_pid" ]; then
        # A program held still for a picture must be let go before it can end.
        kill -CONT "$vantrel_pid" 2>/dev/null
        kill "$vantrel_pid" 2>/dev/null
    fi
    rm -f "$drive_link"
}
trap cleanup EXIT

# The example inputs, with a tree large enough for the progress window to be
# caught on the screen.
rm -rf "$work"
mkdir -p "$work/out" "$shots" || exit 1
cp -r "$repo/examples/sample" "$work/disc" || fail "cannot copy the example inputs"
LARGE_TREE_DIRS=100 make_large_tree "$work/disc/files/data"
ln -sfn "$work" "$drive_link" || fail "cannot map D: to $work"

# Grabs the part of wine's desktop that the named windows cover.
shoot() { # file window...
    local file=$1 left=100000 top=100000 right=0 bottom=0 x y w h desktop
    shift
    for window in "$@"; do
        read -r x y w h < <(drive rect "$window") || fail "no window \"$window\" to shoot"
        ((x < left)) && left=$x
        ((y < top)) && top=$y
        ((x + w > right)) && right=$((x + w))
        ((y + h > bottom)) && bottom=$((y + h))
    done
    desktop=$(xdotool search --name 'Wine desktop' | head -n 1)
    [ -n "$desktop" ] || fail "no wine desktop window"
    import -window "$desktop" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$file" ||
        fail "cannot write $file"
    pass "$file"
}

start_program "$exe"
drive wait "$main" 20000 >/dev/null || fail "the main window did not appear"
ids=(1004 1005 1010 1011 1006 1007)
paths=('D:\disc\partition.bin' 'D:\disc\sys\apploader.img' 'D:\disc\sys\boot.bin' 'D:\disc\sys\bi2.bin'
       'D:\disc\sys\main.dol' 'D:\disc\files')
for i in 0 1 2 3 4 5; do
    drive settext "$main" "${ids[$i]}" "${paths[$i]}" >/dev/null || fail "cannot fill ${ids[$i]}"
done
shoot "$shots/main.png" "$main"

step "confirmation"
drive click "$main" 1008 >/dev/null || fail "cannot press Build"
drive wait "$box" >/dev/null || fail "no confirmation box"
shoot "$shots/confirm.png" "$main" "$box"
drive answer "$box" 7 >/dev/null || fail "cannot answer No"
drive answer "$box" 1 >/dev/null || fail "no \"Operation cancelled\" box"

step "progress"
# The writing pass is quick: the program is held still (its windows keep their
# pixels) while the picture is taken, after a pause that lets the bar move. If
# the build has ended by then, it is tried again with a shorter pause.
shot=""
for pause in 0.25 0.1 0; do
    rm -f "$work/out/partition1.img"
    drive click "$main" 1008 >/dev/null || fail "cannot press Build"
    drive answer "$box" 6 >/dev/null || fail "cannot answer Yes"
    drive pick-file "Save As" 'D:\out\partition1.img' >/dev/null || fail "cannot choose the output"
    drive wait @1013 >/dev/null || fail "no progress window"
    sleep "$pause"
    kill -STOP "$vantrel_pid" || fail "cannot pause the program"
    if drive wait @1013 0 >/dev/null; then
        shoot "$shots/progress.png" "$main" @1013
        # Queued while the program stands still, so the build cannot end first.
        drive click @1013 1013 >/dev/null || fail "cannot press Cancel"
        shot=yes
    fi
    kill -CONT "$vantrel_pid"
    drive answer "$box" 1 >/dev/null || fail "no result box"
    [ -n "$shot" ] && break
done
[ -n "$shot" ] || fail "the progress window was never caught on the screen"

step "about box"
drive post "$main" 274 16 0 >/dev/null || fail "cannot open the about box"
drive wait "About Vantrel" >/dev/null || fail "no about box"
shoot "$shots/about.png" "$main" "About Vantrel"
drive click "About Vantrel" 1 >/dev/null || fail "cannot close the about box"

drive click "$main" 1 >/dev/null
wait_program_end 10 || fail "the program did not end after Exit"
rm -rf "$work"
summary
