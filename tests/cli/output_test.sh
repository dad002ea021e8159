#!/usr/bin/env bash
# Where the image goes: standard output, a name that already holds a file,
# two builds to one name, a build killed or stopped by a signal, a file
# system without room, and a full standard output for every command.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
before=$(snapshot "$S")
IMG=$T/out.img
expect_run 0 "Partition file created" build "$S" -o "$T/whole.img" --yes

# --- standard output: the image alone on it, everything else on error -------
for name in - /dev/stdout; do
  run build "$S" -o "$name" --yes
  [ "$STATUS" -eq 0 ] || fail "-o $name: status $STATUS; stderr: $ERR"
  cmp -s "$T/stdout" "$T/whole.img" || fail "-o $name: standard output is not exactly the image"
  grep -qF "vantrel: Partition file created" "$T/stderr" || fail "-o $name: no message on standard error"
done
expect_run 2 "-o needs a file name (- for standard output)" build "$S" -o "" --yes

# --- an existing file is replaced whole, or not at all ----------------------
printf 'precious' >"$IMG"
expect_run 1 "" build "$S" -o "$IMG" --yes
[ "$(cat "$IMG")" = precious ] || fail "a declined replace changed the file"
expect_run 0 "Partition file created" build "$S" -o "$IMG" --yes --force
cmp -s "$IMG" "$T/whole.img" || fail "--force did not replace the file with the image"
[ -z "$(find "$T" -maxdepth 1 -name '.*vantrel*')" ] || fail "a temporary file was left beside the image"

# --- a bigger tree, so that a build can be caught while it writes -----------
B=$T/big
make_fixture "$B"
mkdir "$B/files/many"
for ((i = 0; i < 400; i++)); do
  head -c $((50000 + i)) /dev/urandom >"$B/files/many/f$i"
done
for ((k = 1; k < 10; k++)); do cp -R "$B/files/many" "$B/files/many$k"; done # 200 MB in all
expect_run 0 "Partition file created" build "$B" -o "$T/big.img" --yes

# Two builds to one name at the same time: the name ends up holding one of
# the two images whole, never a mix of both.
printf 'precious' >"$IMG"
"$VANTREL" build "$B" -o "$IMG" --yes --force </dev/null >/dev/null 2>"$T/first.err" &
first=$!
"$VANTREL" build "$S" -o "$IMG" --yes --force </dev/null >/dev/null 2>"$T/second.err" &
second=$!
wait "$first" || fail "the first build failed: $(cat "$T/first.err")"
wait "$second" || fail "the second build failed: $(cat "$T/second.err")"
cmp -s "$IMG" "$T/big.img" || cmp -s "$IMG" "$T/whole.img" || fail "two builds to one name mixed their images"

# A build killed at any moment leaves the name as it was or with the whole
# image. SIGTERM and SIGHUP end it as Ctrl-C does: before writing, nothing
# changes; while writing, a cancel that keeps the partial image under the
# name; after the last file, the whole image.
for signal in KILL TERM HUP; do
  printf 'precious' >"$IMG"
  "$VANTREL" build "$B" -o "$IMG" --yes --force </dev/null >/dev/null 2>"$T/stderr" &
  pid=$!
  # Not before the build catches the signal: a machine slow to start a
  # program would otherwise end it by the signal's default.
  [ $signal = KILL ] || wait_for_handler "$pid" "$signal"
  sleep 0.05 # a build of this tree takes several times as long
  kill "-$signal" "$pid"
  wait "$pid"
  STATUS=$?
  case $signal:$STATUS in
    KILL:*) [ "$(cat "$IMG")" = precious ] || cmp -s "$IMG" "$T/big.img" || fail "a killed build left half an image" ;;
    *:130)
      if grep -qxF "vantrel: Operation cancelled" "$T/stderr"; then # before writing began
        [ "$(cat "$IMG")" = precious ] || fail "SIG$signal before writing changed the file"
      else
        grep -qxF "vantrel: Partition file creation cancelled" "$T/stderr" || fail "SIG$signal: $(cat "$T/stderr")"
        cmp -s -n "$(size_of "$IMG")" "$IMG" "$T/big.img" || fail "SIG$signal: the partial image is not a prefix"
      fi ;;
    *:0) cmp -s "$IMG" "$T/big.img" || fail "SIG$signal after the last file: the image is not whole" ;;
    *) fail "SIG$signal: status $STATUS: $(cat "$T/stderr")" ;;
  esac
done

# What a killed build left beside the name goes with the next build to it;
# the file of a build still under way stays. (A stopped build holds its file.)
"$VANTREL" build "$B" -o "$IMG" --yes --force </dev/null >/dev/null 2>"$T/held.err" &
held=$!
for ((i = 0; i < 200; i++)); do
  [ -n "$(find "$T" -maxdepth 1 -name '.out.img.vantrel-*' -newer "$T/big.img" -size +1k)" ] && break
  sleep 0.02
done
kill -STOP "$held"
mine=$(ls -l "/proc/$held/fd" 2>/dev/null | grep -o "$T/\.out\.img\.vantrel-[A-Za-z0-9]*" | head -n 1)
[ -n "$mine" ] || fail "the held build has no file beside the name"
touch "$T/.out.img.vantrel-LEFTOV"
expect_run 0 "Partition file created" build "$S" -o "$IMG" --yes --force
[ -e "$T/.out.img.vantrel-LEFTOV" ] && fail "a file no build holds was left beside the name"
[ -n "$mine" ] && [ ! -e "$mine" ] && fail "the file of a build under way was removed"
kill -CONT "$held"
wait "$held" || fail "the held build failed: $(cat "$T/held.err")"
cmp -s "$IMG" "$T/big.img" || fail "the held build's image is not whole"
[ -z "$(find "$T" -maxdepth 1 -name '.out.img.vantrel-*')" ] || fail "files were left beside the name"

# --- a regular file is one wherever it lives: /dev/shm --------------------
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  SHM=/dev/shm/vantrel-test-$$.img
  rm -f "$SHM"
  expect_run 0 "Partition file created" build "$S" -o "$SHM" --yes
  cmp -s "$SHM" "$T/whole.img" || fail "the image in /dev/shm is not the image"
  expect_run 1 "$SHM exists; --force replaces it" build "$S" -o "$SHM" --yes
  expect_run 0 "Disc image created" build "$S" -o "$SHM" --yes --force --disc
  [ -z "$(find /dev/shm -maxdepth 1 -name ".vantrel-test-$$.img.vantrel-*")" ] || fail "a file was left in /dev/shm"
  rm -f "$SHM"
fi

# --- a file system without room: refused before writing, with both sizes ---
if [ "$(id -u)" -eq 0 ] && mkdir "$T/small" && mount -t tmpfs -o size=256k tmpfs "$T/small" 2>/dev/null; then
  printf 'precious' >"$T/small/out.img"
  expect_run 1 "" build "$B" -o "$T/small/out.img" --yes --force
  grep -qE "^vantrel: Not enough free space for the partition file $T/small/out.img: it takes [0-9]+ bytes, the file system has [0-9]+ bytes free$" "$T/stderr" ||
    fail "no free-space refusal: $ERR"
  [ "$(cat "$T/small/out.img")" = precious ] || fail "the refused build changed the file"
  [ "$(find "$T/small" | wc -l)" -eq 2 ] || fail "the refused build left something behind"
  umount "$T/small"
else
  echo "skipped: a file system without room (cannot mount a tmpfs here)"
fi

# --- a full standard output fails every command -----------------------------
for command in "build $S -o $T/again.img --yes --force" "inspect $T/whole.img" "list $T/whole.img" \
  "verify $T/whole.img $S" "extract $T/whole.img $T/x"; do
  rm -rf "$T/x"
  # shellcheck disable=SC2086 # the command's words
  "$VANTREL" $command >/dev/full 2>"$T/stderr" </dev/null
  STATUS=$?
  [ "$STATUS" -eq 1 ] || fail "$command > /dev/full: status $STATUS"
  grep -qxF "vantrel: standard output: No space left on device" "$T/stderr" ||
    fail "$command > /dev/full: $(cat "$T/stderr")"
done

# --- --quiet with no terminal: say what answers the question ----------------
expect_run 1 "Operation cancelled (no terminal to ask; --yes answers yes)" build "$S" -o "$IMG.q" --quiet

expect_unchanged "$before" "$S"
finish
