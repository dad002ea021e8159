# Shared by the end-to-end tests of the command line; sourced, not run.
# Each test script takes the path of the vantrel program as its argument.
set -u
export LC_ALL=C

VANTREL=$(realpath "${1:?usage: $0 path/to/vantrel}")
REPO=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
T=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-cli.XXXXXX")
FAILURES=0

cleanup() {
  chmod -R u+rwx "$T" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# Ends the test: 0 when no check failed.
finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# --- the fixture ------------------------------------------------------------

# make_fixture DIR: the sample inputs in the extracted layout (DIR/partition.bin,
# DIR/sys/..., DIR/files/), copied so that a test may change them.
make_fixture() {
  mkdir -p "$1"
  cp -R "$REPO/examples/sample/." "$1/"
}

# Hashes of every file below the given paths, to prove that nothing changed.
snapshot() {
  find "$@" -type f -print0 | sort -z | xargs -0 sha256sum
}

# expect_unchanged SNAPSHOT PATH...: the files are exactly as snapshotted.
expect_unchanged() {
  local before=$1
  shift
  [ "$(snapshot "$@")" = "$before" ] || fail "an input file was changed or removed"
}

# --- running vantrel --------------------------------------------------------

# run ARGS...: runs vantrel with no terminal; sets STATUS, OUT and ERR.
run() {
  "$VANTREL" "$@" </dev/null >"$T/stdout" 2>"$T/stderr"
  STATUS=$?
  OUT=$(cat "$T/stdout")
  ERR=$(cat "$T/stderr")
}

# expect_run STATUS MESSAGE ARGS...: runs vantrel; the exit status must be
# STATUS and standard error must hold the line "vantrel: MESSAGE" (no check
# when MESSAGE is empty).
expect_run() {
  local want=$1 message=$2
  shift 2
  run "$@"
  [ "$STATUS" -eq "$want" ] || fail "vantrel $* exited $STATUS, not $want; stderr: $ERR"
  if [ -n "$message" ] && ! grep -qxF "vantrel: $message" "$T/stderr"; then
    fail "vantrel $* did not say \"$message\"; stderr: $ERR"
  fi
}

expect_said_not() {
  if grep -qF "$1" "$T/stderr"; then fail "vantrel said \"$1\" where it must not"; fi
}

expect_absent() {
  [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$1 was created"
}

# --- vantrel on a terminal --------------------------------------------------
# vantrel runs under script(1), which gives it a pseudo-terminal as standard
# input and error; the test types into it through a FIFO and reads what it
# printed from TERM_LOG.

# on_terminal ARGS...: starts vantrel on a terminal, in the background.
on_terminal() {
  local command
  command=$(printf '%q ' "$VANTREL" "$@")
  TERM_LOG=$T/terminal.log
  rm -f "$T/keys" "$TERM_LOG"
  mkfifo "$T/keys"
  script -qefc "$command" /dev/null <"$T/keys" >"$TERM_LOG" 2>&1 &
  TERM_PID=$!
  exec {KEYS}>"$T/keys"
}

# wait_for_text TEXT [COUNT]: waits until vantrel has printed TEXT (COUNT
# times); false when it does not within a generous bound.
wait_for_text() {
  local i
  for ((i = 0; i < 300; i++)); do
    [ "$(grep -oF -- "$1" "$TERM_LOG" 2>/dev/null | wc -l)" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  return 1
}

type_keys() { printf "$1" >&"$KEYS"; }

# wait_for_exit: waits for vantrel to end; sets STATUS. When it does not end
# within a generous bound, script(1) is ended (vantrel loses its terminal and
# ends with it), and STATUS is "hung".
wait_for_exit() {
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$TERM_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$TERM_PID" 2>/dev/null; then
    kill -KILL "$TERM_PID" 2>/dev/null
    wait "$TERM_PID" 2>/dev/null
    STATUS=hung
  else
    wait "$TERM_PID"
    STATUS=$?
  fi
  exec {KEYS}>&-
}

# --- reading the image ------------------------------------------------------

# be32 FILE OFFSET: the big-endian 32-bit value at OFFSET, in decimal.
# shellcheck source=tools/bytes.sh
. "$REPO/tools/bytes.sh"
u8() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }

# wait_for_handler PID SIGNAL: until the process runs vantrel and catches
# SIGNAL (a name such as HUP), or it has ended, or 10 seconds have passed.
# (Until it runs vantrel, the process is the shell that started it, whose
# own handlers do not count.)
wait_for_handler() {
  local bit=$((1 << ($(kill -l "$2") - 1))) i caught
  for ((i = 0; i < 1000; i++)); do
    caught=$(awk '$1 == "SigCgt:" { print $2 }' "/proc/$1/status" 2>/dev/null) || return 0
    [ -n "$caught" ] || return 0
    [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$VANTREL" ] && (((0x$caught & bit) != 0)) && return 0
    sleep 0.01
  done
}

# cstring FILE OFFSET: the NUL-terminated string at OFFSET.
cstring() { tail -c +$(($2 + 1)) "$1" | head -c 256 | tr '\0' '\n' | head -n 1; }

# is_zero FILE OFFSET LENGTH: the range holds zero bytes only.
is_zero() { cmp -s -n "$3" -i "$2:0" "$1" /dev/zero; }

# same_bytes FILE OFFSET SOURCE LENGTH: LENGTH bytes of FILE at OFFSET are the
# first LENGTH bytes of SOURCE.
same_bytes() { cmp -s -n "$4" -i "$2:0" "$1" "$3"; }

size_of() { stat -c %s "$1"; }
