#!/usr/bin/env bash
# Ctrl-C. At the size question: "Operation cancelled", status 130, no file.
# During the writing pass: "Partition file creation cancelled", status 130,
# and the partial file kept, ending on a whole file slot.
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
# Two entries of the tree are FIFOs: the sizing pass only lists them (length
# 0), the writing pass opens each and waits there for a writer. The test
# opens the first, which lets the writing pass go on, and sends Ctrl-C; only
# then does it open the second, so the pass cannot end before the Ctrl-C,
# and files follow the second for the cancel to cut off.
mkdir "$S/files/many"
for ((i = 0; i < 1000; i++)); do
  head -c $((1000 + i % 7)) "$S/files/banner.bin" >"$S/files/many/f$i"
done
: >"$S/files/aaa.gate"
: >"$S/files/naa.gate"
expect_run 0 "Partition file created" build "$S" -o "$T/whole.img" --yes
rm "$S/files/aaa.gate" "$S/files/naa.gate"
mkfifo "$S/files/aaa.gate" "$S/files/naa.gate"
before=$(snapshot "$S")

"$VANTREL" build "$S" -o "$IMG" --yes </dev/null >/dev/null 2>"$T/stderr" &
pid=$!
# The second FIFO is opened for reading and writing: that never waits.
timeout 60 sh -c 'exec 3>"$1" && kill -INT "$2" && exec 4<>"$3"' sh "$S/files/aaa.gate" "$pid" \
  "$S/files/naa.gate" || fail "the writing pass never opened the first FIFO"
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
  fail "the cancelled image was not kept"
fi

expect_unchanged "$before" "$S"
finish
