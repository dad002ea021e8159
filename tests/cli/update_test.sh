#!/usr/bin/env bash
# update end to end: each way a user changes a tree (a file edited at its
# size, grown, shrunk, added, removed, renamed, main.dol replaced, the game's
# ID, title and region changed, which a disc's own header follows), in the
# three forms (the partition image, the hash-free disc, the hashed disc),
# by the whole folder and by --only: the updated image is byte for byte what
# build --keep-layout (and disc) of the changed folder writes. Then an
# update that changes nothing, --json, the refusals, and an image of another
# tool's whose unused rooms hold bytes: they stay.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
expect_run 0 "" build "$S" -o "$T/a.img" --yes -q
expect_run 0 "" extract -q "$T/a.img" "$T/ex"

# The sample's main.dol with more bytes after its sections: still one the
# console loads.
{ cat "$S/sys/main.dol"; head -c 800 /dev/zero | tr '\0' 'D'; } >"$T/longer.dol"

# edit NAME DIR: changes the extracted folder DIR as NAME says; prints the
# paths --only takes for it.
edit() {
  local d=$2
  case $1 in
  same-size) printf 'ALPHA!' >"$d/files/alpha.txt"; echo alpha.txt ;;
  grown) head -c 7000 /dev/urandom >"$d/files/banner.bin"; echo banner.bin ;;
  shrunk) head -c 100 "$d/files/data/level1.bin" >"$d/files/data/level1.tmp" &&
    mv "$d/files/data/level1.tmp" "$d/files/data/level1.bin"; echo data/level1.bin ;;
  added) head -c 40000 /dev/urandom >"$d/files/data/maps/new.bin"; echo data/maps/new.bin ;;
  removed) rm "$d/files/README.txt"; echo README.txt ;;
  renamed) mv "$d/files/Zeta.bin" "$d/files/zeta2.bin"; echo Zeta.bin zeta2.bin ;;
  main.dol) cp "$T/longer.dol" "$d/sys/main.dol"; echo sys/main.dol ;;
  identity) printf 'RZZP01' | dd of="$d/sys/boot.bin" conv=notrunc status=none &&
    printf 'Another title' | dd of="$d/sys/boot.bin" bs=1 seek=32 conv=notrunc status=none &&
    printf '\0\0\0\2' | dd of="$d/sys/bi2.bin" bs=1 seek=24 conv=notrunc status=none
    echo sys/boot.bin sys/bi2.bin ;;
  esac
}

# The three forms of the image and of the reference.
form_of() { # FORM IMAGE OUT
  case $1 in
  image) cp "$2" "$3" ;;
  plain) "$VANTREL" disc "$2" -o "$3" -q ;;
  hashed) "$VANTREL" disc "$2" -o "$3" --hashed -q ;;
  esac
}

for change in same-size grown shrunk added removed renamed main.dol identity; do
  W=$T/$change
  mkdir -p "$W"
  cp -R "$T/ex" "$W/changed"
  only=$(edit "$change" "$W/changed")
  # The folder --only reads: just the paths taken.
  mkdir -p "$W/only/files" "$W/only/sys"
  for path in $only; do
    from=$W/changed/files/$path
    [[ $path == sys/* ]] && from=$W/changed/$path
    to=$W/only/files/$path
    [[ $path == sys/* ]] && to=$W/only/$path
    if [ -e "$from" ]; then
      mkdir -p "$(dirname "$to")"
      cp "$from" "$to"
    fi
  done
  "$VANTREL" build "$W/changed" --keep-layout -o "$W/ref.img" --yes -q || fail "$change: the kept build failed"
  for form in image plain hashed; do
    form_of $form "$W/ref.img" "$W/ref.$form"
    for mode in folder only; do
      form_of $form "$T/a.img" "$W/$mode.$form"
      if [ $mode = folder ]; then
        expect_run 0 "" update "$W/$mode.$form" "$W/changed"
      else
        # shellcheck disable=SC2086
        expect_run 0 "" update "$W/$mode.$form" "$W/only" --only $only
      fi
      cmp -s "$W/$mode.$form" "$W/ref.$form" ||
        fail "$change, $form, by $mode: the updated image is not what the kept build writes"
      [ -e "$(dirname "$W/$mode.$form")/.$(basename "$W/$mode.$form").vantrel-journal" ] &&
        fail "$change, $form, by $mode: the journal stayed"
    done
  done
done
# The field's verifier reads a hashed disc updated past a group's end.
if [ -x /usr/games/dolphin-tool ]; then
  /usr/games/dolphin-tool verify -i "$T/added/only.hashed" >"$T/verify.txt" 2>&1 ||
    fail "dolphin-tool verify of an updated hashed disc: $(cat "$T/verify.txt")"
  grep -qiE "hashes do not match|is corrupt|unreadable" "$T/verify.txt" &&
    fail "dolphin-tool finds the updated hashed disc damaged: $(cat "$T/verify.txt")"
fi

# Nothing to change: nothing is written, and it says so.
cp "$T/a.img" "$T/same.img"
touch -d '2001-01-01' "$T/same.img"
expect_run 0 "" update "$T/same.img" "$T/ex"
[ "$OUT" = "$T/same.img: nothing to change; nothing was written" ] || fail "an update with nothing to change: $OUT"
[ "$(stat -c %Y "$T/same.img")" = "$(date -d '2001-01-01' +%s)" ] || fail "an update with nothing to change wrote"

# --json: what was written, moved, added and removed.
form_of hashed "$T/a.img" "$T/json.iso"
expect_run 0 "" update "$T/json.iso" "$T/renamed/only" --only Zeta.bin zeta2.bin --json
python3 - "$T/stdout" <<'EOF' || fail "update --json: $OUT"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["schema"] == 1 and r["form"] == "hashed disc" and r["changed"], r
assert "zeta2.bin" in r["written"] and r["removed"] == ["Zeta.bin"], r
assert r["bytesWritten"] > 0 and r["journalBytes"] > 0, r
EOF

# Refusals, nothing written.
cp "$T/a.img" "$T/r.img"
before=$(snapshot "$T/r.img")
mkdir -p "$T/bad/files/adir"
expect_run 1 "$T/bad/files/adir is not a regular file" update "$T/r.img" "$T/bad" --only adir
expect_run 1 "" update "$T/r.img" "$T/bad" --only nowhere.bin
grep -qF "nowhere.bin is in neither the image nor" "$T/stderr" || fail "a path in neither: $ERR"
expect_run 1 "" update "$T/r.img" "$T/bad"
expect_run 2 "" update "$T/r.img"
# An image whose FST places a file past its end is not consistent.
cp "$T/a.img" "$T/broken.img"
fst=$((0x20000 + 4 * $(be32_at "$T/broken.img" $((0x20424)))))
be32 $((0x10000000)) | dd of="$T/broken.img" bs=1 seek=$((fst + 12 + 4)) conv=notrunc status=none
expect_run 1 "" update "$T/broken.img" "$T/ex"
grep -qF "is not consistent" "$T/stderr" || fail "an image not consistent: $ERR"
expect_unchanged "$before" "$T/r.img"

# Another tool's image whose unused rooms hold bytes: an update leaves them.
cp "$T/a.img" "$T/foreign.img"
gap=$((0x20000 + 0x2500 - 16)) # in front of main.dol, where no layout puts anything
printf 'UNUSED ROOM BYTE' | dd of="$T/foreign.img" bs=1 seek=$gap conv=notrunc status=none
expect_run 0 "" update "$T/foreign.img" "$T/same-size/only" --only alpha.txt
[ "$(dd if="$T/foreign.img" bs=1 skip=$gap count=16 status=none)" = "UNUSED ROOM BYTE" ] ||
  fail "an update changed bytes no layout uses"

finish
