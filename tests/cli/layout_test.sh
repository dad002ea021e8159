#!/usr/bin/env bash
# The field's extracted layouts end to end: extract writes the header's
# pieces; the split layout, alone or as DATA/ of a whole extracted disc,
# builds the same image; partition.bin and --partition win over pieces;
# verify takes every layout; each bad piece is refused by name before
# anything is written, and nothing in a folder is changed.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
IMG=$T/a.img
NEW=$T/new.img
expect_run 0 "" build "$S" -o "$IMG" --yes -q
[ -f "$IMG" ] || { fail "no image"; finish; }

# --- extract: the pieces, cut out by the header's fields --------------------
expect_run 0 "" extract "$IMG" "$T/x"
P=$S/partition.bin
for row in "ticket.bin 0 0x2A4" "tmd.bin 0x2C0 0x208" "cert.bin 0x4E0 0xA00" "h3.bin 0x8000 0x18000"; do
  read -r name at length <<<"$row"
  [ "$(size_of "$T/x/$name")" -eq $((length)) ] || fail "$name is not $length bytes"
  cmp -s -n $((length)) -i $((at)):0 "$P" "$T/x/$name" || fail "$name is not the header's bytes at $at"
done
fst=$((0x20000 + $(be32_at "$IMG" 0x20424) * 4))
fst_size=$(($(be32_at "$IMG" 0x20428) * 4))
if [ "$(size_of "$T/x/sys/fst.bin")" -ne $fst_size ] || ! same_bytes "$IMG" $fst "$T/x/sys/fst.bin" $fst_size; then
  fail "sys/fst.bin is not the FST as stored"
fi

# A header whose TMD field points past it: partition.bin only, with a note.
cp "$IMG" "$T/odd.img"
printf '\x00\x00\x80\x00' | dd of="$T/odd.img" bs=1 seek=$((0x2A8)) conv=notrunc 2>/dev/null
expect_run 0 "note: only partition.bin holds the partition header: the TMD (0x20000-0x20208) reaches past the 0x20000-byte header by the header's fields" \
  extract "$T/odd.img" "$T/odd"
[ -f "$T/odd/partition.bin" ] || fail "extract wrote no partition.bin for an odd header"
for name in ticket.bin tmd.bin cert.bin h3.bin; do expect_absent "$T/odd/$name"; done

# --- the split layout builds the same image ---------------------------------
# built WHAT: the image just written is the sample's, byte for byte.
built() {
  cmp -s "$IMG" "$NEW" || fail "$1 builds another image"
  rm -f "$NEW"
}
SPLIT=$T/split
cp -R "$T/x" "$SPLIT" && rm "$SPLIT/partition.bin"
D=$T/disc/DATA
mkdir -p "$T/disc/UPDATE/sys"
cp -R "$SPLIT" "$D"
before=$(snapshot "$T/disc")
expect_run 0 "" build "$D" -o "$NEW" --yes -q && built "the split layout"
expect_run 0 "" build "$T/disc" -o "$NEW" --yes -q && built "a whole extracted disc"
expect_run 0 "" verify "$IMG" "$T/disc"
expect_run 0 "" build --ticket "$D/ticket.bin" --tmd "$D/tmd.bin" --cert "$D/cert.bin" --h3 "$D/h3.bin" \
  --boot "$S/sys/boot.bin" --bi2 "$S/sys/bi2.bin" --apploader "$S/sys/apploader.img" --dol "$S/sys/main.dol" \
  --source "$S/files" -o "$NEW" --yes -q && built "the pieces named one by one"
expect_unchanged "$before" "$T/disc"
is_zero "$P" 0x8000 0x18000 || fail "the sample's H3 table is not zeros"
rm "$D/h3.bin"
expect_run 0 "" build "$D" -o "$NEW" --yes -q && built "the split layout without h3.bin (zeros in its place)"

# partition.bin wins over pieces beside it, --partition over both.
printf 'x' >"$T/x/tmd.bin"
printf 'x' >"$D/tmd.bin"
expect_run 0 "" build "$T/x" -o "$NEW" --yes -q && built "partition.bin beside a bad tmd.bin"
expect_run 0 "" build "$D" --partition "$P" -o "$NEW" --yes -q && built "--partition beside a bad tmd.bin"
expect_run 2 "" build "$D" --partition "$P" --tmd "$SPLIT/tmd.bin" -o "$NEW" --yes
expect_run 2 "build needs --cert (or DIR in the extracted layout)" build "$S" --ticket "$SPLIT/ticket.bin" \
  --tmd "$SPLIT/tmd.bin" -o "$NEW" --yes
expect_absent "$NEW"

# --- bad input: refused by name, nothing written -----------------------------
# Each row: the folder built (the whole disc, or its DATA/), how DATA/ is
# spoiled (run in it), and the message.
B=$T/bad
A=$B/DATA
rows=(
  "$B|truncate -s 675 ticket.bin|$A/ticket.bin: a ticket is 0x2a4 bytes; this one is 0x2a3"
  "$B|truncate -s 32 tmd.bin|$A/tmd.bin: a TMD holds its 0x1e4-byte header and at least one 0x24-byte content record; this one is only 0x20 bytes"
  "$A|truncate -s 29696 tmd.bin|$A/tmd.bin: this TMD (0x7400 bytes at 0x2c0) and the certificate chain $A/cert.bin (0xa00 bytes behind it) would reach the H3 table at 0x8000"
  "$A|truncate -s 0 cert.bin|$A/cert.bin: the certificate chain is empty"
  "$A|truncate -s 32768 h3.bin|$A/h3.bin: an H3 table is 0x18000 bytes; this one is 0x8000"
  "$B|rm tmd.bin h3.bin|$A: the partition header is split into pieces: found ticket.bin, cert.bin, missing tmd.bin (ticket.bin, tmd.bin and cert.bin are needed, h3.bin is optional)"
  "$B|mv $A $B/UPDATE|$B: an extracted disc without a data partition: it holds UPDATE/ but none of DATA/, P-DATA/, P0/"
  "$A|rm -r sys files ticket.bin tmd.bin cert.bin h3.bin && : >setup.txt|$A: matches no extracted layout: looked for partition.bin, or ticket.bin, tmd.bin and cert.bin, beside sys/ and files/; or a data partition's folder (DATA/, P-DATA/, P0/)"
)
for row in "${rows[@]}"; do
  IFS='|' read -r folder spoil message <<<"$row"
  rm -rf "$B" && mkdir -p "$B" && cp -R "$SPLIT" "$A"
  (cd "$A" && eval "$spoil") || { fail "could not spoil the folder: $spoil"; continue; }
  spoiled=$(snapshot "$B")
  expect_run 1 "$message" build "$folder" -o "$NEW" --yes
  expect_said_not "Partition will be approx"
  expect_absent "$NEW"
  expect_unchanged "$spoiled" "$B"
done

finish
