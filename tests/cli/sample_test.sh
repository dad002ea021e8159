#!/usr/bin/env bash
# tools/make-sample.sh regenerates examples/sample/ byte for byte (its
# apploader and main.dol assembled again from tools/sample/), and the sample
# keeps the shapes the demo and the boot rely on.
source "$(dirname "$0")/lib.sh"

"$REPO/tools/make-sample.sh" "$T/sample" || fail "make-sample.sh failed"
diff -r "$REPO/examples/sample" "$T/sample" >"$T/diff" 2>&1 ||
  fail "examples/sample differs from what make-sample.sh writes: $(head -5 "$T/diff")"

S=$REPO/examples/sample
for row in partition.bin:0x20000 sys/boot.bin:0x440 sys/bi2.bin:0x2000; do
  [ "$(size_of "$S/${row%%:*}")" -eq $((${row#*:})) ] || fail "${row%%:*} is not ${row#*:} bytes"
done
# Partition header: TMD, certificate chain, H3 table and data offsets.
tmd_size=$(be32_at "$S/partition.bin" 0x2A4)
tmd_offset=$(($(be32_at "$S/partition.bin" 0x2A8) * 4))
certs_offset=$(($(be32_at "$S/partition.bin" 0x2B0) * 4))
[ $((tmd_offset + tmd_size)) -le $certs_offset ] || fail "TMD and certificate chain overlap"
[ "$(be32_at "$S/partition.bin" 0x2B4)" -eq $((0x8000 >> 2)) ] || fail "H3 table offset is not 0x8000"
[ "$(be32_at "$S/partition.bin" 0x2B8)" -eq $((0x20000 >> 2)) ] || fail "data offset is not 0x20000"
[ "$(be32_at "$S/sys/boot.bin" 0x18)" -eq $((0x5D1C9EA3)) ] || fail "boot.bin has no Wii magic"
# What the emulator's boot relies on: the TMD asks for IOS 58, one it runs,
# and the ticket and the TMD name one title, which begins with the game ID.
[ "$(od -An -tx1 -j $((tmd_offset + 0x184)) -N 8 "$S/partition.bin" | tr -d ' \n')" = 000000010000003a ] ||
  fail "the TMD does not ask for IOS 58"
ticket_title=$(od -An -tx1 -j $((0x1DC)) -N 8 "$S/partition.bin" | tr -d ' \n')
[ "$ticket_title" = "$(od -An -tx1 -j $((tmd_offset + 0x18C)) -N 8 "$S/partition.bin" | tr -d ' \n')" ] ||
  fail "the ticket and the TMD name different titles"
[ "${ticket_title:8}" = "$(head -c 4 "$S/sys/boot.bin" | od -An -tx1 | tr -d ' \n')" ] ||
  fail "the title ID $ticket_title does not end with the game ID's first four letters"
# Apploader: header + code + trailer, its entry where the boot code loads it;
# DOL: as long as its furthest section.
apploader=$S/sys/apploader.img
[ "$(be32_at "$apploader" 0x10)" -eq $((0x81200000)) ] || fail "the apploader's entry is not 0x81200000"
[ "$(size_of "$apploader")" -eq $((0x20 + $(be32_at "$apploader" 0x14) + $(be32_at "$apploader" 0x18))) ] ||
  fail "apploader length does not match its header"
dol=$S/sys/main.dol
end=0
for ((i = 0; i < 18; i++)); do
  e=$(($(be32_at "$dol" $((i * 4))) + $(be32_at "$dol" $((0x90 + i * 4)))))
  [ $e -gt $end ] && end=$e
done
[ "$(size_of "$dol")" -eq $end ] || fail "main.dol is not as long as its sections"

finish
