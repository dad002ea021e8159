#!/usr/bin/env bash
# Writes the packages into OUT: the Debian package of the Linux build (CPack)
# and the Windows zip:
#   Vantrel.exe                the dialog program (32-bit)
#   command-line/vantrel.exe   the command line (64-bit), in a folder of its
#                              own: Windows' file names ignore case, and
#                              beside Vantrel.exe it would replace it
#   README.txt, LICENSE.txt    the README and the licence, with Windows line
#                              ends
#   docs/                      the guides (their text with Windows line ends)
#                              and the screenshots
# both programs stripped.
#
#   tools/package.sh NATIVE_BUILD WIN_BUILD WIN64_BUILD OUT
set -euo pipefail
native=$(realpath "$1")
win=$(realpath "$2")
win64=$(realpath "$3")
out=$(realpath -m "$4")
repo=$(realpath "$(dirname "$0")/..")
# The version the build took from its project().
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")

rm -rf "$out"
mkdir -p "$out"
cmake --build "$native" --target vantrel_man >/dev/null
(cd "$native" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"

stage="$out/windows"
mkdir -p "$stage/command-line"
i686-w64-mingw32-strip -o "$stage/Vantrel.exe" "$win/ui/Vantrel.exe"
x86_64-w64-mingw32-strip -o "$stage/command-line/vantrel.exe" "$win64/cli/vantrel.exe"
sed 's/\r*$/\r/' "$repo/README.md" >"$stage/README.txt"
sed 's/\r*$/\r/' "$repo/LICENSE" >"$stage/LICENSE.txt"
(cd "$repo" && find docs -type f) | while read -r doc; do
  mkdir -p "$stage/$(dirname "$doc")"
  case $doc in
  *.md) sed 's/\r*$/\r/' "$repo/$doc" >"$stage/$doc" ;;
  *) cp "$repo/$doc" "$stage/$doc" ;;
  esac
done
(cd "$stage" && cmake -E tar cf "$out/vantrel-$version-windows.zip" --format=zip \
  Vantrel.exe command-line/vantrel.exe README.txt LICENSE.txt docs)
rm -rf "$stage"
ls "$out"/*.deb "$out"/*.zip
