#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing. Usage: tools/install-deps.sh build|test|package|bench|all
#   build:   what the Linux build needs (and make demo, and make check)
#   test:    also what the Linux tests ask (the emulator's disc verifier and
#            the emulator, the sample's assembler, ...)
#   package: also what makes and checks the packages
#   bench:   also what make bench asks (strace counts the update's writes)
#   all:     also the Windows cross-build, wine and the fuzzer
set -euo pipefail

what=${1:-all}
build=(cmake make g++ libgtest-dev libgmock-dev googletest libcli11-dev nlohmann-json3-dev libssl-dev)
# dolphin-emu brings dolphin-tool, the emulator's disc verifier that the disc
# image tests ask, and the emulator that boots the sample (procps: the boot
# test finds it by its parent's id to stop it); binutils-powerpc-linux-gnu
# assembles the sample's apploader and program; acl the setfacl of the test
# of a file readable through an ACL entry; clang-format checks the sources'
# layout.
test=(dolphin-emu procps binutils-powerpc-linux-gnu python3 acl clang-format)
# help2man the man page; dpkg-dev, file, unzip, man-db and bsdextrautils
# (col) make and check the packages.
package=(help2man dpkg-dev file unzip man-db bsdextrautils)
# The dialog program is 32-bit (i686), the command line 64-bit (x86_64, run
# by wine64 in a 64-bit prefix).
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 fonts-wine xvfb xdotool imagemagick)
fuzz=(clang libclang-rt-14-dev)

wanted=("${build[@]}")
case $what in
build) ;;
test) wanted+=("${test[@]}") ;;
package) wanted+=("${package[@]}") ;;
bench) wanted+=(strace) ;;
all) wanted+=("${test[@]}" "${package[@]}" "${windows[@]}" "${fuzz[@]}") ;;
*) echo "usage: $0 build|test|package|bench|all" >&2; exit 2 ;;
esac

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

# Another package manager at work (an unattended upgrade, apt in another
# terminal) holds apt's locks: wait for it to finish, up to LOCK_WAIT seconds
# (VANTREL_APT_LOCK_WAIT), rather than fail at once. apt-get install waits
# for the dpkg lock itself (DPkg::Lock::Timeout); apt-get update does not
# wait for the package lists' lock, so it is tried again while another
# holds it.
lock_wait=${VANTREL_APT_LOCK_WAIT:-600}
apt_update() {
  local waited=0 log
  log=$(mktemp)
  until LC_ALL=C apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq 2>"$log"; do
    if ! grep -q '^E: Could not get lock' "$log" || [ "$waited" -ge "$lock_wait" ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "Waiting for another package manager to finish (at most ${lock_wait} s)..." >&2
    sleep 5
    waited=$((waited + 5))
  done
  cat "$log" >&2
  rm -f "$log"
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt_update
apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends "${missing[@]}"
