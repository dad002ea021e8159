#!/bin/bash
# Vantrel.exe answers while it copies one large file, and takes names beyond
# ASCII; run inside a wine session (wine-session.sh):
#
#   gui-large-and-unicode.sh VANTREL.EXE DRIVER.EXE ANSWERS.EXE WORKDIR NATIVE_CLI
#
# The tree holds a sparse file of 600 MB between two small ones. While it is
# copied, vantrel_answers.exe sends the main window WM_NULL every 50 ms with a
# limit of 300 ms: every probe must be answered (the program takes its queue
# after every MiB it copies; before, it took it only between files, and the
# whole copy went unanswered). The probes start once the output is chosen:
# the system's Save As dialog takes up to 300 ms of the thread while wine
# builds it, which is not the copy. A Cancel clicked while the build runs
# stops it at the next poll, after a whole file, as before.
#
# Then inputs, a tree and an output path with names beyond ASCII, typed into
# the fields and the save dialog (the driver, like the program, speaks UTF-8
# through its manifest): the image equals the command line's.
set -u

exe=$(realpath "$1")
driver=$(realpath "$2")
answers=$(realpath "$3")
work=$(realpath -m "$4")
cli=${5:?usage: $0 VANTREL.EXE DRIVER.EXE ANSWERS.EXE WORKDIR NATIVE_CLI}

main="Wii Vantrel v1.1"
box="Vantrel"
vantrel_pid=""
limit=300

here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/wine/gui-lib.sh
. "$here/gui-lib.sh"

prober=""
stop_program() {
    [ -n "$prober" ] && kill "$prober" 2>/dev/null
    [ -n "$vantrel_pid" ] && kill -0 "$vantrel_pid" 2>/dev/null && kill "$vantrel_pid" 2>/dev/null
    vantrel_pid=""
    rm -rf "$work/out" "$work/big" "$work/uni"
}
trap stop_program EXIT

rm -rf "$work"
mkdir -p "$work/out" "$work/big" || exit 1
make_inputs "$work/in"
head -c 5 /dev/urandom >"$work/big/a.bin"
truncate -s 600M "$work/big/big.bin" || fail "cannot make a sparse file of 600 MB"
head -c 7 /dev/urandom >"$work/big/c.bin"

fields=(1004 1005 1010 1011 1006 1007)
values=("$(winpath "$work/in/partition.bin")" "$(winpath "$work/in/apploader.img")"
        "$(winpath "$work/in/boot.bin")" "$(winpath "$work/in/bi2.bin")" "$(winpath "$work/in/main.dol")"
        "$(winpath "$work/big")")
pairs=()
for i in 0 1 2 3 4 5; do
    pairs+=("${fields[$i]}" "${values[$i]}")
done

# Build, Yes to the estimate, the image saved as OUTPUT.
start_build() {
    drive click "$main" 1008 >/dev/null || fail "cannot press Build"
    expect_match "estimate" "^Partition will be approx [0-9]+k - Do you want to continue$" "$(drive answer "$box" 6)"
    drive pick-file "Save As" "$(winpath "$1")" >/dev/null || fail "cannot choose the output file"
}

step "the window answers while 600 MB of one file are copied"
start_program "$exe"
drive wait "$main" 20000 >/dev/null || fail "the main window did not appear"
drive settext "$main" "${pairs[@]}" >/dev/null || fail "cannot set the fields"
# The prober is started before Build (wine takes a while to start it) and
# probes from the moment the output is chosen until the result is shown.
wine "$answers" "$main" "$(winpath "$work/start")" "$(winpath "$work/stop")" "$limit" 120 \
    </dev/null >"$work/answers.txt" 2>>"$work/driver.err" &
prober=$!
start_build "$work/out/big.img"
touch "$work/start"
result=$(drive answer "$box" 1)
touch "$work/stop"
wait "$prober" || fail "the probe failed"
prober=""
expect_eq "result" "Partition file created" "$result"
read -r _ probes _ unanswered _ slowest <"$work/answers.txt" || fail "no report from the probe"
expect_eq "probes unanswered within $limit ms (of $probes; slowest $slowest ms)" 0 "$unanswered"
[ "$probes" -ge 10 ] || fail "only $probes probes: the copy was too short to judge"
check_image_fields "$work/out/big.img" "$work/big"
rm -f "$work/out/big.img"

step "Cancel while the large file is copied stops after a whole file"
# The click waits for the progress window, and so comes while the first
# files are written; the build stops at the poll after the file it is in.
drive click @1013 1013 >/dev/null &
clicker=$!
start_build "$work/out/cancelled.img"
wait "$clicker" || fail "cannot press Cancel in the progress window"
expect_eq "result" "Partition file creation cancelled" "$(drive answer "$box" 1)"
check_partial_image "$work/out/cancelled.img" "$work/big"

step "names beyond ASCII in every field and in the output's name"
rm -rf "$work/out"
uni="$work/uni/données ü"
make_inputs "$uni/in"
mkdir -p "$uni/tree/Ωmega/日本語" || fail "cannot make the tree"
printf 'accent' >"$uni/tree/café.txt"
printf 'plain' >"$uni/tree/cafe.txt"
printf 'zebra' >"$uni/tree/Zèbre"
printf 'kana' >"$uni/tree/Ωmega/日本語/ファイル.bin"
values=("$(winpath "$uni/in/partition.bin")" "$(winpath "$uni/in/apploader.img")" "$(winpath "$uni/in/boot.bin")"
        "$(winpath "$uni/in/bi2.bin")" "$(winpath "$uni/in/main.dol")" "$(winpath "$uni/tree")")
pairs=()
for i in 0 1 2 3 4 5; do
    pairs+=("${fields[$i]}" "${values[$i]}")
done
drive settext "$main" "${pairs[@]}" >/dev/null || fail "cannot set the fields"
expect_eq "the source field" "${values[5]}" "$(drive text "$main" 1007)"
start_build "$uni/résumé ß.img"
expect_eq "result" "Partition file created" "$(drive answer "$box" 1)"
"$cli" build --partition "$uni/in/partition.bin" --boot "$uni/in/boot.bin" --bi2 "$uni/in/bi2.bin" \
    --apploader "$uni/in/apploader.img" --dol "$uni/in/main.dol" --source "$uni/tree" -o "$work/uni/cli.img" \
    --yes </dev/null >>"$work/cli.log" 2>&1 || fail "the command line could not build (see $work/cli.log)"
cmp "$uni/résumé ß.img" "$work/uni/cli.img" || fail "the image differs from the command line's"
pass "image identical to the command line's"

drive click "$main" 1 >/dev/null || fail "cannot press Exit"
wait_program_end 10 || fail "the program did not end after Exit"
summary
