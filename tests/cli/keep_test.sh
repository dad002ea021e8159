#!/usr/bin/env bash
# build --keep-layout end to end: an extracted image built again unchanged
# is the same image, which verify --keep-layout accepts; a changed tree keeps
# what still fits, and the summary (and --json) says what moved; the options'
# usage and the refusals, with nothing written; inspect and list of a kept
# layout.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
IMG=$T/a.img
expect_run 0 "" build "$S" -o "$IMG" --yes -q
expect_run 0 "" extract -q "$IMG" "$T/ex"
before=$(snapshot "$T/ex")

# Unchanged: the same image, and verify holds it to the kept layout.
expect_run 0 "Partition file created" build "$T/ex" --keep-layout -o "$T/same.img" --yes
cmp -s "$IMG" "$T/same.img" || fail "the unchanged rebuild differs from the image"
grep -qxF "  kept layout: 8 files kept their place, 0 moved, 0 new, 0 gone; the partition data kept its size (0xa4a8 to 0xa4a8)" \
  "$T/stdout" || fail "no summary of the kept layout: $OUT"
expect_run 0 "" verify "$IMG" "$T/ex" --keep-layout
grep -qF "exactly what build writes from these inputs" "$T/stdout" || fail "verify --keep-layout: $OUT"
expect_unchanged "$before" "$T/ex"

# Changed: alpha.txt outgrows its room, README.txt goes, a file comes.
C=$T/changed
cp -R "$T/ex" "$C"
head -c 100 /dev/urandom >"$C/files/alpha.txt"
rm "$C/files/README.txt"
echo new >"$C/files/data/new.txt"
expect_run 0 "" build "$C" --keep-layout -o "$T/changed.img" --yes
grep -qxF "  kept layout: 6 files kept their place, 1 moved, 1 new, 1 gone; the partition data grew by 104 bytes (0xa4a8 to 0xa510)" \
  "$T/stdout" || fail "the summary of the changes: $OUT"
expect_run 0 "" build "$C" --keep-layout -o "$T/changed.img" --yes --force --json
python3 - "$T/stdout" <<'EOF' || fail "build --json: $OUT"
import json, sys
k = json.load(open(sys.argv[1]))["keptLayout"]
assert (k["kept"], k["moved"], k["new"], k["gone"], k["growth"]) == (6, 1, 1, 1, 104), k
assert k["movedFiles"] == [{"path": "alpha.txt", "from": 0x8000, "to": 0xa4a8, "size": 100,
                            "why": "it outgrew its room (0x8 bytes, up to 0x8008)"}], k["movedFiles"]
assert k["dol"]["why"] == "" and k["fst"]["why"] == "", k
EOF
expect_run 0 "" verify "$T/changed.img" "$C" --keep-layout
expect_run 1 "" verify "$T/changed.img" "$C"
grep -qF "differs from what build writes" "$T/stdout" || fail "verify without --keep-layout: $OUT"

# inspect: consistent, not the build's own placement, its gaps; list the same.
expect_run 0 "" inspect "$T/changed.img"
grep -qx "consistent" "$T/stdout" && grep -qx "laid out as Vantrel lays out: no" "$T/stdout" &&
  grep -qF "no   file slots follow each other in FST order from the data start" "$T/stdout" ||
  fail "inspect of a kept layout: $OUT"
gaps=$(sed -n 's/^gaps: \([0-9]*\) unused rooms, \([0-9]*\) bytes in all$/\1 \2/p' "$T/stdout")
expect_run 0 "" list "$T/changed.img"
[ "$(awk '$1 == "g" && $2 != "-" { n++; total += $3 } END { print n, total }' "$T/stdout")" = "$gaps" ] ||
  fail "list and inspect give other gaps: $gaps; $OUT"
[ "$(awk '$4 == "alpha.txt" { print $2 }' "$T/stdout")" = 0x000002a4a8 ] || fail "alpha.txt is not where it moved: $OUT"

# A file turned into a directory: said, its room left as zeros.
K=$T/kind
cp -R "$T/ex" "$K"
rm "$K/files/banner.bin" && mkdir "$K/files/banner.bin" && echo x >"$K/files/banner.bin/in.txt"
expect_run 0 "" build "$K" --keep-layout -o "$T/kind.img" --yes
grep -qxF "  banner.bin: a file in the old layout, a directory now" "$T/stdout" || fail "the kind change: $OUT"
is_zero "$T/kind.img" $((0x28008)) 3001 || fail "banner.bin's old room is not zeros"

# Usage and refusals: nothing written.
expect_run 2 "--fst goes with --keep-layout" build "$T/ex" --fst "$T/ex/sys/fst.bin" -o "$T/x.img" --yes
expect_run 2 "build --keep-layout needs --fst (or DIR in the extracted layout)" build --keep-layout \
  --partition "$S/partition.bin" --boot "$S/sys/boot.bin" --bi2 "$S/sys/bi2.bin" --apploader "$S/sys/apploader.img" \
  --dol "$S/sys/main.dol" --source "$S/files" -o "$T/x.img" --yes
# The single options with --fst: the same image.
expect_run 0 "" build --keep-layout --fst "$T/ex/sys/fst.bin" --partition "$S/partition.bin" \
  --boot "$T/ex/sys/boot.bin" --bi2 "$S/sys/bi2.bin" --apploader "$S/sys/apploader.img" --dol "$S/sys/main.dol" \
  --source "$S/files" -o "$T/single.img" --yes -q
cmp -s "$IMG" "$T/single.img" || fail "--fst with the single options builds another image"
expect_run 1 "Cannot open the FST of the layout to keep $S/sys/fst.bin: No such file or directory" \
  build "$S" --keep-layout -o "$T/x.img" --yes
B=$T/bad
cp -R "$T/ex" "$B"
printf '\0\0\xff\xff' | dd of="$B/sys/fst.bin" bs=1 seek=$((12 + 4)) conv=notrunc 2>/dev/null
expect_run 1 "$B/sys/fst.bin: FST entry 1 (alpha.txt) (0x6 bytes at 0x3fffc) reaches past the end of the partition data (0xf800 bytes, as the partition header's data-size field gives it)" \
  build "$B" --keep-layout -o "$T/x.img" --yes
expect_run 1 "" verify "$IMG" "$B" --keep-layout
grep -qF "build refuses these inputs: $B/sys/fst.bin: FST entry 1 (alpha.txt)" "$T/stderr" || fail "verify: $ERR"
expect_absent "$T/x.img"
[ -z "$(find "$T" -maxdepth 1 -name '.*.vantrel-*')" ] || fail "a refused build left a file behind"

finish
