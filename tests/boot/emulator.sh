# shellcheck shell=bash
# Booting a disc in Debian's emulator (dolphin-emu-nogui), always bounded;
# sourced after tests/cli/lib.sh, not run.
#
# The bounds: the emulator runs headless without video or sound, SD card off,
# in a user folder of its own under $T, under `timeout -k 5 60` (it ignores
# the first SIGTERM, hence the KILL 5 s later) and `ulimit -f` of 128 MiB
# (it sizes a 96 MiB shared-memory file for the console's memory, which the
# limit counts too). It is stopped (KILL, by its process id) as soon as the
# program or the apploader has logged its last line, or its log passes 1 MiB.

EMULATOR=$(command -v dolphin-emu-nogui || echo /usr/games/dolphin-emu-nogui)
readonly BOOT_SECONDS=60
readonly FILE_LIMIT_KIB=131072
readonly LOG_LIMIT=$((1024 * 1024))
# The lines after which nothing more comes: the program's last, or the
# apploader's when it stops the boot.
readonly LAST_LINE='N\[OSREPORT\]: (done|stopped): |apploader: the boot stops here'

# boot DISC NAME: boots DISC; the emulator's user folder is $T/NAME. Sets
# ENDED (how the run ended: "last line", "log limit", or "exited STATUS"),
# REPORT (the file of the program's lines) and APPLOADER (the apploader's).
boot() {
  local user=$T/$2 log pid emulator i
  rm -rf "$user"
  "$REPO/tools/emulator-user.sh" "$user"
  cat >"$user/Config/Dolphin.ini" <<'EOF'
[Core]
SkipIPL = True
WiiSDCard = False
WiiSDCardEnableFolderSync = False
EnableCheats = False
DSPHLE = True
[DSP]
Backend = No Audio Output
[Interface]
ConfirmStop = False
UsePanicHandlers = False
[Analytics]
PermissionAsked = True
Enabled = False
EOF
  log=$user/Logs/dolphin.log
  (
    ulimit -f $FILE_LIMIT_KIB
    exec timeout -k 5 $BOOT_SECONDS "$EMULATOR" -u "$user" -p headless -v Null -e "$1"
  ) >"$user/output" 2>&1 &
  pid=$!
  ENDED=
  for ((i = 0; i < BOOT_SECONDS * 20 + 200; i++)); do
    if grep -qE "$LAST_LINE" "$log" 2>/dev/null; then
      ENDED="last line"
    elif [ "$(stat -c %s "$log" 2>/dev/null || echo 0)" -gt $LOG_LIMIT ]; then
      ENDED="log limit"
    elif ! kill -0 $pid 2>/dev/null; then
      break
    fi
    [ -n "$ENDED" ] && break
    sleep 0.05
  done
  # The emulator is timeout's child.
  emulator=$(pgrep -P $pid)
  [ -n "$emulator" ] && kill -KILL "$emulator" 2>/dev/null
  wait $pid 2>/dev/null
  local status=$?
  [ -n "$ENDED" ] || ENDED="exited $status"
  REPORT=$T/$2.report
  APPLOADER=$T/$2.apploader
  # (The UART's lines end with the carriage return that ended them.)
  sed -n 's/^.* N\[OSREPORT\]: //p' "$log" | tr -d '\r' >"$REPORT"
  sed -n 's/^.* N\[OSREPORT_HLE\]: [0-9a-f]*->[0-9a-f]*| //p' "$log" >"$APPLOADER"
}
