#!/usr/bin/env bash
# vantrel inspect, list, extract and verify end to end: the round trip on the
# sample, exit statuses, a spoiled and a hostile image, and an extraction
# into a directory with a planted symbolic link.
source "$(dirname "$0")/../cli/lib.sh"

[ -d "$REPO/examples/sample/files" ] || skip "examples/sample is missing"
S=$T/sample
make_fixture "$S"
IMG=$T/a.img
expect_run 0 "" build "$S" -o "$IMG" --yes -q
[ -f "$IMG" ] || { fail "no image"; finish; }

# inspect: consistent, text and JSON.
expect_run 0 "" inspect "$IMG"
grep -qx "consistent" "$T/stdout" || fail "inspect did not say consistent: $OUT"
grep -q "FAIL" "$T/stdout" && fail "inspect reported a failed check: $OUT"
expect_run 0 "" inspect --json "$IMG"
if command -v python3 >/dev/null; then
  python3 -c 'import json,sys; d=json.load(sys.stdin); sys.exit(0 if d["consistent"] and d["counts"]["files"] > 0 else 1)' \
    <"$T/stdout" || fail "inspect --json is not the expected JSON: $OUT"
  # Names are written as UTF-8; a byte that is not UTF-8 as its own code point.
  for name in "é.img" $'\xe9.img'; do
    cp "$IMG" "$T/$name"
    expect_run 0 "" inspect --json "$T/$name"
    python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["image"].endswith("\u00e9.img") else 1)' \
      <"$T/stdout" || fail "inspect --json names $(printf %q "$name") as $(grep '"image"' "$T/stdout")"
  done
fi

# list: every file and directory of the source, with its size; then the
# layout's gaps (the pads after the apploader, main.dol and the FST).
expect_run 0 "" list "$IMG"
listed=$(awk '$1 != "g" { print $4 }' "$T/stdout" | sed 's:/$::' | sort)
expected=$(cd "$S/files" && find . -mindepth 1 | sed 's:^\./::' | sort)
[ "$listed" = "$expected" ] || fail "list shows other paths: $OUT"
size=$(awk '$4 == "README.txt" { print $3 }' "$T/stdout")
[ "$size" = "$(size_of "$S/files/README.txt")" ] || fail "list gives README.txt $size bytes"
gaps=$(awk '$1 == "g" && $2 != "-" { total += $3 } END { print total }' "$T/stdout")
grep -qxE "g +- +$gaps  \(3 gaps in all\)" "$T/stdout" || fail "list gives no total of its 3 gaps ($gaps bytes): $OUT"

# extract, then build the extracted directory: the same image.
expect_run 0 "" extract "$IMG" "$T/x"
for f in partition.bin sys/boot.bin sys/bi2.bin sys/apploader.img sys/main.dol; do
  [ -f "$T/x/$f" ] || fail "extract wrote no $f"
done
diff -r "$S/files" "$T/x/files" >/dev/null || fail "the extracted files differ from the source"
cmp -s "$S/sys/apploader.img" "$T/x/sys/apploader.img" || fail "apploader.img is not the original"
cmp -s "$S/sys/main.dol" "$T/x/sys/main.dol" || fail "main.dol is not the original"
expect_run 0 "" build "$T/x" -o "$T/b.img" --yes -q
cmp -s "$IMG" "$T/b.img" || fail "the extracted directory builds another image"
expect_run 1 "the directory $T/x is not empty (--force extracts over it)" extract "$IMG" "$T/x"
expect_run 0 "" extract --force "$IMG" "$T/x"

# verify: the same inputs, the extracted ones, and single options.
expect_run 0 "" verify "$IMG" "$S"
expect_run 0 "" verify "$IMG" --partition "$T/x/partition.bin" --boot "$T/x/sys/boot.bin" \
  --bi2 "$T/x/sys/bi2.bin" --apploader "$T/x/sys/apploader.img" --dol "$T/x/sys/main.dol" --source "$S/files"
expect_run 2 "verify needs --dol (or DIR in the extracted layout)" verify "$IMG" --partition "$S/partition.bin"

# A changed byte in README.txt's slot: inspect still consistent, verify names it.
offset=$(awk '$4 == "README.txt" { print $2 }' <("$VANTREL" list "$IMG"))
cp "$IMG" "$T/c.img"
printf '\x01' | dd of="$T/c.img" bs=1 seek=$((offset + 2)) conv=notrunc 2>/dev/null
expect_run 1 "" verify "$T/c.img" "$S"
grep -qF "(file slot of README.txt, byte 0x2)" "$T/stdout" || fail "verify did not name the slot: $OUT"

# An image cut short: each command says so and fails.
head -c 100000 "$IMG" >"$T/short.img"
for command in inspect list; do
  expect_run 1 "$T/short.img: the image is 0x186a0 bytes, shorter than the 0x22440 bytes of partition header, boot.bin and bi2.bin" \
    "$command" "$T/short.img"
done
expect_run 1 "" extract "$T/short.img" "$T/never"
expect_absent "$T/never"
expect_run 1 "" verify "$T/short.img" "$S"
grep -qF "the image ends at 0x186a0" "$T/stdout" || fail "verify did not say where the image ends: $OUT"

# An image cut short inside its data, as a cancelled build leaves it: inspect
# and list still show it, inspect names the failed check, extract refuses it.
cut=$((0x20000 + $(awk '$4 == "data/level1.bin" { print $2 }' <("$VANTREL" list "$IMG")) - 0x20000 + 10))
head -c "$cut" "$IMG" >"$T/cut.img"
expect_run 1 "" inspect "$T/cut.img"
grep -qF "FAIL every file's data lies inside the image: FST entry 5 (data/level1.bin): its data" "$T/stdout" ||
  fail "inspect did not name the file cut short: $OUT"
expect_run 0 "" list "$T/cut.img"
run extract "$T/cut.img" "$T/cut"
[ "$STATUS" -eq 1 ] && grep -qF "(data/level1.bin): its data" "$T/stderr" || fail "extract took the cut image: $ERR"
expect_absent "$T/cut"

# A name beyond ASCII whose UTF-8 continues with bytes 0x80-0x9F (most CJK)
# is shown as it is: those bytes are part of its characters, no C1 controls.
rm -rf "$T/cjk" && cp -R "$S" "$T/cjk"
printf x >"$T/cjk/files/日本語.txt"
expect_run 0 "" build "$T/cjk" -o "$T/cjk.img" --yes -q
expect_run 0 "" list "$T/cjk.img"
grep -qE '  日本語\.txt$' "$T/stdout" || fail "list does not show a CJK name as it is: $(grep -a txt "$T/stdout")"

# C1 controls in names, as UTF-8 (U+009B) or as a lone byte (0x9B), which a
# terminal may take for a control sequence: escaped wherever a name is shown,
# and in --json as \u escapes.
rm -rf "$T/c1" && cp -R "$S" "$T/c1"
printf x >"$T/c1/files/"$'utf8\xc2\x9bname'
printf x >"$T/c1/files/"$'lone\x9bname'
C1=$T/$'c1\xc2\x9b.img'
expect_run 0 "" build "$T/c1" -o "$C1" --yes -q
expect_run 0 "" list "$C1"
grep -qF 'utf8\302\233name' "$T/stdout" && grep -qF 'lone\233name' "$T/stdout" ||
  fail "list shows C1 controls unescaped: $(grep -a name "$T/stdout")"
LC_ALL=C grep -q $'[\x80-\x9f]' "$T/stdout" && fail "list printed a C1 byte"
expect_run 0 "" inspect "$C1"
grep -qF 'c1\302\233.img: ' "$T/stdout" || fail "inspect shows the image's name unescaped: $(head -n 1 "$T/stdout")"
expect_run 0 "" inspect --json "$C1"
grep -qF 'c1\u009b.img' "$T/stdout" || fail "inspect --json does not escape U+009B: $(grep -a '"image"' "$T/stdout")"
LC_ALL=C grep -q $'\xc2[\x80-\x9f]' "$T/stdout" && fail "inspect --json printed a C1 control"
python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["image"].endswith("c1\u009b.img") else 1)' \
  <"$T/stdout" || fail "inspect --json is not valid JSON naming the image"

# A planted link under DIR: nothing is written outside.
mkdir -p "$T/planted/sys" "$T/outside"
ln -s "$T/outside" "$T/planted/files"
echo keep >"$T/outside-file"
ln -s "$T/outside-file" "$T/planted/sys/boot.bin"
expect_run 1 "extraction stopped: $T/planted/files exists and is not a directory (a symbolic link is never followed)" \
  extract --force "$IMG" "$T/planted"
[ -z "$(ls -A "$T/outside")" ] || fail "extract wrote into the linked directory"
[ "$(cat "$T/outside-file")" = keep ] || fail "extract wrote through the linked file"

finish
