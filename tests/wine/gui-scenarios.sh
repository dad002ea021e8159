#!/bin/bash
# End-to-end scenarios of Vantrel.exe, run inside a wine session
# (wine-session.sh) by vantrel_driver.exe:
#
#   gui-scenarios.sh VANTREL.EXE DRIVER.EXE WORKDIR [NATIVE_CLI]
#
# Stops at the first failed check. With NATIVE_CLI, the images are compared
# byte for byte with what the command line writes from the same inputs.
set -u

exe=$(realpath "$1")
driver=$(realpath "$2")
work=$(realpath -m "$3")
cli=${4:-}

main="Wii Vantrel v1.1"
box="Vantrel" # the caption of every message box
vantrel_pid=""

here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/wine/gui-lib.sh
. "$here/gui-lib.sh"

holder_pid=""
stop_program() {
    [ -n "$vantrel_pid" ] && kill -0 "$vantrel_pid" 2>/dev/null && kill "$vantrel_pid" 2>/dev/null
    vantrel_pid=""
    release_file
}
trap stop_program EXIT

rm -rf "$work"
mkdir -p "$work/out" || exit 1
make_inputs "$work/in"
make_small_tree "$work/small"
make_large_tree "$work/large"

partition=$(winpath "$work/in/partition.bin")
apploader=$(winpath "$work/in/apploader.img")
boot=$(winpath "$work/in/boot.bin")
bi2=$(winpath "$work/in/bi2.bin")
dol=$(winpath "$work/in/main.dol")
small=$(winpath "$work/small")
large=$(winpath "$work/large")

# Field ids, top to bottom: partition, apploader, boot, bi2, dol, source.
fields=(1004 1005 1010 1011 1006 1007)

expect_fields() { # six expected texts, in the order of `fields`
    local want
    want=$(printf '%s\n' "$@")
    expect_eq "fields" "$want" "$(drive text "$main" "${fields[@]}")"
}

set_fields() { # six texts, in the order of `fields`
    local want=("$@") pairs=() i
    for i in 0 1 2 3 4 5; do
        pairs+=("${fields[$i]}" "${want[$i]}")
    done
    drive settext "$main" "${pairs[@]}" >/dev/null || fail "cannot set the fields"
}

# Presses Build and answers the one message box it gives with OK; prints its text.
build_answer_ok() {
    drive click "$main" 1008 >/dev/null || fail "cannot press Build"
    drive answer "$box" 1 || fail "no message box captioned \"$box\""
}

# Build, answer the estimate with ANSWER (6 Yes, 7 No) and, after Yes, save as OUTPUT.
start_build() {
    local answer=$1 output=${2:-}
    drive click "$main" 1008 >/dev/null || fail "cannot press Build"
    local estimate
    estimate=$(drive answer "$box" "$answer") || fail "no estimate box captioned \"$box\""
    expect_match "estimate" "^Partition will be approx [0-9]+k - Do you want to continue$" "$estimate"
    if [ -n "$output" ]; then
        expect_eq "initial output name" "partition1.img" "$(drive text "Save As" 1148)"
        drive pick-file "Save As" "$(winpath "$output")" >/dev/null || fail "cannot choose the output file"
    fi
}

# Build, Yes at the estimate, then save as the existing file OUTPUT and answer
# the question before replacing it with ANSWER (6 Yes, 7 No).
start_build_over() { # output answer
    start_build 6
    drive settext "Save As" 1148 "$(winpath "$1")" >/dev/null || fail "cannot set the output file"
    drive click "Save As" 1 >/dev/null || fail "cannot press Save"
    local question
    question=$(drive answer Error "$2") || fail "no question before replacing $1"
    expect_eq "question before replacing" $'File already exists.\nDo you want to replace it?' "$question"
}

# Makes OUTPUT an existing file with contents of its own, and a copy of it.
make_existing() {
    printf 'what was there before: %s\n' "$1" >"$1" || fail "cannot create $1"
    cp "$1" "$work/before" || fail "cannot copy $1"
}

# OUTPUT is as make_existing left it, and no file of a build is beside it.
expect_unchanged() { # output
    cmp -s "$1" "$work/before" || fail "$1 changed"
    expect_eq "files beside $(basename "$1")" "" "$(find "$(dirname "$1")" -name "~$(basename "$1").*")"
}

# Holds FILE open from another process, sharing nothing, until release_file.
hold_file() { # file
    : >"$work/hold.out"
    wine "$driver" hold "$(winpath "$1")" 60000 </dev/null >"$work/hold.out" 2>>"$work/driver.err" &
    holder_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
        [ "$(cat "$work/hold.out")" = held ] && return 0
        kill -0 "$holder_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "cannot hold $1 open"
}

release_file() {
    [ -n "$holder_pid" ] || return 0
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    holder_pid=""
}

step "start state"
start_program "$exe"
drive wait "$main" 20000 >/dev/null || fail "the main window did not appear"
expect_fields "" "" "" "" "" ""
expect_eq "focus" 1004 "$(drive focus "$main")"
expect_eq "Build enabled" 1 "$(drive enabled "$main" 1008)"

step "an empty field is refused"
expect_eq "all empty" "Incorrect data in one of the fields" "$(build_answer_ok)"
for i in 0 1 2 3 4 5; do
    values=("$partition" "$apploader" "$boot" "$bi2" "$dol" "$small")
    values[$i]=""
    set_fields "${values[@]}"
    expect_eq "field ${fields[$i]} empty" "Incorrect data in one of the fields" "$(build_answer_ok)"
done
set_fields "" "" "" "" "" ""

step "each ... fills only its own field"
# button, initial name in the picker, chosen path
pickers=("1000 partition.bin $partition" "1001 apploader.img $apploader" "1009 boot.bin $boot"
         "1012 bi2.bin $bi2" "1002 main.dol $dol")
expected=("" "" "" "" "" "")
for i in 0 1 2 3 4; do
    read -r button initial path <<<"${pickers[$i]}"
    drive click "$main" "$button" >/dev/null || fail "cannot press $button"
    expect_eq "initial name of picker $button" "$initial" "$(drive text Open 1148)"
    drive pick-file Open "$path" >/dev/null || fail "cannot pick $path"
    expected[$i]=$path
    expect_fields "${expected[@]}"
done

step "a cancelled picker changes nothing"
drive click "$main" 1001 >/dev/null || fail "cannot press 1001"
drive click Open 2 >/dev/null || fail "cannot cancel the picker"
drive gone Open >/dev/null || fail "the picker stayed open"
expect_fields "${expected[@]}"
drive click "$main" 1003 >/dev/null || fail "cannot press 1003"
drive click "Browse for Folder" 2 >/dev/null || fail "cannot cancel the folder browser"
drive gone "Browse for Folder" >/dev/null || fail "the folder browser stayed open"
expect_fields "${expected[@]}"

step "the folder browser fills the source field"
drive click "$main" 1003 >/dev/null || fail "cannot press 1003"
drive pick-folder "$small" >/dev/null || fail "cannot choose $small in the folder browser"
expected[5]=$small
expect_fields "${expected[@]}"

step "a missing apploader"
drive settext "$main" 1005 "$(winpath "$work/in/missing.img")" >/dev/null || fail "cannot set 1005"
expect_match "missing apploader" "^Cannot open Apploader .*missing\.img: .+" "$(build_answer_ok)"
drive settext "$main" 1005 "$apploader" >/dev/null || fail "cannot set 1005"

step "No at the estimate"
start_build 7
expect_eq "after No" "Operation cancelled" "$(drive answer "$box" 1)"
expect_eq "files written after No" "" "$(ls -A "$work/out")"

step "a whole build"
start_build 6 "$work/out/small.img"
expect_eq "result" "Partition file created" "$(drive answer "$box" 1)"
check_image_fields "$work/out/small.img" "$work/small"
if [ -n "$cli" ]; then
    cli_build "$work/small" "$work/out/small-cli.img"
    cmp "$work/out/small.img" "$work/out/small-cli.img" || fail "the image differs from the command line's"
    pass "image identical to the command line's"
else
    echo "   skipped: no native command line (VANTREL_NATIVE_CLI) to compare the image with"
fi

step "an existing file: the save dialog asks before replacing it"
make_existing "$work/out/existing.img"
start_build_over "$work/out/existing.img" 7
drive wait "Save As" >/dev/null || fail "the save dialog closed after No"
drive click "Save As" 2 >/dev/null || fail "cannot cancel the save dialog"
expect_eq "after No and Cancel" "Operation cancelled" "$(drive answer "$box" 1)"
expect_unchanged "$work/out/existing.img"
start_build_over "$work/out/existing.img" 6
expect_eq "after Yes" "Partition file created" "$(drive answer "$box" 1)"
cmp -s "$work/out/existing.img" "$work/out/small.img" || fail "the existing file is not the image now"
pass "the existing file is replaced by the image"

step "a read-only existing file is refused before anything is written"
make_existing "$work/out/readonly.img"
chmod a-w "$work/out/readonly.img"
start_build_over "$work/out/readonly.img" 6
expect_eq "refusal" "Cannot create the partition file $(winpath "$work/out/readonly.img"): Access denied." \
    "$(drive answer "$box" 1)"
expect_unchanged "$work/out/readonly.img"

step "a file another program holds open is refused before anything is written"
make_existing "$work/out/held.img"
hold_file "$work/out/held.img"
start_build_over "$work/out/held.img" 6
expect_eq "refusal" "Cannot create the partition file $(winpath "$work/out/held.img"): Sharing violation." \
    "$(drive answer "$box" 1)"
release_file
expect_unchanged "$work/out/held.img"

step "Cancel in the progress window"
drive settext "$main" 1007 "$large" >/dev/null || fail "cannot set 1007"
# The click waits for the progress window from before the output is chosen,
# so that it comes as early in the writing pass as the driver can make it.
drive click @1013 1013 >/dev/null &
clicker=$!
start_build 6 "$work/out/large.img"
wait "$clicker" || fail "cannot press Cancel in the progress window"
expect_eq "result" "Partition file creation cancelled" "$(drive answer "$box" 1)"
drive gone @1013 5000 >/dev/null || fail "the progress window is still shown"
check_partial_image "$work/out/large.img" "$work/large"
if [ -n "$cli" ]; then
    cli_build "$work/large" "$work/out/large-cli.img"
    cmp -n "$(stat -c %s "$work/out/large.img")" "$work/out/large.img" "$work/out/large-cli.img" ||
        fail "the partial image is not the start of the whole image"
    pass "partial image is the start of the command line's whole image"
fi

step "Esc and the close box leave the window open"
# Posted messages are handled in order: the about box appearing proves that the
# message before it was handled, and the main window must still be there.
for request in Esc WM_CLOSE SC_CLOSE; do
    case $request in
    Esc) drive key "$main" 27 >/dev/null ;;
    WM_CLOSE) drive post "$main" 16 0 0 >/dev/null ;;
    SC_CLOSE) drive post "$main" 274 0xF060 0 >/dev/null ;;
    esac || fail "cannot send $request"
    drive post "$main" 274 16 0 >/dev/null || fail "cannot post the about command"
    drive wait "About Vantrel" >/dev/null || fail "no about box after $request"
    expect_eq "main window shown after $request" 1 "$(drive visible "$main")"
    drive click "About Vantrel" 1 >/dev/null || fail "cannot press OK in the about box"
    drive gone "About Vantrel" >/dev/null || fail "the about box stayed open"
done

step "F1 shows how to use the program"
# A real key: wine takes keys from xdotool after a real click on the title bar.
read -r x y < <(drive title-point "$main") || fail "no title bar"
# With Ctrl, Shift or Alt held F1 is not the help key: the first box to show
# is the one of the plain F1 that follows.
xdotool mousemove "$x" "$y" click 1 key ctrl+F1 shift+F1 alt+F1 F1 || fail "xdotool cannot press F1"
expect_match "help" "^Vantrel joins the pieces of a Wii data partition into one image file\..*Exit closes the program\.$" "$(drive answer "$box" 1)"
drive gone "$box" 1500 >/dev/null || fail "F1 with a modifier showed the help as well"
pass "F1 with Ctrl, Shift or Alt shows nothing"

step "Exit closes the window and ends the program"
drive click "$main" 1 >/dev/null || fail "cannot press Exit"
wait_program_end 10 || fail "the program did not end after Exit"
pass "program ended"

step "during a build, Build starts nothing and Exit waits for the build's end"
start_program "$exe"
set_fields "$partition" "$apploader" "$boot" "$bi2" "$dol" "$large"
# Build, Exit and Cancel, clicked one right after the other once the writing
# pass shows its window. A second build would ask its own estimate question
# instead of the result of the first.
drive click "$main" 1008 "$main" 1 @1013 1013 >/dev/null &
clicker=$!
start_build 6 "$work/out/guarded.img"
wait "$clicker" || fail "cannot press Build, Exit and Cancel during the build"
expect_eq "main window during the result" 1 "$(drive visible "$main")"
expect_eq "result" "Partition file creation cancelled" "$(drive answer "$box" 1)"
wait_program_end 10 || fail "the program did not end after the build"
pass "program ended after the build"

step "a killed build's file beside the output goes with the next build to that name"
start_program "$exe"
set_fields "$partition" "$apploader" "$boot" "$bi2" "$dol" "$large"
# Killed as soon as the writing pass shows its window.
(drive wait @1013 >/dev/null && kill -KILL "$vantrel_pid") &
killer=$!
start_build 6 "$work/out/killed.img"
# The shell's own word on the killed job ("Killed") goes nowhere.
killed=""
{ wait "$killer" && wait_program_end 10 && killed=yes; } 2>/dev/null
[ -n "$killed" ] || fail "the program was not killed during its build"
left=$(find "$work/out" -name '~killed.img.*')
if ! [[ $left =~ /~killed\.img\.[0-9]+-0\.tmp$ ]] || [ -e "$work/out/killed.img" ]; then
    fail "the killed build did not leave one file beside killed.img: \"$left\""
fi
pass "the killed build left $(basename "$left")"
start_program "$exe"
set_fields "$partition" "$apploader" "$boot" "$bi2" "$dol" "$small"
start_build 6 "$work/out/killed.img"
expect_eq "result" "Partition file created" "$(drive answer "$box" 1)"
cmp -s "$work/out/killed.img" "$work/out/small.img" || fail "killed.img is not the image"
expect_eq "files beside killed.img" "" "$(find "$work/out" -name '~killed.img.*')"
drive click "$main" 1 >/dev/null || fail "cannot press Exit"
wait_program_end 10 || fail "the program did not end after Exit"

summary
