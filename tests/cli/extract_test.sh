#!/usr/bin/env bash
# vantrel extract never replaces the image it reads (lying inside the target,
# hard-linked or symbolically linked into it), holds a bounded number of
# descriptors at any depth, and refuses before writing anything an image
# whose file slots partly overlap and a file system without room for all of
# it; Ctrl-C, SIGTERM and SIGHUP end it before the next file, leaving every
# file it wrote whole. The image is unchanged after every case.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
IMG=$T/a.img
expect_run 0 "" build "$S" -o "$IMG" --yes -q
[ -f "$IMG" ] || { fail "no image"; finish; }
image=$(snapshot "$IMG")
inputs=$(snapshot "$S")

# --- the image where the extraction writes ------------------------------------
# Inside the target but out of the way: extracted around, left as it is.
mkdir -p "$T/in/files"
cp "$IMG" "$T/in/files/x.img"
expect_run 0 "" extract --force "$T/in/files/x.img" "$T/in"
cmp -s "$IMG" "$T/in/files/x.img" || fail "the image inside the target was changed"
cmp -s "$S/files/README.txt" "$T/in/files/README.txt" || fail "the extraction around the image is incomplete"

# In the way under its own name, as a hard link, as the symbolic link it was
# named by: refused, naming the file, and the file is still the image.
mkdir -p "$T/own/files" "$T/hard/files" "$T/soft/files"
cp "$IMG" "$T/own/files/README.txt"
ln "$IMG" "$T/hard/files/README.txt"
ln -s "$IMG" "$T/soft/files/README.txt"
for case in "own $T/own/files/README.txt" "hard $IMG" "soft $T/soft/files/README.txt"; do
  read -r dir from <<<"$case"
  expect_run 1 "extraction stopped: refusing to replace $T/$dir/files/README.txt: it is the image being extracted" \
    extract --force "$from" "$T/$dir"
  cmp -s "$IMG" "$T/$dir/files/README.txt" || fail "$dir: the image in the way was changed"
done
[ "$(stat -c %h "$IMG")" -eq 2 ] || fail "the hard link to the image was removed"
[ -L "$T/soft/files/README.txt" ] || fail "the link the image was named by was replaced"
expect_unchanged "$image" "$IMG"

# --- 1,500 directory levels under 256 descriptors -----------------------------
D=$T/deep
make_fixture "$D"
leaf=$D/files
for ((i = 0; i < 1500; i++)); do leaf=$leaf/d; done
mkdir -p "$leaf"
echo bottom >"$leaf/leaf.txt"
expect_run 0 "" build "$D" -o "$T/deep.img" --yes -q
deep=$(snapshot "$T/deep.img")
(ulimit -n 256 && "$VANTREL" extract -q "$T/deep.img" "$T/deep-x" </dev/null >"$T/stdout" 2>"$T/stderr")
STATUS=$?
[ "$STATUS" -eq 0 ] || fail "extracting 1,500 levels under ulimit -n 256 exited $STATUS: $(cat "$T/stderr")"
expect_run 0 "" build "$T/deep-x" -o "$T/deep-again.img" --yes -q
cmp -s "$T/deep.img" "$T/deep-again.img" || fail "the 1,500 levels extracted build another image"
expect_unchanged "$deep" "$T/deep.img"

# --- file slots that partly overlap: inspect names them, extract writes nothing
# alpha.txt (FST entry 1, 6 bytes at 0x8000) given 16 bytes reaches into
# banner.bin's slot at 0x8008.
cp "$IMG" "$T/o.img"
fst=$((0x20000 + $(be32_at "$IMG" $((0x20424))) * 4))
be32 16 | dd of="$T/o.img" bs=1 seek=$((fst + 12 + 8)) conv=notrunc 2>/dev/null
overlap="FST entry 2 (banner.bin) (0xbb9 bytes at 0x8008) overlaps the data of FST entry 1 (alpha.txt) (0x10 bytes at 0x8000)"
expect_run 1 "" inspect "$T/o.img"
grep -qxF "  FAIL no file slot partly overlaps another (identical shared slots allowed): $overlap" "$T/stdout" ||
  fail "inspect did not name the overlapping slots: $OUT"
expect_run 1 "$T/o.img: $overlap" extract "$T/o.img" "$T/o"
expect_absent "$T/o"

# --- a name the target's file system cannot store: refused, nothing written
# An image made elsewhere whose last name (the name table's last) is 300
# bytes, more than a Linux file system takes (255): the name is written over
# the zeros after the table, and boot.bin's FST sizes grown to hold it.
N=$T/longname
make_fixture "$N"
printf 'z' >"$N/files/$(printf 'z%.0s' {1..200})"
expect_run 0 "" build "$N" -o "$T/n.img" --yes -q
fst=$((0x20000 + $(be32_at "$T/n.img" $((0x20424))) * 4))
count=$(be32_at "$T/n.img" $((fst + 8)))
name=$((fst + 12 * count + ($(be32_at "$T/n.img" $((fst + 12 * (count - 1)))) & 0xFFFFFF)))
long=$(printf 'z%.0s' {1..300})
printf '%s\0' "$long" | dd of="$T/n.img" bs=1 seek=$name conv=notrunc 2>/dev/null
size=$(((name + 301 - fst + 31) / 32 * 32))
be32 $((size / 4)) $((size / 4)) | dd of="$T/n.img" bs=1 seek=$((0x20428)) conv=notrunc 2>/dev/null
limit=$(getconf NAME_MAX "$T")
expect_run 1 "extraction stopped: refusing the file name \"$long\": it is 300 bytes long, more than the $limit bytes a name may have on the file system of $T/n-x (files/$long)" \
  extract "$T/n.img" "$T/n-x"
expect_absent "$T/n-x"

# --- cancelled by Ctrl-C, SIGTERM or SIGHUP ----------------------------------
# Each signal, sent once the extraction has written a file (the process
# stopped first, so that it lands while files are being written), ends it
# before the next file: status 130, the message names the last file written,
# and every file under its name (sys/ and files/) is whole.
C=$T/cancel
make_fixture "$C"
mkdir "$C/files/many"
for ((i = 0; i < 100; i++)); do head -c $((1000000 + i)) /dev/urandom >"$C/files/many/f$i.bin"; done
expect_run 0 "" build "$C" -o "$T/cancel.img" --yes -q
expect_run 0 "" extract -q "$T/cancel.img" "$T/cancel-whole"
for signal in INT TERM HUP; do
  X=$T/cancelled-$signal
  "$VANTREL" extract "$T/cancel.img" "$X" </dev/null >/dev/null 2>"$T/stderr" &
  pid=$!
  # The first file of 1 MB, created once the extraction catches the
  # signals: stopped as soon as it is there, most likely while it is being
  # written (the shell's own test, no program started in between).
  for ((i = 0; i < 5000000; i++)); do
    [ -e "$X/files/many/f0.bin" ] && break
  done
  kill -STOP "$pid"
  kill -"$signal" "$pid"
  kill -CONT "$pid"
  wait "$pid"
  STATUS=$?
  said=$(cat "$T/stderr")
  last=$(sed -n 's/^vantrel: Extraction cancelled: every file written is whole, the last one \(.*\); the files after it were not written$/\1/p' "$T/stderr")
  [ "$STATUS" -eq 130 ] && [ -n "$last" ] && [ -f "$last" ] ||
    { fail "$signal: status $STATUS, the last file ${last:-not named}: $said"; continue; }
  written=$(find "$X/files" -type f | wc -l)
  [ "$written" -lt 108 ] || fail "$signal: the extraction was not cut short"
  while IFS= read -r -d '' file; do
    cmp -s "$file" "$C/files/${file#"$X/files/"}" || fail "$signal: $file is not whole"
  done < <(find "$X/files" -type f -print0 2>/dev/null)
  for piece in boot.bin bi2.bin apploader.img main.dol fst.bin; do
    [ ! -e "$X/sys/$piece" ] || cmp -s "$X/sys/$piece" "$T/cancel-whole/sys/$piece" || fail "$signal: sys/$piece is not whole"
  done
done

# --- free space: a small file system of our own -------------------------------
# Checked last: it is the only case that needs to mount.
M=$T/mnt
mkdir -p "$M"
trap 'umount "$M" 2>/dev/null; cleanup' EXIT
trap 'exit 1' INT TERM HUP # through the EXIT trap: unmounted on every path
if ! mount -t tmpfs -o size=64k vantrel-test "$M" 2>/dev/null; then
  [ "$FAILURES" -ne 0 ] && finish
  skip "cannot mount a tmpfs here (root is needed); the other cases passed"
fi
free=$(($(stat -f -c '%a * %S' "$M")))
run extract "$IMG" "$M/x"
[ "$STATUS" -eq 1 ] || fail "extract into 64 KiB exited $STATUS"
said=$(sed -n 's/^vantrel: extraction stopped: not enough free space for the extraction into .*: it needs \([0-9]*\) bytes, the file system has \([0-9]*\) bytes free$/\1 \2/p' "$T/stderr")
read -r needed had <<<"$said"
[ -n "$said" ] || fail "extract did not give both figures: $ERR"
[ "${had:-}" = "$free" ] || fail "extract gave ${had:-no} free bytes, the file system has $free"
[ "${needed:-0}" -gt "$free" ] || fail "extract needs ${needed:-no} bytes, not more than the $free free"
expect_absent "$M/x"
mount -o remount,size=4m "$M" || fail "cannot grow the tmpfs"
expect_run 0 "" extract -q "$IMG" "$M/x"
diff -r "$S/files" "$M/x/files" >/dev/null || fail "the files extracted with room differ from the source"
umount "$M" || fail "cannot unmount the tmpfs"
expect_unchanged "$image" "$IMG"
expect_unchanged "$inputs" "$S"

finish
