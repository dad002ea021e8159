#!/usr/bin/env bash
# vantrel disc end to end: the sample built, wrapped into both kinds of disc,
# each judged by the emulator's own disc verifier (Debian's dolphin-tool) and
# read back by vantrel: inspect, list, extract, verify. Then what is refused.
# Usage: disc_cli_test.sh path/to/vantrel
source "$(dirname "$0")/../cli/lib.sh"

DOLPHIN_TOOL=$(command -v dolphin-tool || echo /usr/games/dolphin-tool)
[ -x "$DOLPHIN_TOOL" ] || { echo "FAIL: dolphin-tool is missing (tools/install-deps.sh installs dolphin-emu)" >&2; exit 1; }

# The problems dolphin-tool may report for the sample's discs, and why:
# the sample is one data partition of a made-up game, signed by no one.
allowed_problem() {
  case "$1" in
    "The update partition is missing.") ;;               # a single-partition disc
    "The DATA partition is not correctly signed.") ;;    # placeholder signatures
    "This disc image has an unusual size."*) ;;          # not padded to a whole DVD
    "The region code does not match the game ID."*) ;;   # the sample's made-up ID and region
    *) return 1 ;;
  esac
}

# dolphin_accepts DISC: dolphin-tool verifies it and reports no other problem.
dolphin_accepts() {
  local report summary
  report=$("$DOLPHIN_TOOL" verify -u "$T/dolphin-user" -i "$1" 2>&1) || { fail "dolphin-tool verify $1 failed: $report"; return; }
  grep -q '^SHA1: ' <<<"$report" || fail "dolphin-tool did not read all of $1: $report"
  while IFS= read -r summary; do
    allowed_problem "${summary#Summary: }" || fail "dolphin-tool finds in $1: ${summary#Summary: }"
  done < <(grep '^Summary: ' <<<"$report")
}

make_fixture "$T/in"
before=$(snapshot "$T/in")
expect_run 0 "" build "$T/in" -o "$T/p.img" --yes
cd "$T" || exit 1

for kind in plain hashed; do
  opts=()
  [ "$kind" = hashed ] && opts=(--hashes)
  disc=$T/$kind.iso
  expect_run 0 "" disc p.img -o "$disc" "${opts[@]}"
  grep -qF "a $kind disc of game \"VNTR00\"" "$T/stdout" || fail "$kind: no summary: $OUT"
  [ "$(u8 "$disc" 96)" = "$([ $kind = plain ] && echo 1 || echo 0)" ] || fail "$kind: hash flag"
  [ "$(u8 "$disc" 97)" = 1 ] || fail "$kind: encryption flag"

  dolphin_accepts "$disc"

  expect_run 0 "" inspect "$disc"
  grep -qx consistent "$T/stdout" || fail "$kind: inspect: $OUT"
  grep -qF "a $kind disc: data partition at" "$T/stdout" || fail "$kind: inspect names no disc: $OUT"
  expect_run 0 "" inspect --json "$disc"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["disc"]["kind"]==sys.argv[2] and d["consistent"]' \
    "$T/stdout" "$kind" || fail "$kind: inspect --json"

  # list gives the disc file offset of every file's first byte.
  expect_run 0 "" list "$disc"
  offset=$(awk '$4 == "alpha.txt" { print $2 }' "$T/stdout")
  same_bytes "$disc" "$((offset))" "$T/in/files/alpha.txt" 6 || fail "$kind: alpha.txt not at its listed offset $offset"

  expect_run 0 "" verify "$disc" "$T/in"
  grep -qF "a $kind disc of exactly what build writes" "$T/stdout" || fail "$kind: verify: $OUT"

  # Extracted and built again, then wrapped again: the same disc.
  expect_run 0 "" extract "$disc" "$T/ex-$kind"
  expect_run 0 "" build "$T/ex-$kind" -o "$T/re-$kind.img" --yes
  expect_run 0 "" disc "$T/re-$kind.img" -o "$T/re-$kind.iso" "${opts[@]}"
  cmp -s "$disc" "$T/re-$kind.iso" || fail "$kind: extract, build and disc do not give the same disc"
done
# A plain disc holds the partition image unchanged.
cmp -s p.img "$T/re-plain.img" || fail "the plain disc's partition is not the image build wrote"
same_bytes plain.iso $((0x838000)) p.img "$(size_of p.img)" || fail "the plain disc does not hold the image at 0x838000"

# A changed byte in the hashed disc's data: vantrel and dolphin-tool both see it.
cp hashed.iso broken.iso
printf '\x55' | dd of=broken.iso bs=1 seek=$((0xF820000 + 0x400 + 0x10)) conv=notrunc 2>/dev/null
expect_run 1 "" inspect broken.iso
grep -qF "FAIL every cluster's hash area holds the H0, H1 and H2 hashes of its data: cluster 0" "$T/stdout" ||
  fail "inspect misses the changed cluster: $OUT"
expect_run 1 "" verify broken.iso "$T/in"
"$DOLPHIN_TOOL" verify -u "$T/dolphin-user" -i broken.iso 2>&1 | grep -q "Errors were found in 1 blocks" ||
  fail "dolphin-tool does not see the changed cluster, so the check above proves nothing"

# Refusals: nothing written, no temporary file left behind.
expect_run 1 "plain.iso: exists already (--force replaces it)" disc p.img -o plain.iso
expect_run 0 "" disc p.img -o plain.iso --force
expect_run 1 "hashed.iso: is a disc image already; give the partition image it holds" disc hashed.iso -o x.iso
expect_absent x.iso
expect_run 1 "p.img: is the partition image itself" disc p.img -o p.img --force
head -c $(($(size_of p.img) - 4)) p.img >cut.img
expect_run 1 "" disc cut.img -o cut.iso
grep -qF "reaches past the end of the partition data" "$T/stderr" || fail "a cut-short image: $ERR"
expect_absent cut.iso
[ -z "$(find "$T" -maxdepth 1 -name '*.vantrel-*')" ] || fail "a temporary disc file was left behind"
expect_unchanged "$before" "$T/in"

finish
