#!/usr/bin/env bash
# The packages make package writes, and cmake --install with a prefix:
# what each holds, and the programs run from them.
#
#   package_test.sh PACKAGE_DIR NATIVE_BUILD WIN64_PREFIX
#
# PACKAGE_DIR holds vantrel_VERSION_amd64.deb and vantrel-VERSION-windows.zip;
# NATIVE_BUILD is the Linux build they were made from; WIN64_PREFIX a 64-bit
# wine prefix to run the zip's vantrel.exe in (made when missing).
set -u
export LC_ALL=C.UTF-8

packages=$(realpath "${1:?usage: $0 PACKAGE_DIR NATIVE_BUILD WIN64_PREFIX}")
native=$(realpath "${2:?}")
prefix=$(realpath -m "${3:?}")
repo=$(realpath "$(dirname "$0")/../..")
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
expected=$(printf '%s\n' ./usr/bin/vantrel ./usr/share/doc/vantrel/README.md ./usr/share/man/man1/vantrel.1.gz | sort)
check "package files: $contents" [ "$contents" = "$expected" ]
dpkg-deb -x "$deb" "$T/root" || exit 1
check "installed README" cmp -s "$T/root/usr/share/doc/vantrel/README.md" "$repo/README.md"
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
unended=$("$vantrel" --help-all | grep -E '^ {2}\S' | grep -v '^  or:  ' | cut -c33- | grep -vE '\.$|^$')
check "every text of the help ends its sentence: $unended" [ -z "$unended" ]

echo "== cmake --install with a prefix"
cmake --install "$native" --prefix "$T/prefix" >"$T/install.log" || { cat "$T/install.log" >&2; exit 1; }
for file in bin/vantrel share/man/man1/vantrel.1.gz share/doc/vantrel/README.md; do
  check "installed $file under the prefix" [ -f "$T/prefix/$file" ]
done
check "nothing installed outside the prefix" bash -c "! grep -v '$T/prefix' '$T/install.log' | grep -q '^-- Installing'"
check "vantrel from the prefix" [ "$("$T/prefix/bin/vantrel" --version)" = "vantrel $version" ]

echo "== the Windows zip"
names=$(unzip -Z1 "$zip" | sort)
check "zip files: $names" [ "$names" = "$(printf '%s\n' README.txt Vantrel.exe vantrel.exe | sort)" ]
unzip -q "$zip" -d "$T/zip" || exit 1
check "Vantrel.exe is the 32-bit dialog program" grep -q 'PE32 executable (GUI) Intel 80386' <(file "$T/zip/Vantrel.exe")
check "vantrel.exe is the 64-bit command line" grep -q 'PE32+ executable (console) x86-64' <(file "$T/zip/vantrel.exe")
# One file each, the runtime linked in: only system libraries are imported.
for exe in Vantrel.exe vantrel.exe; do
  imports=$(objdump -p "$T/zip/$exe" | sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
  foreign=$(grep -v -x -E 'kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|comdlg32.dll|shell32.dll|ole32.dll|advapi32.dll|msvcrt.dll|bcrypt.dll|api-ms-win-[a-z0-9-]+\.dll' <<<"$imports")
  check "$exe imports only system libraries (not: $foreign)" [ -z "$foreign" ]
done
check "README.txt has Windows line ends" bash -c "[ \"\$(grep -c \$'\\r\$' '$T/zip/README.txt')\" = \"\$(wc -l <'$T/zip/README.txt')\" ]"
check "README.txt is the README" cmp -s <(tr -d '\r' <"$T/zip/README.txt") "$repo/README.md"
# vantrel.exe from the zip, run in a 64-bit prefix.
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$repo/tests/wine/wine-prefix.sh" start "$prefix" || exit 1
(cd "$T" && wine "$T/zip/vantrel.exe" build "$(realpath --relative-to="$T" "$repo/examples/sample")" -o zip.img --yes -q \
  </dev/null >"$T/wine.log" 2>&1)
check "an image from the zip's vantrel.exe: $(cat "$T/wine.log")" cmp -s "$T/zip.img" "$T/ref.img"
"$repo/tests/wine/wine-prefix.sh" stop "$prefix"

echo "$CHECKS passed, $FAILURES failed"
[ "$FAILURES" -eq 0 ]
