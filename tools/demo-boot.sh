#!/usr/bin/env bash
# After make demo: how to boot DEMO/disc.iso in the emulator, when it is
# installed, or how to get it.
#
# Usage: tools/demo-boot.sh DEMO
set -eu
demo=$(realpath "${1:?usage: $0 DEMO}")
emulator=/usr/games/dolphin-emu
echo
if [ -x "$emulator" ]; then
  "$(dirname "$0")/emulator-user.sh" "$demo/emulator"
  echo "$demo/disc.iso boots: the sample's program reads every file through the FST and reports"
  echo "path, size and CRC-32 in the emulator's log window (and $demo/emulator/Logs/dolphin.log)."
  echo "On a desktop:"
  echo "  $emulator -u $demo/emulator -e $demo/disc.iso"
else
  echo "$demo/disc.iso boots in the emulator (Dolphin), which is not installed here:"
  echo "  sudo apt-get install dolphin-emu     (Debian's package), then make demo again"
fi
