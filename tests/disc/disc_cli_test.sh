#!/usr/bin/env bash
# Whole disc images end to end: build --disc and --disc --hashed on the
# sample and on a tree of several hash groups, each judged by the emulator's
# own disc verifier (Debian's dolphin-tool) and read back by vantrel:
# inspect, list, extract (then build again), verify. Then what is refused.
# Usage: disc_cli_test.sh path/to/vantrel
source "$(dirname "$0")/../cli/lib.sh"

DOLPHIN_TOOL=$(command -v dolphin-tool || echo /usr/games/dolphin-tool)
[ -x "$DOLPHIN_TOOL" ] || { echo "FAIL: dolphin-tool is missing (tools/install-deps.sh installs dolphin-emu)" >&2; exit 1; }

# dolphin_accepts DISC KIND: dolphin-tool reads all of it and finds no problem
# of severity High or Medium, and on a hashed disc no hash problem at all.
# (What remains is Low: no update partition, placeholder signatures, a disc
# smaller than a DVD.)
dolphin_accepts() {
  local report severity summary
  report=$("$DOLPHIN_TOOL" verify -u "$T/dolphin-user" -i "$1" 2>&1) || { fail "dolphin-tool verify $1 failed: $report"; return; }
  grep -q '^SHA1: ' <<<"$report" || fail "dolphin-tool did not read all of $1: $report"
  while IFS= read -r severity && IFS= read -r summary; do
    case "${severity#Severity: }" in
      High | Medium) fail "dolphin-tool finds in $1 (${severity#Severity: }): ${summary#Summary: }" ;;
    esac
    if [ "$2" = hashed ] && grep -qi 'hash' <<<"$summary"; then
      fail "dolphin-tool finds a hash problem in $1: ${summary#Summary: }"
    fi
  done < <(grep -A1 '^Severity: ' <<<"$report" | grep -v '^--$')
}

make_fixture "$T/in"
# A tree of three groups of clusters and a bit (a group holds 0x1F0000 bytes
# of data), the last group ending inside its first subgroup.
make_fixture "$T/big"
head -c $((3 * 0x1F0000 + 0x9000)) /dev/urandom >"$T/big/files/big.bin"
before=$(snapshot "$T/in" "$T/big")
cd "$T" || exit 1
expect_run 0 "" build in -o p.img --yes

for kind in plain hashed; do
  opts=(--disc)
  [ "$kind" = hashed ] && opts+=(--hashed)
  disc=$T/$kind.iso
  expect_run 0 "Disc image created" build in -o "$disc" "${opts[@]}" --yes
  grep -qF "$disc: $(size_of "$disc") bytes, a $kind disc" "$T/stdout" || fail "$kind: no summary: $OUT"
  grep -qF "(a $kind disc of " "$T/stderr" || fail "$kind: the size question names no disc: $ERR"
  [ "$(u8 "$disc" 96)" = "$([ $kind = plain ] && echo 1 || echo 0)" ] || fail "$kind: hash flag"
  [ "$(u8 "$disc" 97)" = 1 ] || fail "$kind: encryption flag"
  # The disc command wraps the image build wrote into the same disc.
  expect_run 0 "" disc p.img -o "wrapped-$kind.iso" "${opts[@]:1}"
  cmp -s "$disc" "wrapped-$kind.iso" || fail "$kind: build --disc and disc differ"

  dolphin_accepts "$disc" "$kind"
  expect_run 0 "" build big -o "big-$kind.iso" "${opts[@]}" --yes
  dolphin_accepts "big-$kind.iso" "$kind"
  expect_run 0 "" verify "big-$kind.iso" big

  expect_run 0 "" inspect "$disc"
  grep -qx consistent "$T/stdout" || fail "$kind: inspect: $OUT"
  grep -qF "a $kind disc: data partition at" "$T/stdout" || fail "$kind: inspect names no disc: $OUT"
  if [ "$kind" = hashed ]; then
    grep -qF "not signed" "$T/stdout" || fail "inspect does not say the hashed disc is not signed: $OUT"
  fi
  expect_run 0 "" inspect --json "$disc"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["disc"]["kind"]==sys.argv[2] and d["consistent"]' \
    "$T/stdout" "$kind" || fail "$kind: inspect --json"

  # list gives the disc file offset of every file's first byte.
  expect_run 0 "" list "$disc"
  offset=$(awk '$4 == "alpha.txt" { print $2 }' "$T/stdout")
  same_bytes "$disc" "$((offset))" "$T/in/files/alpha.txt" 6 || fail "$kind: alpha.txt not at its listed offset $offset"

  expect_run 0 "" verify "$disc" in
  grep -qF "a $kind disc of exactly what build writes" "$T/stdout" || fail "$kind: verify: $OUT"

  # Extracted, with the disc's own header and region data, and built again:
  # the same disc.
  expect_run 0 "" extract "$disc" "ex-$kind"
  cmp -s <(head -c $((0x400)) "$disc") "ex-$kind/disc/header.bin" || fail "$kind: disc/header.bin"
  cmp -s <(tail -c +$((0x4E000 + 1)) "$disc" | head -c 32) "ex-$kind/disc/region.bin" || fail "$kind: disc/region.bin"
  expect_run 0 "" build "ex-$kind" -o "re-$kind.iso" "${opts[@]}" --yes
  cmp -s "$disc" "re-$kind.iso" || fail "$kind: extract then build does not give the same disc"
  expect_run 0 "" build "ex-$kind" --keep-layout -o "kept-again-$kind.iso" "${opts[@]}" --yes
  cmp -s "$disc" "kept-again-$kind.iso" || fail "$kind: extract then build --keep-layout does not give the same disc"
  rm -f "kept-again-$kind.iso"
done
# A plain disc holds the partition image unchanged.
same_bytes plain.iso $((0x838000)) p.img "$(size_of p.img)" || fail "the plain disc does not hold the image at 0x838000"

# The disc's own header and region data come from disc/header.bin and
# disc/region.bin when the folder has them.
mkdir -p in/disc
{ head -c $((0x20)) in/sys/boot.bin; printf 'ANOTHER TITLE'; head -c $((0x100 - 0x2D)) /dev/zero; } >in/disc/header.bin
{ printf '\0\0\0\2'; head -c 12 /dev/zero; printf '\x0c%.0s' {1..16}; } >in/disc/region.bin
expect_run 0 "" build in -o own.iso --disc --yes
[ "$(cstring own.iso $((0x20)))" = "ANOTHER TITLE" ] || fail "disc/header.bin was not used"
cmp -s in/disc/region.bin <(tail -c +$((0x4E000 + 1)) own.iso | head -c 32) || fail "disc/region.bin was not used"
expect_run 0 "" verify own.iso in
rm -r in/disc
# verify judges the disc around the partition by what build writes from the
# folder, not by the disc itself: without those pieces the title differs.
expect_run 1 "" verify own.iso in
grep -qF "own.iso: differs from the disc made of what build writes: the system area (disc header, partition table, region data) is what the disc writer makes of these inputs: byte at 0x20 (the disc header)" "$T/stdout" ||
  fail "verify took the disc's own header for the folder's: $OUT"

# A tree with no file or directory: the field's readers find no file system
# on its disc, so it is refused; a tree of one empty directory is enough.
cp -R in empty
rm -rf empty/files/*
expect_run 1 "" build empty -o empty.iso --disc --yes
grep -qF "the partition holds no file or directory" "$T/stderr" || fail "a disc of no file: $ERR"
expect_absent empty.iso
mkdir empty/files/d
for kind in plain hashed; do
  opts=(--disc)
  [ "$kind" = hashed ] && opts+=(--hashed)
  expect_run 0 "" build empty -o "empty-$kind.iso" "${opts[@]}" --yes
  dolphin_accepts "empty-$kind.iso" "$kind"
done

# A disc build cancelled while it writes keeps what it wrote up to the last
# whole file, and ends there: no reader calls it consistent. (The build is
# stopped once its file exists, sent SIGTERM, and let go on.)
make_fixture slow
for ((i = 0; i < 40; i++)); do head -c 2500000 /dev/urandom >"slow/files/f$i.bin"; done
for kind in plain hashed; do
  opts=(--disc)
  [ "$kind" = hashed ] && opts+=(--hashed)
  "$VANTREL" build slow -o "cut-$kind.iso" "${opts[@]}" --yes </dev/null >/dev/null 2>"$T/cut.err" &
  pid=$!
  for ((i = 0; i < 500; i++)); do
    [ -n "$(find . -maxdepth 1 -name ".cut-$kind.iso.vantrel-*" -size +1k)" ] && break
    sleep 0.01
  done
  kill -STOP "$pid"
  kill -TERM "$pid"
  kill -CONT "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 130 ] && grep -qxF "vantrel: Disc image creation cancelled" "$T/cut.err" ||
    fail "$kind: the cancel did not land while the disc was written: status $status, $(cat "$T/cut.err")"
  expect_run 1 "" inspect "cut-$kind.iso"
  grep -qx "NOT consistent" "$T/stdout" || fail "$kind: inspect calls a cancelled disc consistent: $OUT"
  expect_run 1 "" verify "cut-$kind.iso" slow
done

# vantrel disc refuses what build --disc refuses: boot.bin without the magic.
cp -R in nomagic-image
printf '\0' | dd of=nomagic-image/sys/boot.bin bs=1 seek=$((0x18)) conv=notrunc 2>/dev/null
expect_run 0 "" build nomagic-image -o nomagic.img --yes
expect_run 1 "nomagic.img: its boot.bin lacks the Wii magic 0x5d1c9ea3 at 0x18: a disc is made only of a Wii partition" \
  disc nomagic.img -o nomagic.iso
expect_absent nomagic.iso

# Padded to the disc it needs, sparse.
expect_run 0 "" build in -o padded.iso --disc --pad --yes
[ "$(size_of padded.iso)" = 4699979776 ] || fail "--pad: $(size_of padded.iso) bytes"
expect_run 0 "" disc p.img -o padded-wrapped.iso --pad
# The same bytes up to the end of the partition, and the same length.
[ "$(size_of padded-wrapped.iso)" = 4699979776 ] &&
  cmp -s -n $((0x838000 + $(size_of p.img))) padded.iso padded-wrapped.iso ||
  fail "disc --pad: not the disc build --disc --pad writes"
rm -f padded-wrapped.iso
[ "$(du -k padded.iso | cut -f1)" -lt 4096 ] || fail "--pad: the padding takes room on the disk"
expect_run 0 "" inspect padded.iso
grep -qF "ok   the disc is padded with zeros to the size of a disc" "$T/stdout" || fail "--pad: inspect: $OUT"
printf '\1' | dd of=padded.iso bs=1 seek=$((4699979776 - 1)) conv=notrunc 2>/dev/null
# A byte in the padding: not the writer's, no fault of the format.
expect_run 0 "" inspect padded.iso
grep -qF "no   the disc is padded with zeros to the size of a disc: byte at 0x11823ffff is not zero" "$T/stdout" &&
  grep -qx "laid out as Vantrel lays out: no" "$T/stdout" || fail "--pad: a byte in the padding: $OUT"
expect_run 1 "" verify padded.iso in
# A byte in the hole in front of the partition, which inspect does not read
# while it is a hole.
printf '\1' | dd of=padded.iso bs=1 seek=$((0x838000 - 2)) conv=notrunc 2>/dev/null
expect_run 0 "" inspect padded.iso
grep -qF "no   nothing lies between the system area and the partition: byte at 0x837ffe is not zero" "$T/stdout" ||
  fail "--pad: a byte in front of the partition: $OUT"

# A changed byte in the hashed disc's data: vantrel and dolphin-tool both see it.
cp hashed.iso broken.iso
printf '\x55' | dd of=broken.iso bs=1 seek=$((0xF820000 + 0x400 + 0x10)) conv=notrunc 2>/dev/null
expect_run 1 "" inspect broken.iso
grep -qF "FAIL every cluster that holds data in use matches its hashes, H0 to H3: cluster 0 (at 0xf820000): its data does not match its H0 hashes" "$T/stdout" ||
  fail "inspect misses the changed cluster: $OUT"
expect_run 1 "" verify broken.iso in
"$DOLPHIN_TOOL" verify -u "$T/dolphin-user" -i broken.iso 2>&1 | grep -q "Errors were found in 1 blocks" ||
  fail "dolphin-tool does not see the changed cluster, so the check above proves nothing"

# The discs the field's tools leave. Their TMD's content size is the
# clusters in use, less than the data-size field gives: the emulator's
# verifier takes such a disc, and so does inspect (a fact of placement).
tmd_size=$((0xF800000 + 0x2C0 + 0x1E4 + 12))
cp hashed.iso peer.iso
printf '\0\0\x80\0' | dd of=peer.iso bs=1 seek=$tmd_size conv=notrunc 2>/dev/null
dolphin_accepts peer.iso hashed
expect_run 0 "" inspect peer.iso
grep -qx consistent "$T/stdout" &&
  grep -qF "no   the TMD's first content gives the stored data size: it gives 0x8000, the data-size field 0x10000" "$T/stdout" ||
  fail "inspect of a disc whose TMD gives the clusters in use: $OUT"
# Decrypted by them, a disc keeps the encryption flag (0x61) of the disc it
# came from: 0. Its data is in clear, so it is read.
printf '\0' | dd of=peer.iso bs=1 seek=$((0x61)) conv=notrunc 2>/dev/null
expect_run 0 "" inspect peer.iso
grep -qx consistent "$T/stdout" || fail "inspect of a decrypted disc with 0x61 = 0: $OUT"
expect_run 0 "" extract -q peer.iso peer-ex
cmp -s peer-ex/files/alpha.txt in/files/alpha.txt || fail "extract of a decrypted disc with 0x61 = 0"
# A disc of cipher text is refused whatever its flag says, with how to
# decrypt it; this one says 1 (no encryption), its data is scrambled.
cp plain.iso cipher.iso
printf '%.0s\x9c\x3e\x51\xd7' {1..16} | dd of=cipher.iso bs=1 seek=$((0x838000 + 0x20000)) conv=notrunc 2>/dev/null
expect_run 1 "cipher.iso: the disc's data partition is encrypted: its data (at 0x858000) does not start with boot.bin in clear (the Wii magic 0x5d1c9ea3 at 0x18). Only unencrypted discs can be read: decrypt it first, for example with wit (wit copy --enc decrypt DISC DECRYPTED.iso)" \
  inspect cipher.iso
expect_run 1 "" list cipher.iso
expect_run 1 "" extract cipher.iso cipher-ex
grep -qF "is encrypted" "$T/stderr" || fail "extract of a disc of cipher text: $ERR"
expect_absent cipher-ex
rm -f peer.iso cipher.iso

# A kept layout with a room left empty (Big.bin gone) and a file behind the
# old data, on both discs: the emulator's verifier accepts them, verify
# holds them to what build --keep-layout writes, inspect calls them
# consistent, laid out otherwise than Vantrel lays out.
make_fixture kept
head -c 200000 /dev/urandom >kept/files/Big.bin
expect_run 0 "" build kept -o kept.img --yes
expect_run 0 "" extract -q kept.img kept-ex
rm kept-ex/files/Big.bin
echo new >kept-ex/files/new.txt
for kind in plain hashed; do
  opts=(--disc)
  [ "$kind" = hashed ] && opts+=(--hashed)
  expect_run 0 "" build kept-ex --keep-layout -o "kept-$kind.iso" "${opts[@]}" --yes
  dolphin_accepts "kept-$kind.iso" "$kind"
  expect_run 0 "" verify "kept-$kind.iso" kept-ex --keep-layout
  expect_run 0 "" inspect "kept-$kind.iso"
  grep -qx consistent "$T/stdout" && grep -qx "laid out as Vantrel lays out: no" "$T/stdout" ||
    fail "$kind: inspect of a kept layout: $OUT"
done
# Scrubbed by the emulator's converter, the clusters of the empty room hold
# zeros that do not match hashes: the emulator reports them as errors in
# unused blocks (Low), inspect as a note, and the disc stays consistent; it
# is no longer what build writes.
"$DOLPHIN_TOOL" convert -u "$T/dolphin-user" -i kept-hashed.iso -o scrubbed.iso -f iso -s >/dev/null 2>&1 ||
  fail "dolphin-tool could not scrub the kept layout's disc"
unused=$("$DOLPHIN_TOOL" verify -u "$T/dolphin-user" -i scrubbed.iso 2>&1 |
  sed -n 's/^Summary: Errors were found in \([0-9]*\) unused blocks.*/\1/p')
[ -n "$unused" ] || fail "dolphin-tool finds no errors in unused blocks of the scrubbed disc, so the check below proves nothing"
expect_run 0 "" inspect scrubbed.iso
grep -qx consistent "$T/stdout" &&
  grep -q "^note: $unused clusters that hold no data in use do not match their hashes" "$T/stdout" ||
  fail "inspect of the scrubbed disc ($unused unused blocks): $OUT"
expect_run 1 "" verify scrubbed.iso kept-ex --keep-layout
rm -f scrubbed.iso

# Refusals: nothing written, no temporary file left behind.
expect_run 2 "--hashed and --pad go with --disc" build in -o x.iso --hashed --yes
# Standard output takes a disc when it is a regular file, not when it is a pipe.
run build in -o - --disc --yes
[ "$STATUS" -eq 0 ] && cmp -s "$T/stdout" plain.iso || fail "-o - --disc into a regular file: status $STATUS; $ERR"
"$VANTREL" build in -o - --disc --yes </dev/null 2>"$T/stderr" | cat >/dev/null
[ "${PIPESTATUS[0]}" -eq 1 ] && grep -qxF "vantrel: The disc image on standard output is not a regular file: a disc image is completed by writing at its start, so it is written to a regular file only" "$T/stderr" ||
  fail "-o - --disc into a pipe: $(cat "$T/stderr")"
cp -R in nomagic
printf '\0' | dd of=nomagic/sys/boot.bin bs=1 seek=$((0x18)) conv=notrunc 2>/dev/null
expect_run 1 "nomagic/sys/boot.bin lacks the Wii magic 0x5d1c9ea3 at 0x18: a disc is made only of a Wii partition" \
  build nomagic -o x.iso --disc --yes
cp -R in overlap
printf '\0\0\1\0' | dd of=overlap/partition.bin bs=1 seek=$((0x2B4)) conv=notrunc 2>/dev/null
expect_run 1 "the partition header's TMD (at 0x2c0) overlaps the H3 table (H3 offset 0x2B4 gives 0x400)" \
  build overlap -o x.iso --disc --hashed --yes
expect_absent x.iso
expect_run 1 "plain.iso exists; --force replaces it" build in -o plain.iso --disc --yes
cmp -s plain.iso wrapped-plain.iso || fail "a refused build changed the existing disc"
# The disc command's refusals.
expect_run 1 "wrapped-plain.iso: exists already (--force replaces it)" disc p.img -o wrapped-plain.iso
expect_run 1 "hashed.iso: is a disc image already; give the partition image it holds" disc hashed.iso -o x.iso
expect_run 1 "p.img: is the partition image itself" disc p.img -o p.img --force
head -c $(($(size_of p.img) - 4)) p.img >cut.img
expect_run 1 "" disc cut.img -o cut.iso
grep -qF "reaches past the end of the partition data" "$T/stderr" || fail "a cut-short image: $ERR"
expect_absent cut.iso
# A file system with room for the partition image but not for the disc.
if [ "$(id -u)" -eq 0 ] && mkdir small && mount -t tmpfs -o size=$((($(size_of p.img) + 0x10000) / 1024))k tmpfs small 2>/dev/null; then
  for command in "build in -o small/d.iso --disc --hashed --yes" "disc p.img -o small/d.iso --hashed"; do
    # shellcheck disable=SC2086 # the command's words
    expect_run 1 "" $command
    grep -qE "^vantrel: (.*: )?Not enough free space for the disc image small/d.iso: it takes [0-9]+ bytes, the file system has [0-9]+ bytes free$" "$T/stderr" ||
      fail "$command: no free-space refusal: $ERR"
    [ -z "$(ls -A small)" ] || fail "$command: the refused disc left something behind"
  done
  umount small
  # Extraction counts all it writes, the disc's own pieces and every
  # directory included: the figure it gives is what the extracted folder
  # takes, block by block, and with exactly that much free it fits.
  mount -t tmpfs -o size=64k tmpfs small
  expect_run 1 "" extract plain.iso small/x
  needed=$(sed -n 's/^vantrel: extraction stopped: not enough free space .*: it needs \([0-9]*\) bytes.*/\1/p' "$T/stderr")
  takes=$(find ex-plain -type d -printf '4096\n' -o -type f -printf '%s\n' | awk '{ total += int(($1 + 4095) / 4096) * 4096 } END { print total }')
  [ "${needed:-0}" = "$takes" ] || fail "extract says it needs ${needed:-nothing}, the folder takes $takes: $ERR"
  mount -o remount,size=$((takes / 1024))k small
  expect_run 0 "" extract -q plain.iso small/x
  diff -r ex-plain small/x >/dev/null || fail "the extraction into exactly its room differs"
  umount small
else
  echo "skipped: a file system without room for the disc (cannot mount a tmpfs here)"
fi
expect_absent x.iso
[ -z "$(find "$T" -mindepth 1 -maxdepth 1 -name '*.vantrel-*')" ] || fail "a temporary disc file was left behind"
expect_unchanged "$before" "$T/in" "$T/big"

finish
