#!/bin/bash
# Runs the Win32 platform tests under wine with a scratch tree that holds
# symbolic links made on the Linux side, and a drive letter mapped to an empty
# directory. Needs WINEPREFIX (set by the test's environment).
#
#   run-with-links.sh TESTS.EXE [GTEST ARGS...]
set -u
: "${WINEPREFIX:?WINEPREFIX must name a prepared wine prefix}"
exe=$1
shift

scratch=$(mktemp -d /tmp/vantrel-win32.XXXXXX) || exit 1
drive="$WINEPREFIX/dosdevices/y:"
cleanup() {
    rm -f "$drive"
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# tree/a/back leads back to tree (a loop); tree/outside leads to a directory
# outside the tree (no loop).
mkdir -p "$scratch/tree/a" "$scratch/elsewhere" "$scratch/empty" "$scratch/work"
printf 'data' >"$scratch/tree/a/file.txt"
printf 'more' >"$scratch/elsewhere/other.txt"
ln -s .. "$scratch/tree/a/back"
ln -s ../elsewhere "$scratch/tree/outside"
ln -sfn "$scratch/empty" "$drive"

export VANTREL_TEST_ROOT="Z:${scratch//\//\\}"
export VANTREL_EMPTY_DRIVE="Y:"
wine "$exe" "$@" </dev/null
