#!/usr/bin/env bash
# Prepares a user folder for the emulator (Dolphin, `-u DIR`) in which what
# the sample's apploader and program report is written to DIR/Logs/dolphin.log:
# the program's lines (the console's debug UART) under OSREPORT, the
# apploader's (the boot code's report function) under OSREPORT_HLE. Only
# those, the boot's own notices and errors are logged.
#
# Usage: tools/emulator-user.sh DIR
set -eu

dir=${1:?usage: $0 DIR}
mkdir -p "$dir/Config" "$dir/Logs"
cat >"$dir/Config/Logger.ini" <<'EOF'
[Options]
Verbosity = 2
WriteToFile = True
WriteToConsole = False
WriteToWindow = True
[Logs]
BOOT = True
MASTER = True
OSREPORT = True
OSREPORT_HLE = True
EOF
# On a desktop, the log window open from the start.
cat >"$dir/Config/Qt.ini" <<'EOF2'
[logging]
logvisible=true
EOF2
