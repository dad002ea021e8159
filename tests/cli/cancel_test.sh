#!/usr/bin/env bash
# Ctrl-C. At the size question: "Operation cancelled", status 130, no file.
# During the writing pass: "Partition file creation cancelled", status 130,
# and what was written ends on a whole file slot.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
before=$(snapshot "$S")
IMG=$T/out.img

# --- at the size question, on a terminal ------------------------------------
on_terminal build "$S" -o "$IMG"
if wait_for_text "[y/N]"; then
  type_keys '\003'
fi
wait_for_exit
[ "$STATUS" = 130 ] || fail "Ctrl-C at the size question: status $STATUS, not 130 (without a further key)"
grep -qF "vantrel: Operation cancelled" "$TERM_LOG" || fail "Ctrl-C at the size question: no \"Operation cancelled\""
expect_absent "$IMG"

# --- during the writing pass ------------------------------------------------
# The image goes into a FIFO, which holds the build wherever the test stops
# reading: it reads half the image, sends Ctrl-C while the build waits for
# room in the pipe, then reads the rest. The build stops after the file it
# is copying; what came through the pipe is the partial image.
mkdir "$S/files/many"
for ((i = 0; i < 1000; i++)); do
  head -c $((10000 + i % 7)) /dev/urandom >"$S/files/many/f$i"
done
expect_run 0 "Partition file created" build "$S" -o "$T/whole.img" --yes
before=$(snapshot "$S")
mkfifo "$T/pipe"

"$VANTREL" build "$S" -o "$T/pipe" --yes </dev/null >/dev/null 2>"$T/stderr" &
pid=$!
half=$(($(size_of "$T/whole.img") / 2))
timeout 60 sh -c 'exec 3<"$1" && head -c "$2" <&3 >"$3" && kill -INT "$4" && cat <&3 >>"$3"' sh \
  "$T/pipe" "$half" "$IMG" "$pid" || fail "the image did not come through the pipe"
wait "$pid"
STATUS=$?
[ "$STATUS" -eq 130 ] || fail "Ctrl-C while writing: status $STATUS, not 130"
grep -qxF "vantrel: Partition file creation cancelled" "$T/stderr" ||
  fail "Ctrl-C while writing: no \"Partition file creation cancelled\": $(cat "$T/stderr")"
grep -qF "Partition file created" "$T/stderr" && fail "Ctrl-C while writing: said created"

if [ -f "$IMG" ]; then
  got=$(size_of "$IMG")
  [ "$got" -lt "$(size_of "$T/whole.img")" ] || fail "the cancelled image is complete"
  cmp -s -n "$got" "$IMG" "$T/whole.img" || fail "the cancelled image differs from the whole one"
  # It ends where some file's slot ends: walk the FST of the whole image.
  H=$((0x20000))
  fst=$((H + $(be32_at "$T/whole.img" $((H + 0x424))) * 4))
  entries=$(be32_at "$T/whole.img" $((fst + 8)))
  on_boundary=no
  for ((i = 1; i < entries; i++)); do
    e=$((fst + 12 * i))
    [ "$(u8 "$T/whole.img" $e)" -eq 0 ] || continue
    size=$(be32_at "$T/whole.img" $((e + 8)))
    end=$((H + $(be32_at "$T/whole.img" $((e + 4))) * 4 + (size + 3) / 4 * 4))
    if [ "$end" -eq "$got" ]; then on_boundary=yes; break; fi
  done
  [ $on_boundary = yes ] || fail "the cancelled image ($got bytes) does not end on a file slot"
else
  fail "nothing came through the pipe"
fi

expect_unchanged "$before" "$S"
finish
