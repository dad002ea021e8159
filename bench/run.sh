#!/usr/bin/env bash
# Benchmark of `vantrel build` against two baselines that copy the same bytes
# on the same machine in the same run:
#   rw    a plain read/write concatenation of the files, in FST order, through
#         one 1 MiB buffer (bench/concat.cpp)
#   cat   cat of the files in FST order
#   walk  one walk over the tree that learns every size (find -printf %s)
# on three generated trees (bench/make-tree.cpp):
#   large    about 1 GiB in 200 files of mixed sizes
#   small    100,000 files of 0 to 4095 bytes in nested directories
#   entries  262,143 entries below the root: the FST's 262,144 exactly
# Every input is read once before timing (warm page cache for all), every run
# starts after a sync with no output file, the tools take turns in rounds, a
# time is the median over BENCH_RUNS rounds, and a ratio the median of the
# rounds' own ratios (a slow spell of a shared machine hits the runs of one
# round alike, and cancels out). The outputs go to /dev/shm when it
# has room (BENCH_OUT overrides): every tool writes the same bytes there, and
# the disk's writeback, which on a shared machine varies several-fold from
# run to run, stays out of the comparison.
#
# On the large tree, whole disc images too, against the plain build in the
# same rounds:
#   disc    vantrel build --disc (no hashes)
#   hashed  vantrel build --disc --hashed (H0-H3 hashes of every cluster)
#
# Targets: large within 1.1x of rw; small within 1.5x of rw + walk; on large,
# disc within 1.05x and hashed within 1.4x of the plain build; peak RSS at
# most 16 MiB on every tree and for every disc. Exits 1 when one is missed.
#
# Usage: bench/run.sh path/to/vantrel
# Environment: BENCH_RUNS (default 9), BENCH_TREES (default "large small
# entries"), TMPDIR (where the trees go: about 2.5 GiB free is needed),
# BENCH_OUT (directory for the outputs: about 1.1 GiB).
set -eu
export LC_ALL=C

VANTREL=$(realpath "${1:?usage: bench/run.sh path/to/vantrel}")
HERE=$(realpath "$(dirname "$0")")
SAMPLE=$(realpath "$HERE/../examples/sample")
RUNS=${BENCH_RUNS:-9}
TREES=${BENCH_TREES:-large small entries}
W=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench.XXXXXX")
O=${BENCH_OUT:-}
if [ -z "$O" ]; then
  O=$W
  [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((3 << 20)) ] && O=/dev/shm
fi
O=$(mktemp -d "$O/vantrel-bench-out.XXXXXX")
trap 'rm -rf "$W" "$O"' EXIT

mkdir "$W/bin"
for tool in measure concat make-tree; do
  g++ -std=c++20 -O2 -Wall -Wextra -o "$W/bin/$tool" "$HERE/$tool.cpp"
done

OUT=$O/out.img

# build TREE [OPTION...]: vantrel's build of the tree with the sample's pieces.
build() {
  local tree=$1
  shift
  "$W/bin/measure" "$W/result" "$VANTREL" build --partition "$SAMPLE/partition.bin" \
    --boot "$SAMPLE/sys/boot.bin" --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" \
    --dol "$SAMPLE/sys/main.dol" --source "$tree" -o "$OUT" --yes --force --quiet "$@"
}

# run_tool TOOL TREE LIST: one timed run; prints "SECONDS KIB".
run_tool() {
  local tool=$1 tree=$2 list=$3
  rm -f "$OUT"
  sync
  case $tool in
  vantrel) build "$tree" ;;
  disc) build "$tree" --disc ;;
  hashed) build "$tree" --disc --hashed ;;
  rw) "$W/bin/measure" "$W/result" "$W/bin/concat" "$list" "$OUT" ;;
  cat) "$W/bin/measure" "$W/result" sh -c 'xargs -0 -a "$1" cat >"$2"' sh "$list" "$OUT" ;;
  walk) "$W/bin/measure" "$W/result" sh -c 'find "$1" -printf "%s\n" >/dev/null' sh "$tree" ;;
  esac || { echo "bench: $tool failed on $tree" >&2; exit 1; }
  cat "$W/result"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
max() { sort -g | tail -n 1; }

# The image's data area must be the files' bytes in the baseline's order, each
# padded to 4 bytes: the two copy the same bytes.
check_same_bytes() {
  local tree=$1 list=$2 image=$O/check.img padded=$W/check.pad
  "$VANTREL" build --partition "$SAMPLE/partition.bin" --boot "$SAMPLE/sys/boot.bin" \
    --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" \
    --source "$tree" -o "$image" --yes --force --quiet
  "$W/bin/concat" "$list" "$padded" --pad4
  local start=$(($(stat -c %s "$image") - $(stat -c %s "$padded")))
  if [ $(((start - 0x20000) % 0x8000)) -ne 0 ] || ! cmp -s -i "$start:0" "$image" "$padded"; then
    echo "bench: the image's data area is not the baseline's bytes" >&2
    exit 1
  fi
  rm -f "$image" "$padded"
}

summary=()
missed=0
target() { # NAME MET(1/0) TEXT
  summary+=("$([ "$2" = 1 ] && echo "met   " || echo "MISSED") $1: $3")
  [ "$2" = 1 ] || missed=1
}
echo "vantrel: $VANTREL; outputs in $O; $RUNS rounds"
echo "median s and MiB/s: median of the rounds; vantrel/x: median of the rounds' ratios"
printf '%-8s %-8s %10s %10s %10s %12s\n' tree tool "median s" "MiB/s" "peak MiB" "vantrel/x"
for name in $TREES; do
  tree=$W/$name
  read -r files bytes < <("$W/bin/make-tree" "$name" "$tree" "$W/$name.list")
  xargs -0 -a "$W/$name.list" cat >/dev/null # warm the page cache, for every tool alike
  find "$tree" -printf '%s\n' >/dev/null
  check_same_bytes "$tree" "$W/$name.list"

  # Each round runs every tool once; a ratio compares vantrel with a baseline
  # within one round, so that a slow spell of the machine, which hits the
  # runs next to each other alike, cancels out.
  tools="vantrel rw cat walk"
  [ "$name" = large ] && tools+=" disc hashed"
  declare -A times=() rss=() ratios=()
  for ((r = 0; r < RUNS; r++)); do
    declare -A now=()
    for tool in $tools; do
      read -r s k < <(run_tool $tool "$tree" "$W/$name.list")
      now[$tool]=$s
      times[$tool]+="$s "
      rss[$tool]+="$k "
    done
    for base in rw cat walk; do
      ratios[$base]+="$(awk -v v="${now[vantrel]}" -v b="${now[$base]}" 'BEGIN { print v / b }') "
    done
    ratios[rw+walk]+="$(awk -v v="${now[vantrel]}" -v r="${now[rw]}" -v w="${now[walk]}" 'BEGIN { print v / (r + w) }') "
    # A disc against the plain build: its own time over vantrel's.
    for disc in disc hashed; do
      [ -n "${now[$disc]:-}" ] &&
        ratios[$disc]+="$(awk -v d="${now[$disc]}" -v v="${now[vantrel]}" 'BEGIN { print d / v }') "
    done
  done
  declare -A med=() peaks=()
  for tool in $tools; do
    med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    peak=$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | max)
    peaks[$tool]=$peak
    ratio=
    [ $tool = vantrel ] || ratio=$(tr ' ' '\n' <<<"${ratios[$tool]}" | grep . | median)
    # For a disc the ratio is the other way round: the disc over the plain build.
    case $tool in disc | hashed) ratio="$ratio (/vantrel)" ;; esac
    awk -v t="$name" -v tool=$tool -v s="${med[$tool]}" -v b="$bytes" -v k="$peak" -v q="$ratio" \
      'BEGIN { split(q, p, " "); printf "%-8s %-8s %10.3f %10.1f %10.1f %12s %s\n", t, tool, s, b / 1048576 / s,
               k / 1024, q == "" ? "" : sprintf("%.2fx", p[1]), p[2] }'
  done
  echo "         ($files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB of data)"

  case $name in
  large)
    q=$(tr ' ' '\n' <<<"${ratios[rw]}" | grep . | median)
    target large "$(awk -v q="$q" 'BEGIN { print (q <= 1.1) }')" \
      "vantrel / rw = $(awk -v q="$q" 'BEGIN { printf "%.2f", q }') <= 1.1 (median of the rounds' ratios)"
    for disc in disc hashed; do
      limit=$([ $disc = disc ] && echo 1.05 || echo 1.4)
      q=$(tr ' ' '\n' <<<"${ratios[$disc]}" | grep . | median)
      target "large $disc" "$(awk -v q="$q" -v l="$limit" 'BEGIN { print (q <= l) }')" \
        "$disc / vantrel = $(awk -v q="$q" 'BEGIN { printf "%.2f", q }') <= $limit (median of the rounds' ratios)"
      target "large $disc" "$([ "${peaks[$disc]}" -le 16384 ] && echo 1 || echo 0)" \
        "$disc peak RSS $(awk -v k="${peaks[$disc]}" 'BEGIN { printf "%.1f", k / 1024 }') MiB <= 16 MiB"
    done ;;
  small)
    q=$(tr ' ' '\n' <<<"${ratios[rw+walk]}" | grep . | median)
    target small "$(awk -v q="$q" 'BEGIN { print (q <= 1.5) }')" \
      "vantrel / (rw + walk) = $(awk -v q="$q" 'BEGIN { printf "%.2f", q }') <= 1.5 (median of the rounds' ratios)" ;;
  esac
  target "$name" "$([ "${peaks[vantrel]}" -le 16384 ] && echo 1 || echo 0)" \
    "vantrel peak RSS $(awk -v k="${peaks[vantrel]}" 'BEGIN { printf "%.1f", k / 1024 }') MiB <= 16 MiB"

  rm -rf "$tree" "$W/$name.list" "$OUT"
  unset times rss ratios med now peaks
done

echo
printf '%s\n' "${summary[@]}"
exit $missed
