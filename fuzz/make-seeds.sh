#!/usr/bin/env bash
# make-seeds.sh VANTREL OUTDIR: builds images with VANTREL from small
# generated inputs and writes them to OUTDIR in the fuzz target's compact
# form (boot.bin, then everything from partition-data offset 0x2440 on).
set -euo pipefail
VANTREL=${1:?usage: $0 path/to/vantrel outdir}
OUT=${2:?usage: $0 path/to/vantrel outdir}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-seeds.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# fill COUNT CHAR: COUNT bytes of CHAR.
fill() { head -c "$1" /dev/zero | tr '\0' "$2"; }

# shellcheck source=tools/bytes.sh
. "$(dirname "$0")/../tools/bytes.sh"

# inputs DIR APPLOADER_BODY DOL_TEXT: the five files, small and valid.
inputs() {
  local dir=$1
  mkdir -p "$dir/sys" "$dir/files"
  head -c $((0x20000)) /dev/zero >"$dir/partition.bin"
  { printf 'VSEED1'; head -c $((0x440 - 6)) /dev/zero; } >"$dir/sys/boot.bin"
  head -c $((0x2000)) /dev/zero >"$dir/sys/bi2.bin"
  { printf '2026/12/12\0\0\0\0\0\0'; be32 $((0x81200000)); be32 "$2"; be32 0; be32 0
    fill "$2" A; } >"$dir/sys/apploader.img"
  { be32 $((0x100)); head -c $((0x44)) /dev/zero; be32 $((0x80004000)); head -c $((0x44)) /dev/zero; be32 "$3"
    head -c $((0x4C)) /dev/zero; be32 $((0x80004000)); head -c $((0x1C)) /dev/zero
    fill "$3" D; } >"$dir/sys/main.dol"
}

# tree NAME ENTRY...: "path:size" files, "path/" directories.
seed() {
  local name=$1 dir=$WORK/$1
  shift
  inputs "$dir" $((0x40)) $((0x80))
  local entry
  for entry in "$@"; do
    if [[ $entry == */ ]]; then
      mkdir -p "$dir/files/$entry"
    else
      mkdir -p "$(dirname "$dir/files/${entry%:*}")"
      fill "${entry##*:}" f >"$dir/files/${entry%:*}"
    fi
  done
  "$VANTREL" build "$dir" -o "$dir.img" --yes -q
  { dd if="$dir.img" iflag=skip_bytes,count_bytes skip=$((0x20000)) count=$((0x440)) status=none
    tail -c +$((0x22440 + 1)) "$dir.img"; } >"$OUT/$name"
}

seed empty
seed flat a.txt:5 b:0 c.bin:3 README:64
seed nested dir/ dir/sub/ dir/sub/deep:7 dir/x:1 e/ z:9
seed dots .hidden:2 ...:1 a.b.:3 .d/.e/f:4
seed wide $(for i in $(seq 1 40); do printf 'f%02d:%d ' "$i" "$((i % 7))"; done)
