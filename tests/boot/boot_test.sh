#!/usr/bin/env bash
# The sample boots: Debian's emulator runs the sample's own apploader and
# program from discs vantrel builds (--disc and --disc --hashed). The
# apploader loads main.dol, the FST and every file by the offsets the
# partition gives; the program reports each file's path, size and CRC-32,
# which must be the sample's; a hashed disc updated in place reports the
# updated tree. Then the proof that this can fail: a disc with
# one changed byte in a file reports that file's checksum changed, and a disc
# whose boot.bin points main.dol elsewhere does not start the program.
# Usage: boot_test.sh path/to/vantrel
source "$(dirname "$0")/../cli/lib.sh"
source "$(dirname "$0")/emulator.sh"

[ -x "$EMULATOR" ] || { echo "FAIL: dolphin-emu-nogui is missing (tools/install-deps.sh installs dolphin-emu)" >&2; exit 1; }

# The lines the program must report for the tree FILES: "file PATH SIZE
# CRC-32" in the order vantrel lists the image, then "done: N files, B bytes".
expected_report() {
  local files=$1 image=$2
  run list "$image"
  awk '$1 == "-" { print $4 }' "$T/stdout" | python3 -c '
import sys, zlib, os
files = sys.argv[1]
count = total = 0
for path in sys.stdin.read().split():
    data = open(os.path.join(files, path), "rb").read()
    print("file %s %d %08x" % (path, len(data), zlib.crc32(data)))
    count += 1
    total += len(data)
print("done: %d files, %d bytes" % (count, total))' "$files"
}

# same_report NAME EXPECTED: the program's report (after its first line,
# which says where it found the FST) is EXPECTED line for line; otherwise
# the lines that differ are in $T/NAME.diff and the status is 1.
same_report() {
  tail -n +2 "$REPORT" | diff "$2" - >"$T/$1.diff"
}

make_fixture "$T/in"
cd "$T" || exit 1
expect_run 0 "" build in -o p.img --yes
expected_report in/files p.img >expected
[ "$(grep -c '^file ' expected)" -eq "$(find in/files -type f | wc -l)" ] || fail "the expected report misses files: $(cat expected)"

for kind in plain hashed; do
  opts=(--disc)
  [ "$kind" = hashed ] && opts+=(--hashed)
  expect_run 0 "" build in -o "$kind.iso" "${opts[@]}" --yes
  started=$SECONDS
  boot "$kind.iso" "$kind"
  echo "$kind disc: $ENDED after $((SECONDS - started)) s"
  [ "$ENDED" = "last line" ] || fail "$kind: the boot did not end with a last line ($ENDED); apploader: $(cat "$APPLOADER"); program: $(cat "$REPORT")"
  grep -q '^apploader: starting main.dol at 80004000$' "$APPLOADER" ||
    fail "$kind: the apploader did not start the program: $(cat "$APPLOADER")"
  grep -qx 'start: FST at 81000000, [0-9]* bytes' <(head -n 1 "$REPORT") || fail "$kind: the program's first line: $(head -n 1 "$REPORT")"
  same_report "$kind" expected || fail "$kind: the program's report differs from the sample's files: $(cat "$T/$kind.diff")"
done
sed 's/^/    /' "$T/plain.report"

# One changed byte in data/level1.bin: the program reports that file's
# checksum as the changed bytes give it, and every other line as before.
offset=$(awk '$4 == "data/level1.bin" { print $2 }' <("$VANTREL" list plain.iso))
cp plain.iso changed.iso
at=$((offset + 1000))
# shellcheck disable=SC2059 # the format is the escaped byte itself
printf "\\x$(printf %02x $(($(u8 changed.iso $at) ^ 0xFF)))" | dd of=changed.iso bs=1 seek=$at conv=notrunc 2>/dev/null
boot changed.iso changed
[ "$ENDED" = "last line" ] || fail "changed: the boot did not end with a last line ($ENDED)"
changed_crc=$(tail -c +$((offset + 1)) changed.iso | head -c 5003 | python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(sys.stdin.buffer.read()))')
if same_report changed expected; then
  fail "a disc with a changed byte in data/level1.bin gives the same report, so the reports prove nothing"
fi
grep -v '^file data/level1.bin ' expected >expected-others
tail -n +2 "$REPORT" | grep -v '^file data/level1.bin ' | diff -q expected-others - >/dev/null ||
  fail "changed: lines other than data/level1.bin's differ: $(cat "$T/changed.diff")"
grep -qx "file data/level1.bin 5003 $changed_crc" "$REPORT" ||
  fail "changed: data/level1.bin is not reported with the changed bytes' checksum $changed_crc: $(grep level1 "$REPORT")"

# The hashed disc updated in place: data/level1.bin rewritten longer (it
# moves) and a file added, by --only; the program reads the updated tree.
mkdir -p up/files/data changed-tree
cp -R in/files/. changed-tree/
head -c 9000 /dev/urandom >up/files/data/level1.bin
printf 'added by an update\n' >up/files/added.txt
cp up/files/data/level1.bin changed-tree/data/level1.bin
cp up/files/added.txt changed-tree/added.txt
cp hashed.iso updated.iso
expect_run 0 "" update updated.iso up --only data/level1.bin added.txt
expected_report changed-tree updated.iso >expected-updated
boot updated.iso updated
[ "$ENDED" = "last line" ] || fail "updated: the boot did not end with a last line ($ENDED); program: $(cat "$REPORT")"
same_report updated expected-updated || fail "updated: the program's report differs from the updated tree: $(cat "$T/updated.diff")"

# main.dol's offset in boot.bin moved by 0x40 bytes: the apploader finds no
# program there and stops the boot; the program never runs.
field=$((0x838000 + 0x20000 + 0x420))
cp plain.iso moved.iso
be32 $(($(be32_at moved.iso $field) + (0x40 >> 2))) | dd of=moved.iso bs=1 seek=$field conv=notrunc 2>/dev/null
boot moved.iso moved
[ "$ENDED" = "last line" ] || fail "moved: the boot did not end with the apploader's last line ($ENDED)"
grep -q "^apploader: the boot stops here$" "$APPLOADER" || fail "moved: the apploader did not stop the boot: $(cat "$APPLOADER")"
[ ! -s "$REPORT" ] || fail "moved: the program ran: $(cat "$REPORT")"
sed 's/^/    /' "$APPLOADER"

finish
