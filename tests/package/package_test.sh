#!/usr/bin/env bash
# The packages make package writes, and cmake --install with a prefix:
# what each holds (the programs, the man page, the completion, the README,
# the licence), and the programs run from them.
#
#   package_test.sh PACKAGE_DIR NATIVE_BUILD WIN64_PREFIX DRIVER
#
# PACKAGE_DIR holds vantrel_VERSION_amd64.deb and vantrel-VERSION-windows.zip;
# NATIVE_BUILD is the Linux build they were made from; WIN64_PREFIX a 64-bit
# wine prefix to unpack the zip in and run its programs (made when missing);
# DRIVER the wine tests' window driver (vantrel_driver.exe), which finds the
# dialog program's window.
set -u
export LC_ALL=C.UTF-8

packages=$(realpath "${1:?usage: $0 PACKAGE_DIR NATIVE_BUILD WIN64_PREFIX}")
native=$(realpath "${2:?}")
prefix=$(realpath -m "${3:?}")
driver=$(realpath "${4:?}")
here=$(realpath "$(dirname "$0")")
repo=$(realpath "$here/../..")
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
deb=$packages/vantrel_${version}_amd64.deb
zip=$packages/vantrel-$version-windows.zip
T=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-package.XXXXXX")
trap 'rm -rf "$T"' EXIT

FAILURES=0
CHECKS=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}
check() { # WHAT COMMAND...: the command succeeds
  local what=$1
  shift
  if "$@"; then CHECKS=$((CHECKS + 1)); else fail "$what"; fi
}

for file in "$deb" "$zip"; do
  [ -f "$file" ] || { echo "FAIL: no $file (make package writes it)" >&2; exit 1; }
done

# The reference: the sample built by the Linux build.
"$native/cli/vantrel" build "$repo/examples/sample" -o "$T/ref.img" --yes -q </dev/null || exit 1

echo "== the Debian package"
check "package name" [ "$(dpkg-deb -f "$deb" Package)" = vantrel ]
check "package version" [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
check "package architecture" [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ]
depends=$(dpkg-deb -f "$deb" Depends)
check "dependencies on libcrypto and the C++ runtime: $depends" grep -q 'libssl3.*libstdc++6\|libstdc++6.*libssl3' <<<"$depends"
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
docs=$(cd "$repo" && find docs -type f | sort)
expected=$( (printf '%s\n' ./usr/bin/vantrel ./usr/share/doc/vantrel/README.md ./usr/share/doc/vantrel/copyright \
  ./usr/share/man/man1/vantrel.1.gz ./usr/share/bash-completion/completions/vantrel
  sed 's:^:./usr/share/doc/vantrel/:' <<<"$docs") | sort)
check "package files: $contents" [ "$contents" = "$expected" ]
dpkg-deb -x "$deb" "$T/root" || exit 1
check "installed README" cmp -s "$T/root/usr/share/doc/vantrel/README.md" "$repo/README.md"
check "installed guides" diff -r -q "$T/root/usr/share/doc/vantrel/docs" "$repo/docs"
# The licence in Debian's machine-readable format: its paragraphs, the
# copyright holders, and LICENSE's text under the licence's name.
copyright_holds() {
  python3 - "$1" "$repo/LICENSE" <<'EOF'
import sys
text = open(sys.argv[1]).read()
paragraphs = [p for p in text.split("\n\n") if p.strip()]
def fields(p):
    out, last = {}, None
    for line in p.strip("\n").split("\n"):
        if line.startswith(" "):
            out[last] += "\n" + line
        else:
            last, _, value = line.partition(":")
            out[last] = value.strip()
    return out
head, files, licence = (fields(p) for p in paragraphs)
assert head["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", head
assert head["Upstream-Name"] == "Vantrel", head
assert files == {"Files": "*", "Copyright": "The Vantrel developers", "License": "Expat"}, files
name, _, body = licence["License"].partition("\n")
assert name == "Expat", name
body = "\n".join("" if l == " ." else l[1:] for l in body.split("\n"))
upstream = open(sys.argv[2]).read()
assert "MIT License" in upstream and "Copyright (c) The Vantrel developers" in upstream, "LICENSE"
assert body.startswith("Permission is hereby granted") and upstream.rstrip().endswith(body.rstrip()), body
EOF
}
check "the copyright file: DEP-5, the MIT licence of The Vantrel developers" \
  copyright_holds "$T/root/usr/share/doc/vantrel/copyright"
check "installed vantrel --version" [ "$("$T/root/usr/bin/vantrel" --version)" = "vantrel $version" ]
"$T/root/usr/bin/vantrel" build "$repo/examples/sample" -o "$T/deb.img" --yes -q </dev/null
check "an image from the installed vantrel" cmp -s "$T/deb.img" "$T/ref.img"
# The man page: help2man's from --help, with the sections of our own.
zcat "$T/root/usr/share/man/man1/vantrel.1.gz" >"$T/vantrel.1"
for section in NAME SYNOPSIS DESCRIPTION '"EXIT STATUS"' '"SEE ALSO"'; do
  check "man page section $section" grep -q "^\.SH $section" "$T/vantrel.1"
done
check "man page lists the commands" grep -q 'inspect' "$T/vantrel.1"
page=$(MANWIDTH=100 man -l "$T/root/usr/share/man/man1/vantrel.1.gz" 2>/dev/null | col -bx | tr -s ' ')
check "man renders the page" grep -qE "vantrel .{1,3} assemble the data partition of a Wii disc" <<<"$page"
# Against the program's own help: every command it lists has its section in
# the page, holding every argument and option the command's --help names,
# and every text of the help is sentences that end.
vantrel=$T/root/usr/bin/vantrel
commands=$("$vantrel" --help | sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z]*\) .*/\1/p')
check "the program lists its commands: $commands" [ "$(wc -w <<<"$commands")" -ge 6 ]
for command in $commands; do
  section=$(awk -v heading="Command $command:" '$0 ~ "^ +Command [a-z]+:$" { on = ($1 " " $2 == heading) ; next } on' <<<"$page")
  names=$("$vantrel" "$command" --help | grep -oE '^  (-[a-zA-Z],)?(--?[a-z][a-z0-9-]*|[A-Z]+)( TEXT)?' |
    sed 's/ TEXT$//; s/^  //; s/,/ /g')
  for name in $names; do
    case $name in --help | -h | --help-all) continue ;; esac
    check "the man page's $command section names $name" grep -qE -- "(^|[ ,])$name( |,|$)" <<<"$section"
  done
done
# The bash completion: sourced by bash, it completes the commands the
# program lists and every option each command's --help names.
completion=$T/root/usr/share/bash-completion/completions/vantrel
complete_line() { # WORD...: what the completion offers for the last word
  bash -c 'source "$1" && shift && [ "$(complete -p vantrel)" = "complete -F _vantrel vantrel" ] &&
    COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) && _vantrel && printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" 2>/dev/null
}
check "the completion completes the commands: $(complete_line vantrel '' | xargs)" \
  [ "$(complete_line vantrel '' | sort | xargs)" = "$(sort <<<"$commands" | xargs)" ]
check "the completion completes ver to verify" [ "$(complete_line vantrel ver)" = verify ]
for command in $commands; do
  offered=$(complete_line vantrel "$command" -)
  for name in $("$vantrel" "$command" --help | grep -oE '^  (-[a-zA-Z],)?--?[a-z][a-z0-9-]*' | sed 's/,/ /g'); do
    check "the completion offers $command $name" grep -qx -- "$name" <<<"$offered"
  done
done
mkdir -p "$T/complete/sys" && : >"$T/complete/sys/main.dol"
check "the completion completes a path" [ "$(cd "$T/complete" && complete_line vantrel build --dol sys/m)" = sys/main.dol ]

unended=$("$vantrel" --help-all | grep -E '^ {2}\S' | grep -v '^  or:  ' | cut -c33- | grep -vE '\.$|^$')
check "every text of the help ends its sentence: $unended" [ -z "$unended" ]

echo "== cmake --install with a prefix"
cmake --install "$native" --prefix "$T/prefix" >"$T/install.log" || { cat "$T/install.log" >&2; exit 1; }
for file in bin/vantrel share/man/man1/vantrel.1.gz share/doc/vantrel/README.md share/doc/vantrel/copyright \
  share/bash-completion/completions/vantrel share/doc/vantrel/docs/command-line.md; do
  check "installed $file under the prefix" [ -f "$T/prefix/$file" ]
done
check "nothing installed outside the prefix" bash -c "! grep -v '$T/prefix' '$T/install.log' | grep -q '^-- Installing'"
check "vantrel from the prefix" [ "$("$T/prefix/bin/vantrel" --version)" = "vantrel $version" ]

echo "== the Windows zip"
names=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
check "zip files: $(echo $names)" \
  [ "$names" = "$( (printf '%s\n' LICENSE.txt README.txt Vantrel.exe command-line/vantrel.exe && echo "$docs") | sort)" ]
# Windows' file names ignore case: no two entries may be one name there.
clashes=$(unzip -Z1 "$zip" | sed 's:/$::' | tr '[:upper:]' '[:lower:]' | sort | uniq -d)
check "no two entries of the zip are one name when case is ignored: $clashes" [ -z "$clashes" ]
unzip -q "$zip" -d "$T/zip" || exit 1
check "Vantrel.exe is the 32-bit dialog program" grep -q 'PE32 executable (GUI) Intel 80386' <(file "$T/zip/Vantrel.exe")
check "command-line/vantrel.exe is the 64-bit command line" \
  grep -q 'PE32+ executable (console) x86-64' <(file "$T/zip/command-line/vantrel.exe")
# One file each, the runtime linked in: only system libraries are imported.
for exe in Vantrel.exe command-line/vantrel.exe; do
  imports=$(objdump -p "$T/zip/$exe" | sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
  foreign=$(grep -v -x -E 'kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|comdlg32.dll|shell32.dll|ole32.dll|advapi32.dll|msvcrt.dll|bcrypt.dll|api-ms-win-[a-z0-9-]+\.dll' <<<"$imports")
  check "$exe imports only system libraries (not: $foreign)" [ -z "$foreign" ]
done
for pair in README.txt:README.md LICENSE.txt:LICENSE $(grep '\.md$' <<<"$docs" | sed 's/.*/&:&/'); do
  file=$T/zip/${pair%%:*}
  check "${pair%%:*} has Windows line ends" [ "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" ]
  check "${pair%%:*} is ${pair#*:}" cmp -s <(tr -d '\r' <"$file") "$repo/${pair#*:}"
done
for shot in $(grep -v '\.md$' <<<"$docs"); do
  check "$shot in the zip" cmp -s "$T/zip/$shot" "$repo/$shot"
done
# Unpacked under wine as Windows unpacks it, both programs started where
# they land, in a wine session of their own (an X server for the window).
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
check "the zip unpacked under wine, both programs started from it" "$repo/tests/wine/wine-session.sh" "$prefix" \
  timeout 240 "$here/zip_under_wine.sh" "$zip" "$driver" "$version" "$repo/examples/sample" "$T/ref.img"

echo "$CHECKS passed, $FAILURES failed"
[ "$FAILURES" -eq 0 ]
