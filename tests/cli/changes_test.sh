#!/usr/bin/env bash
# A tree that changes between the sizing pass and the writing pass. The size
# question comes between the two, so the test changes the tree while vantrel
# waits for the answer on its terminal, then answers Yes. The build must stop
# with a message naming where the tree changed, remove the incomplete image,
# and never say "Partition file created".
source "$(dirname "$0")/lib.sh"

IMG=$T/out.img

# Each row: the change (F is the files/ directory), and the message. A file's
# new length is found by its read, the rest by the writing pass's listing.
rows=(
  "printf more >>F/data/level1.bin|The file F/data/level1.bin changed while the partition file was being written"
  ": >F/banner.bin|The file F/banner.bin changed while the partition file was being written"
  "rm F/data/maps/map_b.dat|The source directory changed during the build at F/data/maps"
  "touch F/data/new.txt|The source directory changed during the build at F/data/new.txt"
  "mv F/alpha.txt F/alpha2.txt|The source directory changed during the build at F/alpha2.txt"
  "rm F/Zeta.bin && mkdir F/Zeta.bin|The source directory changed during the build at F/Zeta.bin"
)
for row in "${rows[@]}"; do
  change=${row%%|*}
  S=$T/sample
  F=$S/files
  rm -rf "$S" "$IMG"
  make_fixture "$S"
  on_terminal build "$S" -o "$IMG"
  if ! wait_for_text "[y/N]"; then
    fail "$change: no size question"
    wait_for_exit
    continue
  fi
  (cd "$S" && eval "${change//F\//files/}") || fail "could not change the tree: $change"
  type_keys "y\r"
  wait_for_exit
  [ "$STATUS" = 1 ] || fail "$change: status $STATUS, not 1"
  want=${row#*|}
  want=${want//F\//$F/}
  grep -qF "vantrel: $want" "$TERM_LOG" || fail "$change: no message \"$want\": $(cat "$TERM_LOG")"
  grep -qF "vantrel: Partition file creation failed; the incomplete file was removed" "$TERM_LOG" ||
    fail "$change: no final message saying the image was removed"
  grep -qF "Partition file created" "$TERM_LOG" && fail "$change: said the image was created"
  expect_absent "$IMG"
done

finish
