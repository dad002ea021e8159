#!/usr/bin/env bash
# The Windows zip unpacked as Windows unpacks it, and both programs started
# from where they land. Runs inside a wine session (tests/wine/wine-session.sh:
# WINEPREFIX and DISPLAY set).
#
#   zip_under_wine.sh ZIP DRIVER VERSION SAMPLE REFERENCE_IMAGE
#
# Each entry of ZIP is written, in the zip's order, through wine into a
# folder of the prefix's C: drive: wine looks names up ignoring case, as
# Windows does, so an entry whose name equals an earlier one's but for case
# replaces that file here as it would there. Then the folder must hold every
# entry, byte for byte; the command line answers --version and builds
# SAMPLE as REFERENCE_IMAGE is; and the dialog program starts, shows its
# main window (found by DRIVER, the tests' window driver) and ends on Exit.
# Prints a line per check; exits 1 when one failed.
set -u
zip=$(realpath "${1:?usage: $0 ZIP DRIVER VERSION SAMPLE REFERENCE_IMAGE}")
driver=$(realpath "${2:?}")
version=${3:?}
sample=$(realpath "${4:?}")
reference=$(realpath "${5:?}")

failures=0
ok() { echo "   ok: $*"; }
bad() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-zip-wine.XXXXXX")
folder=vantrel-$version
target=$WINEPREFIX/drive_c/$folder
cleanup() {
  [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null
  rm -rf "$work" "$target"
}
trap cleanup EXIT
rm -rf "$target"
unzip -q "$zip" -d "$work/zip" || exit 1

# Every wine call bounded, its output in files (never a pipe, which wine's
# background processes would hold open).
win() { timeout 60 wine "$@" </dev/null >"$work/out" 2>"$work/err"; }

win cmd /c mkdir "C:\\$folder" || bad "cannot make C:\\$folder: $(cat "$work/err")"
while IFS= read -r entry; do
  name=${entry%/}
  windows=${name//\//\\}
  if [ "$name" != "$entry" ]; then
    win cmd /c mkdir "C:\\$folder\\$windows" || bad "cannot make the folder $name: $(cat "$work/err")"
  else
    # Its folder, as an unzipper makes it when the zip lists none.
    if [[ $windows == *\\* ]]; then
      win cmd /c if not exist "C:\\$folder\\${windows%\\*}" mkdir "C:\\$folder\\${windows%\\*}" ||
        bad "cannot make the folder of $name: $(cat "$work/err")"
    fi
    source=$(realpath "$work/zip/$name")
    win cmd /c copy /b /y "Z:${source//\//\\}" "C:\\$folder\\$windows" ||
      bad "cannot write $name through wine: $(cat "$work/out" "$work/err")"
  fi
done < <(unzip -Z1 "$zip")

# What landed: every file of the zip, under its own name, with its bytes.
landed=$(cd "$target" && find . -type f | sed 's:^\./::' | sort)
expected=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
if [ "$landed" = "$expected" ]; then ok "unpacked under wine: $(echo $landed)"; else bad "unpacked under wine: $(echo $landed), not $(echo $expected)"; fi
while IFS= read -r name; do
  cmp -s "$target/$name" "$work/zip/$name" && ok "$name whole" || bad "$name is not the zip's"
done <<<"$expected"

# The command line, from its folder.
if win "C:\\$folder\\command-line\\vantrel.exe" --version && [ "$(tr -d '\r' <"$work/out")" = "vantrel $version" ]; then
  ok "command-line\\vantrel.exe --version: $(tr -d '\r' <"$work/out")"
else
  bad "command-line\\vantrel.exe --version: $(cat "$work/out" "$work/err")"
fi
win "C:\\$folder\\command-line\\vantrel.exe" build "Z:${sample//\//\\}" -o "C:\\$folder\\sample.img" --yes -q
cmp -s "$target/sample.img" "$reference" && ok "command-line\\vantrel.exe builds the sample" ||
  bad "command-line\\vantrel.exe does not build the sample: $(cat "$work/out" "$work/err")"
rm -f "$target/sample.img"

# The dialog program, started where it landed under its own name (its
# message boxes take their caption from it): its main window appears, and
# Exit ends it.
caption="Wii Vantrel v$version"
(cd "$target" && exec timeout 60 wine Vantrel.exe </dev/null >"$work/dialog.log" 2>&1) &
program_pid=$!
if timeout 30 wine "$driver" wait "$caption" 20000 </dev/null >/dev/null 2>"$work/driver.err"; then
  ok "Vantrel.exe shows its window \"$caption\""
  timeout 30 wine "$driver" click "$caption" 1 </dev/null >/dev/null 2>>"$work/driver.err" || bad "cannot press Exit: $(cat "$work/driver.err")"
  for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    bad "Vantrel.exe did not end on Exit"
  else
    wait "$program_pid"
    status=$?
    program_pid=
    [ "$status" -eq 0 ] && ok "Vantrel.exe ends on Exit" || bad "Vantrel.exe ended with status $status: $(cat "$work/dialog.log")"
  fi
else
  bad "Vantrel.exe shows no window \"$caption\": $(cat "$work/driver.err" "$work/dialog.log")"
fi

[ "$failures" -eq 0 ]
