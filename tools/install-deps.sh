#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing. Usage: tools/install-deps.sh native|all
#   native: what the Linux build, its tests (the disc verifier among them) and the demo need
#   all:    also the Windows cross-build, wine and the fuzzer
set -euo pipefail

what=${1:-all}
# dolphin-emu brings dolphin-tool, the emulator's disc verifier that the disc
# image tests ask, and the emulator that boots the sample (procps: the boot
# test finds it by its parent's id to stop it); libssl-dev the SHA-1 of the
# disc hashes; binutils-powerpc-linux-gnu assembles the sample's apploader
# and program; acl the setfacl of the test of a file readable through an
# ACL entry; help2man the man page; dpkg-dev, file, unzip, man-db and
# bsdextrautils (col) make and check the packages.
native=(cmake make g++ libgtest-dev libgmock-dev googletest libcli11-dev nlohmann-json3-dev libssl-dev dolphin-emu
        procps binutils-powerpc-linux-gnu python3 acl clang-format help2man dpkg-dev file unzip man-db bsdextrautils)
# The dialog program is 32-bit (i686), the command line 64-bit (x86_64, run
# by wine64 in a 64-bit prefix).
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 fonts-wine xvfb xdotool imagemagick)
fuzz=(clang libclang-rt-14-dev)

wanted=("${native[@]}")
if [ "$what" = all ]; then
  wanted+=("${windows[@]}" "${fuzz[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root (or install them yourself) and try again." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
