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
  expect_run 0 "" build in -o "$disc" "${opts[@]}" --yes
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
rm -r in/disc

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
expect_run 1 "" inspect padded.iso
grep -qF "FAIL the disc is padded with zeros to the size of a disc: byte at 0x11823ffff is not zero" "$T/stdout" ||
  fail "--pad: a byte in the padding: $OUT"
# A byte in the hole in front of the partition, which inspect does not read
# while it is a hole.
printf '\1' | dd of=padded.iso bs=1 seek=$((0x838000 - 2)) conv=notrunc 2>/dev/null
expect_run 1 "" inspect padded.iso
grep -qF "FAIL nothing lies between the system area and the partition: byte at 0x837ffe is not zero" "$T/stdout" ||
  fail "--pad: a byte in front of the partition: $OUT"

# A changed byte in the hashed disc's data: vantrel and dolphin-tool both see it.
cp hashed.iso broken.iso
printf '\x55' | dd of=broken.iso bs=1 seek=$((0xF820000 + 0x400 + 0x10)) conv=notrunc 2>/dev/null
expect_run 1 "" inspect broken.iso
grep -qF "FAIL every cluster's hash area holds the H0, H1 and H2 hashes of its data: cluster 0" "$T/stdout" ||
  fail "inspect misses the changed cluster: $OUT"
expect_run 1 "" verify broken.iso in
"$DOLPHIN_TOOL" verify -u "$T/dolphin-user" -i broken.iso 2>&1 | grep -q "Errors were found in 1 blocks" ||
  fail "dolphin-tool does not see the changed cluster, so the check above proves nothing"

# Refusals: nothing written, no temporary file left behind.
expect_run 2 "--hashed and --pad go with --disc" build in -o x.iso --hashed --yes
expect_run 1 "/dev/stdout: a disc image is written to a regular file only" build in -o - --disc --yes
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
else
  echo "skipped: a file system without room for the disc (cannot mount a tmpfs here)"
fi
expect_absent x.iso
[ -z "$(find "$T" -mindepth 1 -maxdepth 1 -name '*.vantrel-*')" ] || fail "a temporary disc file was left behind"
expect_unchanged "$before" "$T/in" "$T/big"

finish
