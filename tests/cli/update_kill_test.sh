#!/usr/bin/env bash
# An update of a hashed disc of many groups killed (SIGKILL) at many moments:
# the next command that opens the image puts it back, says so, and the image
# is then byte for byte the old one (or, when the update had ended, the
# updated one); never anything between. The disc, updated, is one the
# field's verifier accepts.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
# Six files of 3 MiB: the data takes ten groups of 64 clusters.
for i in 1 2 3 4 5 6; do head -c $((3 << 20)) /dev/urandom >"$S/files/big$i.bin"; done
expect_run 0 "" build "$S" -o "$T/a.img" --yes -q
expect_run 0 "" disc "$T/a.img" -o "$T/old.iso" --hashed -q
# The change: two files rewritten at their size, one grown (it moves), one
# gone: groups all over the disc are hashed anew.
mkdir -p "$T/only/files"
for i in 2 5; do head -c $((3 << 20)) /dev/urandom >"$T/only/files/big$i.bin"; done
head -c $((4 << 20)) /dev/urandom >"$T/only/files/big3.bin"
only=(--only big2.bin big5.bin big3.bin big6.bin)

cp "$T/old.iso" "$T/new.iso"
expect_run 0 "" update "$T/new.iso" "$T/only" "${only[@]}"
cmp -s "$T/new.iso" "$T/old.iso" && fail "the update changed nothing"
if [ -x /usr/games/dolphin-tool ]; then
  /usr/games/dolphin-tool verify -i "$T/new.iso" >"$T/verify.txt" 2>&1 ||
    fail "dolphin-tool verify of the updated disc: $(cat "$T/verify.txt")"
  grep -qiE "hashes do not match|is corrupt|unreadable" "$T/verify.txt" &&
    fail "dolphin-tool finds the updated disc damaged: $(cat "$T/verify.txt")"
fi

journal=$T/.u.iso.vantrel-journal
cut=0 whole=0 before=0
for delay in 0 0.001 0.002 0.003 0.005 0.007 0.01 0.013 0.016 0.02 0.025 0.03 0.04 0.05 0.06 0.08 0.1 0.13 \
  0.16 0.2 0.25 0.3 0.4 0.5; do
  cp "$T/old.iso" "$T/u.iso"
  "$VANTREL" update "$T/u.iso" "$T/only" "${only[@]}" -q >/dev/null 2>&1 &
  pid=$!
  sleep $delay
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  had_journal=no
  [ -e "$journal" ] && had_journal=yes
  run inspect "$T/u.iso"
  [ -e "$journal" ] && fail "killed after $delay s: the journal stayed after inspect"
  if cmp -s "$T/u.iso" "$T/old.iso"; then
    [ $had_journal = yes ] && cut=$((cut + 1)) || before=$((before + 1))
  elif cmp -s "$T/u.iso" "$T/new.iso"; then
    whole=$((whole + 1))
    [ $had_journal = yes ] && fail "killed after $delay s: a journal was left, yet the image is the updated one"
  else
    fail "killed after $delay s: the image is neither the old one nor the updated one"
  fi
  if [ $had_journal = yes ]; then
    grep -qE "an update of it was cut short(; it was put back as it was before that| before it changed anything)" \
      "$T/stderr" || fail "killed after $delay s: inspect did not say what became of the update: $ERR"
    [ "$STATUS" -eq 0 ] || fail "killed after $delay s: inspect of the image put back: $ERR"
  fi
done
echo "kills: $before before the journal, $cut while it stood (put back), $whole after the update"
[ $cut -gt 0 ] || fail "no kill landed while the update wrote"

finish
