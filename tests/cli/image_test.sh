#!/usr/bin/env bash
# The image vantrel writes from the sample, checked byte by byte against the
# layout worked out here from the inputs' sizes: the header and boot.bin
# fields, the copied pieces and their zero gaps, the FST in listing order, and
# every file's data at the offset its entry gives. Also: the other ways of
# naming the same inputs give the same image, and no input is changed.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
before=$(snapshot "$S")
IMG=$T/out/image.img
mkdir -p "$T/out"

expect_run 0 "Partition file created" build "$S" -o "$IMG" --yes
[ -f "$IMG" ] || { fail "no image"; finish; }

round_up() { echo $((($1 + $2 - 1) / $2 * $2)); }

# The FST in the listing order: names compared with a-z upper-cased.
expected_order=(
  alpha.txt banner.bin data/ data/empty.dat data/level1.bin data/maps/
  data/maps/map_a.dat data/maps/map_b.dat README.txt Zeta.bin
)

# --- the layout, from the sizes of the inputs -------------------------------
A=$(size_of "$S/sys/apploader.img")
D=$(size_of "$S/sys/main.dol")
entries=$((${#expected_order[@]} + 1))
fst_size=$((entries * 12))
names_raw=0
data_size=0
for p in "${expected_order[@]}"; do
  name=$(basename "$p")
  names_raw=$((names_raw + ${#name} + 1))
  [[ $p == */ ]] || data_size=$((data_size + $(round_up "$(size_of "$S/files/$p")" 4)))
done
names_size=$(round_up $names_raw 32)
apploader_pad=$((256 - (A + 0x40) % 256))
dol_offset=$((0x2440 + A + apploader_pad))
dol_pad=$((256 - D % 256))
fst_offset=$((dol_offset + D + dol_pad))
fst_end=$((fst_offset + fst_size + names_size))
data_start=$((fst_end + 0x8000 - fst_end % 0x8000))
total=$((data_start + data_size))
clusters=$(((total + 0x7BFF) / 0x7C00 * 0x8000))
H=0x20000

[ "$(size_of "$IMG")" -eq $((H + total)) ] || fail "image is $(size_of "$IMG") bytes, not $((H + total))"
estimate="vantrel: Partition will be approx $(((clusters + H) >> 10))k - Do you want to continue? yes (--yes)"
grep -qxF "$estimate" "$T/stderr" || fail "the size question was not shown with its answer: $estimate"

# --- header, boot.bin, bi2.bin, apploader, main.dol and the gaps ------------
same_bytes "$IMG" 0 "$S/partition.bin" 0x2BC || fail "partition header before 0x2BC differs"
[ "$(be32_at "$IMG" 0x2BC)" -eq $((clusters / 4)) ] || fail "data size at 0x2BC: $(be32_at "$IMG" 0x2BC)"
cmp -s -n $((0x20000 - 0x2C0)) -i 0x2C0:0x2C0 "$IMG" "$S/partition.bin" || fail "partition header after 0x2C0 differs"

same_bytes "$IMG" $H "$S/sys/boot.bin" 0x420 || fail "boot.bin before 0x420 differs"
[ "$(be32_at "$IMG" $((H + 0x420)))" -eq $((dol_offset / 4)) ] || fail "boot.bin dol offset"
[ "$(be32_at "$IMG" $((H + 0x424)))" -eq $((fst_offset / 4)) ] || fail "boot.bin fst offset"
[ "$(be32_at "$IMG" $((H + 0x428)))" -eq $(((fst_size + names_size) / 4)) ] || fail "boot.bin fst size"
[ "$(be32_at "$IMG" $((H + 0x42C)))" -eq $(((fst_size + names_size) / 4)) ] || fail "boot.bin fst max size"
cmp -s -n 0x10 -i $((H + 0x430)):0x430 "$IMG" "$S/sys/boot.bin" || fail "boot.bin after 0x430 differs"

same_bytes "$IMG" $((H + 0x440)) "$S/sys/bi2.bin" 0x2000 || fail "bi2.bin differs"
same_bytes "$IMG" $((H + 0x2440)) "$S/sys/apploader.img" "$A" || fail "apploader differs"
is_zero "$IMG" $((H + 0x2440 + A)) $apploader_pad || fail "gap after the apploader is not zero"
same_bytes "$IMG" $((H + dol_offset)) "$S/sys/main.dol" "$D" || fail "main.dol differs"
is_zero "$IMG" $((H + dol_offset + D)) $dol_pad || fail "gap after main.dol is not zero"
is_zero "$IMG" $((H + fst_offset + fst_size + names_raw)) $((data_start - fst_offset - fst_size - names_raw)) ||
  fail "name table fill or gap before the data is not zero"

# --- the FST: root, order, names, links, and each file's data ---------------
F=$((H + fst_offset))
N=$((F + fst_size))
[ "$(u8 "$IMG" $F)" -eq 1 ] && [ "$(be32_at "$IMG" $F)" -eq $((1 << 24)) ] &&
  [ "$(be32_at "$IMG" $((F + 4)))" -eq 0 ] && [ "$(be32_at "$IMG" $((F + 8)))" -eq $entries ] ||
  fail "root entry is not 01 000000 00000000 $(printf %08x $entries)"

declare -A dir_index
dirs=("") ends=($entries) name_at=0 next_slot=0
for ((i = 1; i < entries; i++)); do
  e=$((F + 12 * i))
  while [ "${ends[-1]}" -le $i ]; do unset 'dirs[-1]' 'ends[-1]'; done
  type=$(u8 "$IMG" $e)
  name_offset=$(($(be32_at "$IMG" $e) & 0xFFFFFF))
  name=$(cstring "$IMG" $((N + name_offset)))
  [ $name_offset -eq $name_at ] || fail "entry $i: name at $name_offset, not $name_at"
  name_at=$((name_at + ${#name} + 1))
  path=${dirs[-1]}$name
  field1=$(be32_at "$IMG" $((e + 4)))
  field2=$(be32_at "$IMG" $((e + 8)))
  if [ "$type" -eq 1 ]; then
    path=$path/
    parent=$(((${#dirs[@]} > 1)) && echo "${dir_index[${dirs[-1]}]}" || echo 0)
    [ "$field1" -eq "$parent" ] || fail "$path: parent $field1, not $parent"
    [ -d "$S/files/$path" ] || fail "$path is no directory of the source"
    dir_index[$path]=$i
    dirs+=("$path") ends+=("$field2")
  else
    src=$S/files/$path
    [ "$field2" -eq "$(size_of "$src")" ] || fail "$path: size $field2, not $(size_of "$src")"
    offset=$((field1 * 4))
    [ $offset -eq $((data_start + next_slot)) ] || fail "$path: data at $offset, not $((data_start + next_slot))"
    same_bytes "$IMG" $((H + offset)) "$src" "$field2" || fail "$path: data in the image differs"
    slot=$(round_up "$field2" 4)
    is_zero "$IMG" $((H + offset + field2)) $((slot - field2)) || fail "$path: slot fill is not zero"
    next_slot=$((next_slot + slot))
  fi
  [ "$path" = "${expected_order[i - 1]}" ] || fail "entry $i is $path, not ${expected_order[i - 1]}"
done
[ $name_at -eq $names_raw ] || fail "name table holds $name_at bytes, not $names_raw"
[ $next_slot -eq $data_size ] || fail "data area holds $next_slot bytes, not $data_size"

# --- the same inputs named otherwise give the same image --------------------
(cd "$T/out" && "$VANTREL" build "$S" --yes --force --quiet) || fail "build without -o failed"
cmp -s "$IMG" "$T/out/partition1.img" || fail "default output partition1.img differs"

ways=(
  "$S/"
  "--partition $S/partition.bin --boot $S/sys/boot.bin --bi2 $S/sys/bi2.bin --apploader $S/sys/apploader.img --dol $S/sys/main.dol --source $S/files"
  "--partition $S/partition.bin --boot $S/sys/boot.bin --bi2 $S/sys/bi2.bin --apploader $S/sys/apploader.img --dol $S/sys/main.dol --source $S/files/"
  "--partition $S/partition.bin --boot $S/sys/boot.bin --bi2 $S/sys/bi2.bin --apploader $S/sys/apploader.img --dol $S/sys/main.dol --source $S/files//"
)
for k in "${!ways[@]}"; do
  # shellcheck disable=SC2086 # the paths have no spaces
  expect_run 0 "" build ${ways[k]} -o "$T/again.img" --yes --force --quiet
  [ -z "$OUT$ERR" ] || fail "--quiet printed: $OUT$ERR"
  cmp -s "$IMG" "$T/again.img" || fail "way $k of naming the inputs gives another image"
done

# --- an empty source directory: the root alone, no data ---------------------
mkdir "$T/empty"
expect_run 0 "Partition file created" build "$S" --source "$T/empty" -o "$T/empty.img" --yes
fst_end=$((fst_offset + 12))
[ "$(size_of "$T/empty.img")" -eq $((H + fst_end + 0x8000 - fst_end % 0x8000)) ] ||
  fail "image of an empty tree is $(size_of "$T/empty.img") bytes"
[ "$(be32_at "$T/empty.img" $((H + fst_offset + 8)))" -eq 1 ] || fail "empty tree: root nextIndex is not 1"

expect_unchanged "$before" "$S"
finish
