#!/usr/bin/env bash
# The tree changes while the writing pass is under way, with the platform's
# read-ahead on and off: the build refuses either way, naming the path. Where
# read-ahead has the file open already (it then reads what was there when it
# was opened), the directory's change stops the build when the directory is
# done; without it the file's own open or read does: only there may the
# messages differ.
# The image goes into a FIFO, which holds the writer wherever the test stops
# reading: in files/many/ at about f040, with the next files of that folder
# opened ahead (f080 among them, f150 beyond the window), when the test
# changes the tree, then reads the rest.
source "$(dirname "$0")/lib.sh"

[ -d /proc/self/fd ] || skip "no /proc to see which files are open"
S=$T/sample
F=$S/files
fixture() {
  rm -rf "$S"
  make_fixture "$S"
  mkdir "$F/many" "$F/zz"
  for ((i = 0; i < 200; i++)); do
    head -c 65536 /dev/zero | tr '\0' "$(printf "\\$(printf %o $((65 + i % 26)))")" >"$F/many/$(printf f%03d $i)"
  done
  echo later >"$F/zz/later.bin"
}
fixture
expect_run 0 "Partition file created" build "$S" -o "$T/whole.img" --yes
hold_at=$(("$("$VANTREL" list "$T/whole.img" | awk '$4 == "many/f040" { print $2 }')"))
[ "$hold_at" -gt 0 ] || fail "many/f040 not in the image's list"

# Each row: the change, and the message that must come first (after the size
# question's answer), with read-ahead on|off when they differ.
changed_many="The source directory changed during the build at F/many"
rows=(
  "truncate -s 100 F/many/f080|The file F/many/f080 changed while the partition file was being written"
  "rm F/many/f150|Unable to open F/many/f150: No such file or directory"
  "rm F/zz/later.bin|The source directory changed during the build at F/zz"
  "printf more >>F/zz/later.bin|The file F/zz/later.bin changed while the partition file was being written"
  "rm F/many/f080|$changed_many|Unable to open F/many/f080: No such file or directory"
  "mv F/zz/later.bin F/many/f080|$changed_many|The file F/many/f080 changed while the partition file was being written"
  "rm F/many/f080 && mkdir F/many/f080|$changed_many|The source directory changed during the build at F/many/f080"
  "rm F/many/f080 && mkfifo F/many/f080|$changed_many|The entry F/many/f080 is neither a regular file nor a directory (a pipe, socket or device)"
  "echo new >F/many/f080.new|$changed_many"
)
for row in "${rows[@]}"; do
  change=${row%%|*}
  wants=${row#*|}
  want_on=${wants%%|*}
  want_off=${wants#*|}
  for mode in on off; do
    want=$want_on
    [ $mode = off ] && want=$want_off
    want=${want//F\//$F/}
    fixture
    rm -f "$T/pipe"
    mkfifo "$T/pipe"
    VANTREL_READ_AHEAD=$mode "$VANTREL" build "$S" -o "$T/pipe" --yes </dev/null >/dev/null 2>"$T/stderr.$mode" &
    pid=$!
    exec {R}<"$T/pipe"
    head -c "$hold_at" <&$R >/dev/null
    sleep 0.5 # the writer fills the pipe again and waits
    open=$(ls -l "/proc/$pid/fd" 2>/dev/null)
    if [ $mode = on ]; then
      grep -qF "$F/many/f080" <<<"$open" || fail "$change: f080 was not opened ahead"
    else
      grep -qF "$F/many/f080" <<<"$open" && fail "$change: f080 was opened ahead with read-ahead off"
    fi
    grep -qF "$F/many/f150" <<<"$open" && fail "$change: f150, beyond the window, was opened"
    (cd "$S" && eval "${change//F\//files/}") || fail "could not change the tree: $change"
    cat <&$R >/dev/null
    exec {R}<&-
    wait "$pid"
    status=$?
    [ "$status" = 1 ] || fail "$change, read-ahead $mode: status $status, not 1"
    first=$(grep -v "Do you want to continue" "$T/stderr.$mode" | head -n 1)
    [ "$first" = "vantrel: $want" ] || fail "$change, read-ahead $mode: said \"$first\", not \"$want\""
  done
  if [ "$want_on" = "$want_off" ]; then
    cmp -s "$T/stderr.on" "$T/stderr.off" ||
      fail "$change: other messages with read-ahead on than off: $(cat "$T/stderr.on") / $(cat "$T/stderr.off")"
  fi
done

finish
