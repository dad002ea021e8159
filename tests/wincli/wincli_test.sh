#!/usr/bin/env bash
# vantrel.exe end to end under wine, against the Linux build of the same
# sources as the reference:
#
#   wincli_test.sh VANTREL.EXE NATIVE_VANTREL WORKDIR
#
# Needs WINEPREFIX (a 64-bit prefix; ctest's fixture starts its server).
# Every image and disc vantrel.exe writes must be byte for byte the Linux
# one; the discs are judged by Debian's dolphin-tool as well. Paths are given
# relative to the working directory (wine's Z: drive), or as Windows paths.
#
# The listing order: the Windows program takes the order the system lists a
# directory in, the Linux one compares names with ASCII letters upper-cased,
# then by their bytes (an NTFS volume's order for these names). Wine lists a
# directory sorted as an NTFS volume does: names upper-cased through Unicode's
# case table, compared as UTF-16. The two agree on ASCII names and on the
# names beyond ASCII used here: UTF-8 bytes and UTF-16 units both follow the
# code points below U+10000, and no two names of one directory differ only in
# the case of a letter beyond ASCII (such as "ä" and "Ä"), nor does one of
# them hold a lower-case letter beyond ASCII whose upper case sorts it past
# another name ("ä" beside "Å": Ä < Å, but the byte of "ä" sorts after Å's).
# Such a tree is ordered differently by the two systems, and so would its
# images be: the names below are chosen on the side where they agree.
# "CHECK && ok || fail": ok never fails, so this is if-then-else.
# shellcheck disable=SC2015
set -u
export LC_ALL=C.UTF-8

EXE=$(realpath "${1:?usage: $0 VANTREL.EXE NATIVE_VANTREL WORKDIR}")
NATIVE=$(realpath "${2:?}")
W=$(realpath -m "${3:?}")
REPO=$(realpath "$(dirname "$0")/../..")
: "${WINEPREFIX:?WINEPREFIX must name a 64-bit wine prefix}"
DOLPHIN_TOOL=$(command -v dolphin-tool || echo /usr/games/dolphin-tool)
[ -x "$DOLPHIN_TOOL" ] || { echo "FAIL: dolphin-tool is missing (tools/install-deps.sh installs dolphin-emu)" >&2; exit 1; }

FAILURES=0
CHECKS=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}
ok() { CHECKS=$((CHECKS + 1)); }
step() { echo "== $*"; }

rm -rf "$W"
mkdir -p "$W" || exit 1
cd "$W" || exit 1

# win ARGS...: runs vantrel.exe with no console; sets STATUS, OUT and ERR
# (the carriage returns of the C runtime's text mode taken out).
win() {
  wine "$EXE" "$@" </dev/null >"$W/stdout.raw" 2>"$W/stderr.raw"
  STATUS=$?
  tr -d '\r' <"$W/stdout.raw" >"$W/stdout"
  tr -d '\r' <"$W/stderr.raw" >"$W/stderr"
  OUT=$(cat "$W/stdout")
  ERR=$(cat "$W/stderr")
}
# nat ARGS...: the same with the Linux program, which must succeed.
nat() {
  "$NATIVE" "$@" </dev/null >"$W/nstdout" 2>"$W/nstderr" || fail "the Linux program failed: $NATIVE $*"
}
# expect STATUS MESSAGE ARGS...: vantrel.exe exits STATUS and says
# "vantrel: MESSAGE" on standard error (when MESSAGE is not empty).
expect() {
  local want=$1 message=$2
  shift 2
  win "$@"
  if [ "$STATUS" -ne "$want" ]; then
    fail "vantrel.exe $* exited $STATUS, not $want; stderr: $ERR"
  elif [ -n "$message" ] && ! grep -qxF "vantrel: $message" "$W/stderr"; then
    fail "vantrel.exe $* did not say \"$message\"; stderr: $ERR"
  else
    ok
  fi
}
# same FILE REFERENCE WHAT: the two files are identical.
same() {
  if cmp -s "$1" "$2"; then ok; else fail "$3: $1 differs from the Linux program's $2"; fi
}
# winpath PATH: the Windows path of a Linux path (wine's Z: drive).
winpath() {
  local p
  p=$(realpath -m "$1")
  printf 'Z:%s' "${p//\//\\}"
}
# dolphin_accepts DISC KIND: dolphin-tool reads all of it and finds no problem
# of severity High or Medium, and on a hashed disc no hash problem.
dolphin_accepts() {
  local report
  report=$("$DOLPHIN_TOOL" verify -u "$W/dolphin-user" -i "$1" 2>&1) || { fail "dolphin-tool verify $1: $report"; return; }
  grep -q '^SHA1: ' <<<"$report" || { fail "dolphin-tool did not read all of $1: $report"; return; }
  if grep -A1 '^Severity: \(High\|Medium\)' <<<"$report" | grep -q .; then
    fail "dolphin-tool finds problems in $1: $(grep -A1 '^Severity: \(High\|Medium\)' <<<"$report")"
  elif [ "$2" = hashed ] && grep -A1 '^Severity: ' <<<"$report" | grep -qi 'hash'; then
    fail "dolphin-tool finds a hash problem in $1"
  else
    ok
  fi
}

step "the program and its options"
expect 0 "" --version
[ "$OUT" = "vantrel 1.1" ] && ok || fail "--version: $OUT"
expect 0 "" --help
for command in build disc inspect list extract verify update; do
  grep -q "^  $command" "$W/stdout" && ok || fail "--help lists no $command: $OUT"
done
expect 2 "" build
expect 2 "" inspect a.img b.img
expect 2 "" --no-such-option

step "the round trip on the sample"
cp -R "$REPO/examples/sample" sample
expect 0 "Partition file created" build sample -o p.img --yes
nat build sample -o ref.img --yes
same p.img ref.img "build"
expect 0 "" inspect p.img
nat inspect p.img
diff -q "$W/stdout" "$W/nstdout" >/dev/null && ok || fail "inspect differs: $(diff "$W/stdout" "$W/nstdout")"
grep -qx consistent "$W/stdout" && ok || fail "inspect: not consistent: $OUT"
expect 0 "" inspect --json p.img
nat inspect --json p.img
diff -q "$W/stdout" "$W/nstdout" >/dev/null && ok || fail "inspect --json differs"
expect 0 "" list p.img
nat list p.img
diff -q "$W/stdout" "$W/nstdout" >/dev/null && ok || fail "list differs: $(diff "$W/stdout" "$W/nstdout")"
# The JSON of the other readers, as the Linux build prints it.
for args in "list --json p.img" "verify --json p.img sample"; do
  # shellcheck disable=SC2086 # word splitting wanted
  expect 0 "" $args
  # shellcheck disable=SC2086
  nat $args
  diff -q "$W/stdout" "$W/nstdout" >/dev/null && ok || fail "$args differs: $(diff "$W/stdout" "$W/nstdout")"
done
expect 0 "" extract p.img back
nat extract p.img nback
diff -r back nback >/dev/null && ok || fail "extract differs: $(diff -r back nback | head -5)"
expect 0 "" build back -o again.img --yes
same again.img ref.img "build of the extracted folder"
expect 0 "" verify p.img back
grep -qF "p.img: exactly what build writes from these inputs" "$W/stdout" && ok || fail "verify: $OUT"
# The six options name each piece, as Windows paths.
expect 0 "" build --partition "$(winpath sample/partition.bin)" --boot "$(winpath sample/sys/boot.bin)" \
  --bi2 "$(winpath sample/sys/bi2.bin)" --apploader "$(winpath sample/sys/apploader.img)" \
  --dol "$(winpath sample/sys/main.dol)" --source "$(winpath sample/files)" -o "$(winpath options.img)" --yes
same options.img ref.img "build with the six options"
# A changed byte: verify names the difference, inspect stays consistent.
cp p.img changed.img
printf 'X' | dd of=changed.img bs=1 seek=$(($(stat -c %s changed.img) - 3)) conv=notrunc status=none
expect 1 "" verify changed.img back
grep -q "differs from what build writes" "$W/stdout" && ok || fail "verify of a changed image: $OUT"
# Standard output: to a file and to a pipe.
wine "$EXE" build sample -o - --yes </dev/null >stdout.img 2>/dev/null
same stdout.img ref.img "build -o - into a file"
wine "$EXE" build sample -o - --yes </dev/null 2>/dev/null | cat >piped.img
same piped.img ref.img "build -o - into a pipe"

step "whole discs, judged by dolphin-tool"
mkdir -p big/files && cp -R sample/. big/
head -c $((3 * 0x1F0000 + 0x9000)) /dev/urandom >big/files/big.bin
for kind in plain hashed; do
  opts=(--disc)
  [ "$kind" = hashed ] && opts+=(--hashed)
  expect 0 "Disc image created" build sample -o "$kind.iso" "${opts[@]}" --yes
  nat build sample -o "ref-$kind.iso" "${opts[@]}" --yes
  same "$kind.iso" "ref-$kind.iso" "build ${opts[*]}"
  dolphin_accepts "$kind.iso" "$kind"
  # The gap in front of the partition is never written: a hole.
  [ "$(du -k "$kind.iso" | cut -f1)" -lt 4096 ] && ok || fail "$kind.iso takes $(du -k "$kind.iso" | cut -f1) KiB"
  expect 0 "" disc p.img -o "wrapped-$kind.iso" "${opts[@]:1}"
  same "wrapped-$kind.iso" "ref-$kind.iso" "disc ${opts[*]:1}"
  expect 0 "" build big -o "big-$kind.iso" "${opts[@]}" --pad --yes
  nat build big -o "ref-big-$kind.iso" "${opts[@]}" --pad --yes
  same "big-$kind.iso" "ref-big-$kind.iso" "build big ${opts[*]} --pad"
  dolphin_accepts "big-$kind.iso" "$kind"
  expect 0 "" inspect "big-$kind.iso"
  grep -qx consistent "$W/stdout" && ok || fail "inspect big-$kind.iso: $OUT"
  expect 0 "" verify "big-$kind.iso" big
  expect 0 "" extract "$kind.iso" "x-$kind"
  expect 0 "" build "x-$kind" -o "again-$kind.iso" "${opts[@]}" --yes
  same "again-$kind.iso" "ref-$kind.iso" "build of the extracted $kind disc"
done
# A disc needs a regular file: a pipe is refused, by name.
wine "$EXE" build sample -o - --disc --yes </dev/null 2>"$W/stderr.raw" | cat >/dev/null
grep -q "^vantrel: .*disc.*standard output" <(tr -d '\r' <"$W/stderr.raw") && ok ||
  fail "a disc on a pipe: $(cat "$W/stderr.raw")"

step "update in place: the same bytes as the Linux program's, in every form"
mkdir -p upd/files/data
printf 'ALPHA!' >upd/files/alpha.txt
head -c 70000 /dev/urandom >upd/files/data/added.bin
for form in p.img plain.iso big-hashed.iso; do
  cp "$form" "u-$form"
  cp "$form" "ref-u-$form"
  expect 0 "" update "u-$form" upd --only alpha.txt data/added.bin README.txt
  nat update "ref-u-$form" upd --only alpha.txt data/added.bin README.txt
  same "u-$form" "ref-u-$form" "update of $form"
  [ ! -e "~u-$form.vantrel-journal" ] && ok || fail "update of $form left its journal"
done
dolphin_accepts u-big-hashed.iso hashed
expect 0 "" update u-p.img back
grep -qF "updated" "$W/stdout" && ok || fail "update by the whole folder: $OUT"
nat update ref-u-p.img back
same u-p.img ref-u-p.img "update by the whole extracted folder"

step "names beyond ASCII: the tree, the output path, extraction"
cp -R sample "données"
mkdir -p "données/files/Ωmega/日本語" "sortie ü"
printf 'accent' >"données/files/café.txt"
printf 'plain' >"données/files/cafe.txt"
printf 'zebra' >"données/files/Zèbre"
printf 'summer' >"données/files/été.dat"
printf 'kana' >"données/files/Ωmega/日本語/ファイル.bin"
expect 0 "Partition file created" build "données" -o "sortie ü/résumé.img" --yes
grep -qF "sortie ü\\résumé.img: " "$W/stdout" || grep -qF "sortie ü/résumé.img: " "$W/stdout" && ok ||
  fail "the output's name is not shown as given: $OUT"
nat build "données" -o ref-names.img --yes
same "sortie ü/résumé.img" ref-names.img "a tree with names beyond ASCII"
expect 0 "" list "sortie ü/résumé.img"
for name in "café.txt" "cafe.txt" "Zèbre" "été.dat" "Ωmega/日本語/ファイル.bin"; do
  grep -qE "  $name\$" "$W/stdout" && ok || fail "list does not show $name: $OUT"
done
expect 0 "" extract "sortie ü/résumé.img" "extraído"
diff -r "extraído/files" "données/files" >/dev/null && ok || fail "extracted names: $(diff -r "extraído/files" "données/files" | head)"
expect 0 "" verify "sortie ü/résumé.img" "données"
# Windows paths beyond ASCII as arguments, absolute.
expect 0 "" build "$(winpath "données")" -o "$(winpath "sortie ü/ß.img")" --yes
same "sortie ü/ß.img" ref-names.img "absolute Windows paths beyond ASCII"

step "refusals and their messages"
expect 1 "sortie ü\\résumé.img exists; --force replaces it" build "données" -o "sortie ü\\résumé.img" --yes
expect 0 "" build "données" -o "sortie ü\\résumé.img" --yes --force
mkdir -p missing && cp -R sample/. missing/ && rm missing/sys/bi2.bin
win build missing -o m.img --yes
[ "$STATUS" -eq 1 ] && grep -q "bi2" "$W/stderr" && [ ! -e m.img ] && ok || fail "a missing bi2.bin: $STATUS $ERR"
"$NATIVE" build missing -o m.img --yes </dev/null >"$W/nstdout" 2>"$W/nstderr"
# The same message but for the separators and the system's reason.
[ "$(sed 's/\\/\//g; s/: [^:]*$//' "$W/stderr")" = "$(sed 's/: [^:]*$//' "$W/nstderr")" ] && ok ||
  fail "the missing piece's message differs: $ERR / $(cat "$W/nstderr")"
win build sample -o "sample\\files\\inside.img" --yes
[ "$STATUS" -eq 1 ] && [ ! -e sample/files/inside.img ] && grep -qi "inside" "$W/stderr" && ok ||
  fail "an output inside the source: $STATUS $ERR"
mkdir -p huge && cp -R sample/. huge/ && truncate -s 4G huge/files/four.bin
win build huge -o huge.img --yes
[ "$STATUS" -eq 1 ] && [ ! -e huge.img ] && grep -q "four.bin" "$W/stderr" && ok || fail "a file of 4 GiB: $STATUS $ERR"
rm -f huge/files/four.bin
expect 1 "" extract p.img back
grep -q "is not empty" "$W/stderr" && ok || fail "extract into a full folder: $ERR"
# Names Windows cannot store, from an image built on Linux: refused by name.
cp -R sample unix-names
printf 'x' >unix-names/files/con.txt
nat build unix-names -o unix-names.img --yes
expect 1 "" extract unix-names.img unix-out
grep -qF 'refusing the file name "con.txt": Windows reserves the name for a device' "$W/stderr" && ok ||
  fail "a device name: $ERR"
rm unix-names/files/con.txt && printf 'x' >unix-names/files/'what?.txt'
nat build unix-names -o unix-names.img --yes --force
rm -rf unix-out
expect 1 "" extract unix-names.img unix-out
grep -qF "refusing the file name \"what?.txt\": Windows forbids the character '?' in a name" "$W/stderr" && ok ||
  fail "a forbidden character: $ERR"
# Links in the way are never followed (made on the Linux side: wine shows a
# symbolic link as a reparse point).
mkdir -p linked/sys outside
printf 'keep' >outside/main.dol
ln -s "$W/outside/main.dol" linked/sys/main.dol
ln -s "$W/outside" linked/files
expect 1 "" extract p.img linked --force
grep -qF "files exists and is not a directory (a link or junction is never followed)" "$W/stderr" && ok ||
  fail "a link to a directory: $ERR"
[ "$(cat outside/main.dol)" = keep ] && [ ! -e outside/README.txt ] && ok || fail "a link was written through"
rm linked/files
expect 0 "" extract p.img linked --force
[ ! -L linked/sys/main.dol ] && cmp -s linked/sys/main.dol sample/sys/main.dol && [ "$(cat outside/main.dol)" = keep ] &&
  ok || fail "a link to a file was written through"
# The image being extracted is never replaced.
mkdir -p self && cp p.img self/partition.bin
expect 1 "" extract self/partition.bin self --force
grep -q "it is the image being extracted" "$W/stderr" && cmp -s self/partition.bin p.img && ok ||
  fail "extract over its own image: $ERR"

step "names and paths as Windows reads them"
# A path rooted at the current drive (Z: here) is a path, not an option.
expect 0 "" inspect "$W/p.img"
grep -qx consistent "$W/stdout" && ok || fail "inspect of a path rooted at the drive: $OUT $ERR"
# A tree name Windows' path rules change when it is opened (a dot or space
# at its end) or a device's name, made on the Linux side: refused by name.
for name in 'trail.' 'space ' 'CON' 'nul.txt' 'com1.dat'; do
  rm -rf odd && cp -R sample odd && printf 'x' >"odd/files/$name"
  case $name in
    *. | *' ') why="Windows drops a dot or space at the end of a name" ;;
    *) why="Windows reserves the name for a device" ;;
  esac
  expect 1 "The entry odd\\files\\$name cannot be opened by its name: $why" build odd -o odd.img --yes
  [ ! -e odd.img ] && ok || fail "$name: an image was written"
done
# A folder or a path in the tree longer than the program's file calls take
# (fewer than 260 units): said so.
long=$(printf 'd%.0s' {1..100})
mkdir -p "deep/$long/$long"
cp -R sample/. "deep/$long/$long/"
expect 1 "The path deep/$long/$long/$long is longer than the system can open" build "deep/$long/$long/$long" -o l.img --yes
mkdir -p "deep/$long/$long/files/$long" && printf 'x' >"deep/$long/$long/files/$long/f"
expect 1 "The path deep/$long/$long\\files\\$long is longer than the system can open" build "deep/$long/$long" -o l.img --yes
expect 1 "deep/absent: no such folder" build deep/absent -o l.img --yes
rm -rf deep odd

step "a cancel (Ctrl-C)"
# A tree that takes a while: Ctrl-C reaches the program as the console's
# CTRL_C_EVENT (wine turns SIGINT into it), which cancels at the next file.
mkdir -p many && cp -R sample/. many/
for d in $(seq -w 1 40); do
  mkdir -p "many/files/d$d"
  head -c $((300 * 8191)) /dev/urandom | split -b 8191 -a 3 -d - "many/files/d$d/f"
done
nat build many -o ref-many.img --yes
wine "$EXE" build many -o many.img --yes </dev/null >/dev/null 2>"$W/cancel.err" &
runner=$!
# Once the size question is answered the writing pass begins: the signal
# goes to the program then (before, wine's loader may still be starting it).
for _ in $(seq 200); do
  grep -q "continue? yes" "$W/cancel.err" 2>/dev/null && break
  sleep 0.05
done
sleep 0.2
# The program itself: wine shows its Windows command line (another process,
# start.exe, may hold the same words).
pid=$(pgrep -f '^[A-Za-z]:.*vantrel\.exe build many' | head -n 1)
[ -n "$pid" ] && kill -INT "$pid"
wait "$runner"
status=$?
[ "$status" -eq 130 ] && ok || fail "Ctrl-C: exit status $status, not 130: $(cat "$W/cancel.err")"
grep -qF "vantrel: Partition file creation cancelled" <(tr -d '\r' <"$W/cancel.err") && ok ||
  fail "Ctrl-C: $(cat "$W/cancel.err")"
size=$(stat -c %s many.img 2>/dev/null || echo 0)
[ "$size" -gt 0 ] && [ "$size" -lt "$(stat -c %s ref-many.img)" ] && cmp -s -n "$size" many.img ref-many.img && ok ||
  fail "the cancelled image ($size bytes) is not the start of the whole image"
leftovers=$(find . -maxdepth 1 -name '*.tmp' -o -maxdepth 1 -name '.*vantrel-*')
[ -z "$leftovers" ] && ok || fail "a temporary file was left: $leftovers"
# An extraction, once it has written files: it ends before the next one,
# every file it wrote whole, the last one named.
wine "$EXE" extract ref-many.img cut </dev/null >/dev/null 2>"$W/cancel.err" &
runner=$!
for _ in $(seq 400); do
  [ "$(find cut/files -type f 2>/dev/null | head -n 20 | wc -l)" -ge 20 ] && break
  sleep 0.02
done
pid=$(pgrep -f '^[A-Za-z]:.*vantrel\.exe extract ref-many' | head -n 1)
[ -n "$pid" ] && kill -INT "$pid"
wait "$runner"
status=$?
last=$(tr -d '\r' <"$W/cancel.err" |
  sed -n 's/^vantrel: Extraction cancelled: every file written is whole, the last one \(.*\); the files after it were not written$/\1/p')
[ "$status" -eq 130 ] && [ -n "$last" ] && ok || fail "Ctrl-C in an extraction: status $status: $(cat "$W/cancel.err")"
written=$(find cut/files -type f | wc -l)
[ "$written" -lt "$(find many/files -type f | wc -l)" ] && ok || fail "the extraction was not cut short"
while IFS= read -r -d '' file; do
  cmp -s "$file" "many/files/${file#cut/files/}" || fail "$file is not whole after the cancel"
done < <(find cut/files -type f -print0)
rm -rf cut

step "on a console: the question, the progress bar, Ctrl-C"
# What the console showed: wine draws with escapes, a cursor step for each space.
screen() { tr -d '\r' <console.txt | sed 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g'; }
# script(1) gives wine a terminal, which it makes the program's console.
rm -f console.img
(sleep 2; printf 'y\r'; sleep 30) | timeout 60 script -qfec "wine '$EXE' build many -o console.img" /dev/null \
  >console.txt 2>&1
screen >console.plain
grep -q "Do you want to continue.*\[y/N\]" console.plain && ok || fail "no question on the console: $(tail -c 600 console.plain)"
grep -q "\[#*\.*\] *[0-9]*%" console.plain && ok || fail "no progress bar on the console: $(tail -c 600 console.plain)"
same console.img ref-many.img "the build answered on the console"
rm -f console.img
# Typed as the screen asks for it: y at the question, Ctrl-C once the bar shows.
mkfifo keys
# The terminal's Ctrl-C reaches the shell that script(1) starts as well (sh
# when SHELL is unset): the trap keeps it alive to print the program's status.
timeout 60 script -qfec "trap : INT; wine '$EXE' build many -o console.img; echo status=\$?" /dev/null <keys >console.txt 2>&1 &
typist=$!
exec 7>keys
typed=""
for _ in $(seq 600); do
  if [ -z "$typed" ] && screen | grep -q "y/N"; then
    printf 'y\r' >&7
    typed=y
  elif [ "$typed" = y ] && screen | grep -q "files"; then
    printf '\003' >&7
    typed=c
    break
  fi
  sleep 0.05
done
wait "$typist"
exec 7>&-
screen >console.plain
grep -q "status=130" console.plain && grep -q "creation cancelled" console.plain && ok ||
  fail "Ctrl-C on the console (typed: $typed): $(tail -c 600 console.plain)"

echo "$CHECKS checks passed, $FAILURES failed"
[ "$FAILURES" -eq 0 ]
