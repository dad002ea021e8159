#!/usr/bin/env bash
# What the build refuses, each with status 1, a message that names the path,
# and no input changed: an output that is an input or lies inside the source,
# a device that cannot take the image, links that lead nowhere or back up the
# tree, a file of 4 GiB, an apploader or main.dol the console could not load,
# and a directory that cannot be listed.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
before=$(snapshot "$S")
IMG=$T/out.img

# --- the output is one of the inputs, under any of its names ----------------
ln -s "$S/sys/main.dol" "$T/dol-link"
ln "$S/partition.bin" "$T/partition-hardlink"
for output in "$S/sys/boot.bin" "$T/dol-link" "$T/partition-hardlink" "$S/sys/../sys/bi2.bin"; do
  expect_run 1 "The partition file $output is one of the input files" build "$S" -o "$output" --yes --force
  expect_said_not "Partition file created"
done
expect_unchanged "$before" "$S"

# --- the output lies inside the source tree: nothing is created -------------
ln -s "$S/files/data/maps" "$T/maps-link"
for output in "$S/files/out.img" "$S/files/data/maps/out.img" "$T/maps-link/out.img" "$S/files/./x.img"; do
  expect_run 1 "The partition file $output lies inside the source directory" build "$S" -o "$output" --yes --force
  expect_absent "$output"
done
expect_unchanged "$before" "$S"

# A name outside the tree for a file inside it: a link to a source file, a
# hard link to one, a link to a file not yet there. Refused, by whichever of
# the two messages; the tree neither changed nor grew. Each case on a copy.
rows=(
  "ln -s TREE/files/README.txt|readme-link.img"
  "ln TREE/files/alpha.txt|alpha-hardlink.img"
  "ln -s TREE/files/data/new.img|dangling-link.img"
)
for row in "${rows[@]}"; do
  rm -rf "$T/tree" && cp -R "$S" "$T/tree"
  output=$T/${row#*|}
  link=${row%%|*}
  ${link//TREE/$T/tree} "$output" || { fail "could not set up: $row"; continue; }
  tree_before=$(snapshot "$T/tree")
  run build "$T/tree" -o "$output" --yes --force
  [ "$STATUS" -eq 1 ] || fail "$row: status $STATUS, not 1"
  grep -qxE "vantrel: The partition file .* (is one of the input files|lies inside the source directory)" \
    "$T/stderr" || fail "$row: not refused as an output into the tree: $ERR"
  [ "$(snapshot "$T/tree")" = "$tree_before" ] || fail "$row: the source tree was changed"
  rm -f "$output"
done

# --- a device that fills up: the failure is reported, the device stays ------
expect_run 1 "Cannot write to the partition file /dev/full: No space left on device" build "$S" -o /dev/full --yes --force
grep -qxF "vantrel: Partition file creation failed" "$T/stderr" || fail "/dev/full: no final failure message: $ERR"
expect_said_not "Partition file created"
[ -c /dev/full ] || fail "/dev/full is no longer a character device"

# --- the output cannot be created -------------------------------------------
expect_run 1 "Cannot create the partition file $T/no/such/dir/out.img: No such file or directory" build "$S" -o "$T/no/such/dir/out.img" --yes

# --- the tree: each row adds one thing below files/ and expects its message -
# A link counts as what it leads to; one that leads to nothing, or back into a
# directory being scanned, is refused before anything is written.
tree_cases=(
  "ln -s nowhere F/data/broken|The link F/data/broken leads to nothing"
  "ln -s self F/self|The link F/self leads around in a loop of links"
  "ln -s .. F/data/maps/up|The directory F/data/maps/up leads back into a directory being scanned"
  "ln -s ../../files F/data/again|The directory F/data/again leads back into a directory being scanned"
  "truncate -s 4294967293 F/data/huge.bin|The file F/data/huge.bin is longer than 4294967292 bytes, the most a partition file entry can hold"
  "mkfifo F/data/pipe|The entry F/data/pipe is neither a regular file nor a directory (a pipe, socket or device)"
  "ln -s /dev/zero F/zero|The entry F/zero is neither a regular file nor a directory (a pipe, socket or device)"
  "ln -s /proc/self/status F/status|The entry F/status is neither a regular file nor a directory (a pipe, socket or device)"
  "touch 'F/back\\slash'|The entry F/back\\\\slash has a name with a backslash or slash, which the console and Windows take for a path separator"
)
for row in "${tree_cases[@]}"; do
  F=$T/tree/files
  rm -rf "$T/tree"
  cp -R "$S" "$T/tree"
  command=${row%%|*}
  message=${row#*|}
  (cd "$T/tree" && eval "${command//F\//files/}") || { fail "could not set up: $command"; continue; }
  expect_run 1 "${message//F\//$F/}" build "$T/tree" -o "$IMG" --yes
  expect_absent "$IMG"
done

# --- an apploader or main.dol the console could not load --------------------
# Each row changes a piece of a copy (at an offset, or cut to a length): the
# build refuses it before anything is written, naming the file and the field,
# as the plain image and as a disc alike.
P=sys/apploader.img D=sys/main.dol
loading_cases=(
  "$P|cut 0|The console cannot load the apploader TREE/$P: it holds no bytes"
  "$P|cut 16|The console cannot load the apploader TREE/$P: it holds 0x10 bytes, less than its 0x20-byte header"
  "$P|0x14=0|The console cannot load the apploader TREE/$P: its code size (0x14) gives 0x0: it holds no code"
  "$P|0x18=256|The console cannot load the apploader TREE/$P: its code size (0x14) gives 0x7c0 and its trailer size (0x18) 0x100, which reach to 0x8e0, past the file's end at 0x7e0"
  "$P|0x10=0x80004000|The console cannot load the apploader TREE/$P: its entry point (0x10) gives 0x80004000, outside what is loaded (0x81200000 to 0x812007c0)"
  "$D|cut 0|The console cannot load the main.dol TREE/$D: it holds no bytes"
  "$D|0x90=0x1000|The console cannot load the main.dol TREE/$D: its text section 0 reaches to 0x1100, past the file's end at 0x7a0 (its offset at 0x0 gives 0x100, its size at 0x90 gives 0x1000)"
  "$D|0x48=0x4000|The console cannot load the main.dol TREE/$D: its text section 0 is loaded to 0x4000 to 0x4520, outside the console's memory (its address at 0x48, its size at 0x90)"
  "$D|0xe0=0x80000000|The console cannot load the main.dol TREE/$D: its entry point (0xe0) gives 0x80000000, outside every section it loads"
)
for row in "${loading_cases[@]}"; do
  IFS='|' read -r piece change message <<<"$row"
  rm -rf "$T/tree" && cp -R "$S" "$T/tree"
  case $change in
    cut\ *) truncate -s "${change#cut }" "$T/tree/$piece" ;;
    *) be32 $((${change#*=})) | dd of="$T/tree/$piece" bs=1 seek=$((${change%%=*})) conv=notrunc 2>/dev/null ;;
  esac
  for form in "" --disc; do
    # shellcheck disable=SC2086 # no word when no form
    expect_run 1 "${message//TREE/$T/tree}" build "$T/tree" -o "$IMG" --yes $form
    expect_said_not "Partition will be approx"
    expect_absent "$IMG"
  done
done
# An image that holds one (made by another tool): inspect calls it not
# consistent, naming the field, and the disc command refuses it.
"$VANTREL" build "$S" -o "$T/loadable.img" --yes -q </dev/null
dol_at=$((0x20000 + $(be32_at "$T/loadable.img" $((0x20420))) * 4))
be32 $((0x80000000)) | dd of="$T/loadable.img" bs=1 seek=$((dol_at + 0xE0)) conv=notrunc 2>/dev/null
expect_run 1 "" inspect "$T/loadable.img"
grep -qxF "NOT consistent" "$T/stdout" &&
  grep -qF "FAIL the console can load main.dol: its entry point (0xe0) gives 0x80000000, outside every section it loads" "$T/stdout" ||
  fail "inspect of an image whose main.dol cannot be loaded: $OUT"
expect_run 1 "$T/loadable.img: the console cannot load its main.dol: its entry point (0xe0) gives 0x80000000, outside every section it loads" \
  disc "$T/loadable.img" -o "$T/loadable.iso"
expect_absent "$T/loadable.iso"

# --- an input that turns out to be a pipe: refused at once, by name ---------
# Each row: a file of an input folder made a FIFO, and what must be refused.
# Nothing may wait for the pipe's writer (timeout), and the message names it.
mkdir -p "$T/split"
"$VANTREL" build "$S" -o "$T/built.img" --yes -q </dev/null
"$VANTREL" extract "$T/built.img" "$T/split/x" -q </dev/null
rm "$T/split/x/partition.bin" # the header from its pieces
"$VANTREL" build "$S" -o "$T/disc.iso" --yes -q --disc </dev/null
"$VANTREL" extract "$T/disc.iso" "$T/split/d" -q </dev/null
fifo_cases=(
  "$S|partition.bin|build"
  "$S|sys/boot.bin|build"
  "$S|sys/bi2.bin|build"
  "$S|sys/apploader.img|build"
  "$S|sys/main.dol|build"
  "$T/split/x|ticket.bin|build"
  "$T/split/x|tmd.bin|build"
  "$T/split/x|cert.bin|build"
  "$T/split/x|h3.bin|build"
  "$T/split/d|disc/header.bin|disc"
  "$T/split/d|disc/region.bin|disc"
)
for row in "${fifo_cases[@]}"; do
  IFS='|' read -r dir piece how <<<"$row"
  rm -rf "$T/fifo" && cp -R "$dir" "$T/fifo"
  rm "$T/fifo/$piece" && mkfifo "$T/fifo/$piece"
  extra=()
  [ "$how" = disc ] && extra=(--disc)
  timeout 20 "$VANTREL" build "$T/fifo" -o "$IMG" --yes "${extra[@]}" </dev/null >"$T/stdout" 2>"$T/stderr"
  STATUS=$?
  [ "$STATUS" -eq 1 ] || fail "a FIFO as $piece: status $STATUS (124: it waited)"
  grep -qF "$T/fifo/$piece" "$T/stderr" && grep -qF "not a regular file" "$T/stderr" ||
    fail "a FIFO as $piece: not refused by name: $(cat "$T/stderr")"
  expect_absent "$IMG"
done
# The image a reader is given.
rm -f "$T/pipe.img" && mkfifo "$T/pipe.img"
for command in inspect list "extract $T/pipe.img $T/px" "verify $T/pipe.img $S" "disc $T/pipe.img -o $T/px.iso"; do
  [[ $command == *" "* ]] || command="$command $T/pipe.img"
  # shellcheck disable=SC2086 # the command's words
  timeout 20 "$VANTREL" $command </dev/null >"$T/stdout" 2>"$T/stderr"
  STATUS=$?
  [ "$STATUS" -eq 1 ] && grep -qF "$T/pipe.img: cannot open the image: it is not a regular file" "$T/stderr" ||
    fail "$command on a FIFO: status $STATUS: $(cat "$T/stderr")"
done

# A path longer than the system can open: refused by the sizing pass.
rm -rf "$T/tree" && cp -R "$S" "$T/tree"
long=$(printf 'd%.0s' {1..200})
(cd "$T/tree/files" && for _ in {1..22}; do mkdir "$long" && cd "$long" || exit 1; done && : >deep.bin) ||
  fail "could not make a deep tree"
run build "$T/tree" -o "$IMG" --yes
[ "$STATUS" -eq 1 ] && grep -q "^vantrel: The path $T/tree/files/$long/.* is longer than the system can open$" "$T/stderr" ||
  fail "a path too long: status $STATUS: $(head -c 300 "$T/stderr")"
expect_said_not "Partition will be approx"
expect_absent "$IMG"
# The folder named to build, its path too long for the system (in all, or
# one of its names): said so, not taken for a folder that is not there.
deep=$T/tree/files$(printf "/$long%.0s" {1..22})
for folder in "$deep/x" "$T/$(printf 'n%.0s' {1..300})"; do
  expect_run 1 "The path $folder is longer than the system can open" build "$folder" -o "$IMG" --yes
done
expect_run 1 "$T/absent: no such folder" build "$T/absent" -o "$IMG" --yes

# A link to a directory elsewhere is followed like the directory itself.
rm -rf "$T/tree" && cp -R "$S" "$T/tree"
mkdir -p "$T/elsewhere/inner" && printf 'linked' >"$T/elsewhere/inner/x.txt"
ln -s "$T/elsewhere" "$T/tree/files/linked"
expect_run 0 "Partition file created" build "$T/tree" -o "$IMG" --yes
grep -qF linked "$IMG" || fail "the linked directory's file is not in the image"
rm -f "$IMG"

# --- a directory that cannot be listed --------------------------------------
# Root lists any directory whatever its mode, so then vantrel runs as nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups --)
  else
    echo "skipped: the unlistable directory (running as root without setpriv)"
  fi
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  rm -rf "$T/tree" && cp -R "$S" "$T/tree"
  mkdir -m 777 "$T/writable"
  # An unlistable directory, then an unreadable file: each refused in the
  # sizing pass with the system's reason, before the question.
  for locked in "data/locked" "data/locked.bin"; do
    rm -rf "$T/tree" && cp -R "$S" "$T/tree"
    case $locked in
      *.bin) printf 'secret' >"$T/tree/files/$locked" ;;
      *) mkdir "$T/tree/files/$locked" && printf 'secret' >"$T/tree/files/$locked/f" ;;
    esac
    chmod 755 "$T" && chmod -R a+rX "$T/tree" && chmod 000 "$T/tree/files/$locked"
    "${as_user[@]}" "$VANTREL" build "$T/tree" -o "$T/writable/out.img" --yes </dev/null >"$T/stdout" 2>"$T/stderr"
    STATUS=$?
    [ "$STATUS" -eq 1 ] || fail "$locked: status $STATUS"
    case $locked in
      *.bin) want="Unable to open $T/tree/files/$locked: Permission denied" ;;
      *) want="Cannot list the directory $T/tree/files/$locked: Permission denied" ;;
    esac
    grep -qxF "vantrel: $want" "$T/stderr" || fail "$locked: no message naming it: $(cat "$T/stderr")"
    expect_said_not "Partition will be approx"
    expect_absent "$T/writable/out.img"
  done
  # Readable through an ACL entry though its mode bits say no: taken.
  if command -v setfacl >/dev/null; then
    rm -rf "$T/tree" && cp -R "$S" "$T/tree"
    printf 'shared' >"$T/tree/files/acl.bin"
    chmod -R a+rX "$T/tree" && chmod 000 "$T/tree/files/acl.bin"
    setfacl -m "u:$(id -u nobody):r" "$T/tree/files/acl.bin"
    "${as_user[@]}" "$VANTREL" build "$T/tree" -o "$T/writable/acl.img" --yes </dev/null >"$T/stdout" 2>"$T/stderr" ||
      fail "a file readable through an ACL entry was refused: $(cat "$T/stderr")"
    grep -qF shared "$T/writable/acl.img" || fail "the file readable through an ACL entry is not in the image"
  else
    echo "skipped: a file readable through an ACL entry (no setfacl)"
  fi
fi

expect_unchanged "$before" "$S"
finish
