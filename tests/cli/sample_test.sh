#!/usr/bin/env bash
# tools/make-sample.sh regenerates examples/sample/ byte for byte, and the
# sample keeps the shapes the demo relies on.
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
# Apploader: header + code + trailer; DOL: as long as its furthest section.
apploader=$S/sys/apploader.img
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
