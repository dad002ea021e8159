#!/usr/bin/env bash
# Benchmark of `vantrel build` against two baselines that copy the same bytes
# on the same machine in the same run:
#   rw    a plain read/write concatenation of the files, in FST order, through
#         one 1 MiB buffer (bench/concat.cpp)
#   cat   cat of the files in FST order
#   walk  one walk over the tree that learns every size (find -printf %s)
# and, to show what the sizing pass costs with all its checks, vantrel's
# sizing pass alone (`sizing`: the build answered No at the size question,
# against one walk).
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
# run to run, stays out of the comparison. Just before every timed run, as
# much memory as it may write is touched and let go (bench/prefault.cpp): on
# a virtual machine that hands freed memory back to its host, whichever tool
# writes first into memory freed a few seconds before pays the host's faults
# (1 to 3 s on the 1 GiB tree, where the write takes 0.4 s).
#
#
# Cold mode (when run as root, unless BENCH_COLD=0): every tree once more with
# the caches dropped before every timed run of every tool (sync; echo 3 >
# /proc/sys/vm/drop_caches), so that the tree is read from the disk as on the
# day after it was extracted. The outputs stay in /dev/shm, which dropping
# leaves alone.
#
# Whole disc images, on the large tree warm, against the plain build in the
# same rounds:
#   disc    vantrel build --disc (no hashes)
#   hashed  vantrel build --disc --hashed (H0-H3 hashes of every cluster)
#
# The readers, warm, on every tree, against limits measured in the same
# rounds (bench/limits.cpp, bench/sha1-floor.cpp):
#   extract  vantrel extract of the tree's image, against write + read:
#            `write` makes the same directories and files from memory
#            (mkdir, or open, write, close, files opened relative to their
#            directory), `read` reads the image once front to back
#   xdisc    the same for the tree's hashed disc (large and small trees),
#            against dwrite + dread (the disc read from its partition on,
#            which is what an extraction reads of it)
#   verify   vantrel verify of the image, against `build` of the same tree
#   idisc    vantrel inspect of the hashed disc, against `sha1`: SHA-1 of
#            every cluster's data in 0x400-byte blocks (its H0 hashes) on
#            two threads, each reading and hashing every other group
#   list, inspect  of the image
# Each reader writes to (or reads from) BENCH_OUT like the build.
#
# The kept layout, on every tree, against the plain build in the same rounds:
#   keep    vantrel build --keep-layout with the FST, boot.bin and header of
#           the tree's own image (cut out of it once, as an extraction holds
#           them): every file keeps its offset, the same image
#
# Targets: warm, large within 1.05x of rw and small within 1.0x of rw + walk;
# cold, large no slower than rw and small within 0.5x of rw + walk; disc
# within 1.05x and hashed within 1.4x of the plain build; keep within 1.05x
# of the plain build, warm; extract of the small tree's image and disc within
# 1.1x and of the large tree's image within 1.05x of its limit; verify at
# most 1.0x of build on every tree; inspect of a hashed disc within 1.1x of
# sha1; peak RSS at most 16 MiB on every tree for the build, every disc and
# every reader (keep's is reported: it holds the old FST and the plan beside
# the build's tables). Exits 1 when one is missed.
#
# At its end it writes what it measured into docs/speed-figures.md
# (BENCH_FIGURES names another file): the machine (its processor, cores and
# memory), the date, the rounds, a table per part and the targets, met or
# missed. Those are the project's speed figures; they are never written by
# hand.
#
# Usage: bench/run.sh path/to/vantrel
# Environment: BENCH_RUNS (default 9), BENCH_COLD_RUNS (default 3), BENCH_COLD
# (0: warm only), BENCH_TREES (default "large small entries"), BENCH_BUILD
# (0: the readers only), BENCH_READERS (0: the build only), BENCH_UPDATES (0:
# no updates), TMPDIR (where the
# trees go: about 2.5 GiB free is needed), BENCH_OUT (directory for the
# outputs: about 4.5 GiB).
set -eu
export LC_ALL=C

VANTREL=$(realpath "${1:?usage: bench/run.sh path/to/vantrel}")
HERE=$(realpath "$(dirname "$0")")
SAMPLE=$(realpath "$HERE/../examples/sample")
RUNS=${BENCH_RUNS:-9}
COLD_RUNS=${BENCH_COLD_RUNS:-3}
COLD=${BENCH_COLD:-1}
if [ "$COLD" != 0 ] && { [ "$(id -u)" -ne 0 ] || [ ! -w /proc/sys/vm/drop_caches ]; }; then
  echo "bench: not root (or no /proc/sys/vm/drop_caches): warm runs only" >&2
  COLD=0
fi
TREES=${BENCH_TREES:-large small entries}
BUILDS=${BENCH_BUILD:-1}
READERS=${BENCH_READERS:-1}
UPDATES=${BENCH_UPDATES:-1}
FIGURES=$(realpath -m "${BENCH_FIGURES:-$HERE/../docs/speed-figures.md}")
W=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench.XXXXXX")
O=${BENCH_OUT:-}
if [ -z "$O" ]; then
  O=$W
  [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((5 << 20)) ] && O=/dev/shm
fi
O=$(mktemp -d "$O/vantrel-bench-out.XXXXXX")
trap 'rm -rf "$W" "$O"' EXIT

mkdir "$W/bin"
for tool in measure concat make-tree limits prefault; do
  g++ -std=c++20 -O2 -Wall -Wextra -o "$W/bin/$tool" "$HERE/$tool.cpp"
done
g++ -std=c++20 -O2 -Wall -Wextra -pthread -o "$W/bin/sha1-floor" "$HERE/sha1-floor.cpp" -lcrypto

OUT=$O/out.img

# run_tool TOOL TREE LIST [cold]: one timed run; prints "SECONDS KIB".
run_tool() {
  local tool=$1 tree=$2 list=$3
  rm -f "$OUT"
  sync
  [ "${4:-}" = cold ] && echo 3 >/proc/sys/vm/drop_caches
  "$W/bin/prefault" "$PREFAULT_MIB"
  case $tool in
  keep)
    local kept=$W/$(basename "$tree")
    "$W/bin/measure" "$W/result" "$VANTREL" build --keep-layout --fst "$kept.fst" --partition "$kept.header" \
      --boot "$kept.boot" --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" \
      --dol "$SAMPLE/sys/main.dol" --source "$tree" -o "$OUT" --yes --force --quiet ;;
  vantrel | disc | hashed)
    local disc=()
    [ $tool = vantrel ] || disc=(--disc)
    [ $tool = hashed ] && disc+=(--hashed)
    "$W/bin/measure" "$W/result" "$VANTREL" build --partition "$SAMPLE/partition.bin" \
      --boot "$SAMPLE/sys/boot.bin" --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" \
      --dol "$SAMPLE/sys/main.dol" --source "$tree" -o "$OUT" --yes --force --quiet "${disc[@]}" ;;
  sizing) # answered No at the size question: status 1 is its success
    "$W/bin/measure" "$W/result" "$VANTREL" build --partition "$SAMPLE/partition.bin" \
      --boot "$SAMPLE/sys/boot.bin" --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" \
      --dol "$SAMPLE/sys/main.dol" --source "$tree" -o "$OUT" --quiet </dev/null 2>/dev/null ||
      [ $? = 1 ] ;;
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

# The pieces of the tree's own image that an extraction of it holds: its
# header, boot.bin and FST (by boot.bin's fields); the kept layout built
# from them must be the same image.
prepare_keep() {
  local tree=$1 image=$O/keep.img kept=$W/$(basename "$1")
  "$VANTREL" build --partition "$SAMPLE/partition.bin" --boot "$SAMPLE/sys/boot.bin" \
    --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" \
    --source "$tree" -o "$image" --yes --force --quiet
  head -c $((0x20000)) "$image" >"$kept.header"
  tail -c +$((0x20000 + 1)) "$image" | head -c $((0x440)) >"$kept.boot"
  local at size
  at=$((0x20000 + 4 * $(od -An -tu4 --endian=big -j $((0x20424)) -N 4 "$image")))
  size=$((4 * $(od -An -tu4 --endian=big -j $((0x20428)) -N 4 "$image")))
  tail -c +$((at + 1)) "$image" | head -c $size >"$kept.fst"
  run_tool keep "$tree" - >/dev/null
  if ! cmp -s "$image" "$OUT"; then
    echo "bench: the kept layout of the tree's own image is not that image" >&2
    exit 1
  fi
  rm -f "$image" "$OUT"
}

summary=()
missed=0
target() { # NAME MET(1/0) TEXT
  summary+=("$([ "$2" = 1 ] && echo "met   " || echo "MISSED") $1: $3")
  [ "$2" = 1 ] || missed=1
}
ratio_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
fmt2() { awk -v q="$1" 'BEGIN { printf "%.2f", q }'; }
at_most() { awk -v q="$1" -v limit="$2" 'BEGIN { print (q <= limit) }'; }

# row PART TREE CACHE TOOL SECONDS BYTES KIB AGAINST: prints a row of the
# figures (BYTES, KIB or AGAINST may be empty: no rate, no peak, no ratio),
# and keeps it for the figures' PART (build, readers, update).
row() {
  local cells s rate peak
  cells=$(awk -v s="$5" -v b="$6" -v k="$7" 'BEGIN {
    printf "%.3f|%s|%s", s, b == "" ? "" : sprintf("%.1f", b / 1048576 / s), k == "" ? "" : sprintf("%.1f", k / 1024) }')
  IFS='|' read -r s rate peak <<<"$cells"
  printf '%-8s %-5s %-11s %7s %10s %10s %14s\n' "$2" "$3" "$4" "$s" "$rate" "$peak" "$8"
  printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" "$s" "$rate" "$peak" "$8" >>"$W/figures"
}
# note PART TEXT: prints a line of its own under the rows, and keeps it.
note() {
  echo "         $2"
  printf '%s|note|%s\n' "$1" "$2" >>"$W/figures"
}

# measure_tree NAME TREE LIST BYTES MODE ROUNDS: the rounds of one tree, warm
# (the page cache holds the tree) or cold (caches dropped before every run);
# prints a row per tool and notes the targets.
measure_tree() {
  local name=$1 tree=$2 list=$3 bytes=$4 mode=$5 rounds=$6 tools=(vantrel keep rw cat walk sizing)
  [ "$mode" = cold ] && tools=(vantrel keep rw walk sizing) # cat adds nothing cold but minutes
  [ "$name-$mode" = large-warm ] && tools+=(disc hashed)
  # Each round runs every tool once; a ratio compares vantrel with a baseline
  # within one round, so that a slow spell of the machine, which hits the
  # runs next to each other alike, cancels out.
  local -A times=() rss=() ratios=()
  local r tool base s k
  for ((r = 0; r < rounds; r++)); do
    local -A now=()
    # vantrel and keep run next to each other, first one and then the
    # other: a run's place in the round (what the one before left in the
    # page cache and in /dev/shm) weighs on a 1 GiB tree as much as the
    # difference measured.
    local order=("${tools[@]}")
    ((r % 2)) && order=(keep vantrel "${tools[@]:2}")
    for tool in "${order[@]}"; do
      read -r s k < <(run_tool $tool "$tree" "$list" "$mode")
      now[$tool]=$s
      times[$tool]+="$s "
      rss[$tool]+="$k "
    done
    for base in rw cat walk; do
      [ -n "${now[$base]:-}" ] &&
        ratios[$base]+="$(awk -v v="${now[vantrel]}" -v b="${now[$base]}" 'BEGIN { print v / b }') "
    done
    ratios[rw+walk]+="$(awk -v v="${now[vantrel]}" -v r="${now[rw]}" -v w="${now[walk]}" 'BEGIN { print v / (r + w) }') "
    ratios[sizing]+="$(awk -v v="${now[sizing]}" -v w="${now[walk]}" 'BEGIN { print v / w }') "
    # A disc or the kept layout against the plain build: its own time over
    # vantrel's.
    for tool in disc hashed keep; do
      [ -n "${now[$tool]:-}" ] &&
        ratios[$tool]+="$(awk -v d="${now[$tool]}" -v v="${now[vantrel]}" 'BEGIN { print d / v }') "
    done
  done
  local -A med=() peaks=()
  local peak ratio vantrel_peak=0
  for tool in "${tools[@]}"; do
    med[$tool]=$(ratio_of "${times[$tool]}")
    peak=$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | max)
    [ $tool = vantrel ] && vantrel_peak=$peak
    peaks[$tool]=$peak
    ratio=
    case $tool in
    rw | cat | walk) ratio="$(fmt2 "$(ratio_of "${ratios[$tool]}")")x" ;;
    disc | hashed | keep) ratio="$(fmt2 "$(ratio_of "${ratios[$tool]}")")x/vantrel" ;;
    sizing) ratio="$(fmt2 "$(ratio_of "${ratios[sizing]}")")x walk" ;;
    esac
    row build "$name" "$mode" "$tool" "${med[$tool]}" "$bytes" "$peak" "$ratio"
  done
  local seq q
  seq=$(awk -v r="${med[rw]}" -v w="${med[walk]}" 'BEGIN { print r + w }')
  q=$(ratio_of "${ratios[rw+walk]}")
  row build "$name" "$mode" rw+walk "$seq" "$bytes" "" "$(fmt2 "$q")x"

  case $name-$mode in
  large-warm) q=$(ratio_of "${ratios[rw]}") && target "large, warm" "$(at_most "$q" 1.05)" "vantrel / rw = $(fmt2 "$q") <= 1.05" ;;
  large-cold) q=$(ratio_of "${ratios[rw]}") && target "large, cold" "$(at_most "$q" 1.0)" "vantrel / rw = $(fmt2 "$q") <= 1.0" ;;
  small-warm) target "small, warm" "$(at_most "$q" 1.0)" "vantrel / (rw + walk) = $(fmt2 "$q") <= 1.0" ;;
  small-cold) target "small, cold" "$(at_most "$q" 0.5)" "vantrel / (rw + walk) = $(fmt2 "$q") <= 0.5" ;;
  esac
  target "$name, $mode" "$([ "$vantrel_peak" -le 16384 ] && echo 1 || echo 0)" \
    "vantrel peak RSS $(awk -v k="$vantrel_peak" 'BEGIN { printf "%.1f", k / 1024 }') MiB <= 16 MiB"
  if [ "$mode" = warm ]; then
    q=$(ratio_of "${ratios[keep]}")
    target "$name, $mode, keep" "$(at_most "$q" 1.05)" "keep / vantrel = $(fmt2 "$q") <= 1.05"
  fi
  local disc limit
  for disc in disc hashed; do
    [ -n "${peaks[$disc]:-}" ] || continue
    limit=$([ $disc = disc ] && echo 1.05 || echo 1.4)
    q=$(ratio_of "${ratios[$disc]}")
    target "$name, $disc" "$(at_most "$q" "$limit")" "$disc / vantrel = $(fmt2 "$q") <= $limit"
    target "$name, $disc" "$([ "${peaks[$disc]}" -le 16384 ] && echo 1 || echo 0)" \
      "$disc peak RSS $(awk -v k="${peaks[$disc]}" 'BEGIN { printf "%.1f", k / 1024 }') MiB <= 16 MiB"
  done
}

# The readers' inputs, made before their rounds: the tree's image, its hashed
# disc (RDISC, empty for the entries tree), what their extractions write
# (manifests for `limits write`), and where the disc's partition and clusters
# lie.
RIMG=$O/reader.img
RDISC=
X=$O/extracted
prepare_readers() {
  local name=$1 tree=$2
  "$VANTREL" build --partition "$SAMPLE/partition.bin" --boot "$SAMPLE/sys/boot.bin" \
    --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" \
    --source "$tree" -o "$RIMG" --yes --force --quiet
  RDISC=
  if [ "$name" != entries ]; then
    RDISC=$O/reader.disc
    "$VANTREL" disc "$RIMG" -o "$RDISC" --hashed --force --quiet
  fi
  local image
  for image in "$RIMG" $RDISC; do
    rm -rf "$X"
    "$VANTREL" extract "$image" "$X" --quiet
    # Parents before their entries, in byte order of the paths.
    find "$X" -mindepth 1 -printf '%P\t%y %s\n' | sort |
      awk -F '\t' '{ split($2, k, " "); print k[1] == "d" ? "d " $1 : "f " k[2] " " $1 }' \
        >"$W/$(basename "$image").manifest"
  done
  rm -rf "$X"
  if [ -n "$RDISC" ]; then
    local json
    json=$("$VANTREL" inspect --json "$RDISC")
    field() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" <<<"$json" | head -n 1; }
    DISC_PARTITION=$(field partitionOffset)
    DISC_DATA=$(field dataOffset)
    DISC_CLUSTERS=$(field clusters)
  fi
}

# run_reader TOOL TREE: one timed run of a reader or of its limit; prints
# "SECONDS KIB".
run_reader() {
  local tool=$1 tree=$2 m=("$W/bin/measure" "$W/result")
  rm -rf "$X" "$OUT"
  sync
  "$W/bin/prefault" "$PREFAULT_MIB"
  case $tool in
  build) "${m[@]}" "$VANTREL" build --partition "$SAMPLE/partition.bin" --boot "$SAMPLE/sys/boot.bin" \
    --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" \
    --source "$tree" -o "$OUT" --yes --force --quiet ;;
  verify) "${m[@]}" "$VANTREL" verify "$RIMG" --partition "$SAMPLE/partition.bin" --boot "$SAMPLE/sys/boot.bin" \
    --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" \
    --source "$tree" >/dev/null ;;
  extract) "${m[@]}" "$VANTREL" extract "$RIMG" "$X" --quiet ;;
  write) "${m[@]}" "$W/bin/limits" write "$W/reader.img.manifest" "$X" ;;
  read) "${m[@]}" "$W/bin/limits" read "$RIMG" ;;
  xdisc) "${m[@]}" "$VANTREL" extract "$RDISC" "$X" --quiet ;;
  dwrite) "${m[@]}" "$W/bin/limits" write "$W/reader.disc.manifest" "$X" ;;
  dread) "${m[@]}" "$W/bin/limits" read "$RDISC" "$DISC_PARTITION" ;;
  idisc) "${m[@]}" "$VANTREL" inspect "$RDISC" >/dev/null ;;
  sha1) "${m[@]}" "$W/bin/sha1-floor" "$RDISC" "$DISC_DATA" "$DISC_CLUSTERS" ;;
  list) "${m[@]}" "$VANTREL" list "$RIMG" >/dev/null ;;
  inspect) "${m[@]}" "$VANTREL" inspect "$RIMG" >/dev/null ;;
  esac || { echo "bench: $tool failed on $tree" >&2; exit 1; }
  cat "$W/result"
}

# measure_readers NAME TREE BYTES ROUNDS: the readers' rounds on one tree,
# warm; prints a row per tool and notes the targets.
measure_readers() {
  local name=$1 tree=$2 bytes=$3 rounds=$4 tools=(build verify extract write read list inspect)
  prepare_readers "$name" "$tree"
  [ -n "$RDISC" ] && tools+=(xdisc dwrite dread idisc sha1)
  local -A times=() rss=() ratios=()
  local r tool s k
  for ((r = 0; r < rounds; r++)); do
    local -A now=()
    for tool in "${tools[@]}"; do
      read -r s k < <(run_reader $tool "$tree")
      now[$tool]=$s
      times[$tool]+="$s "
      rss[$tool]+="$k "
    done
    ratios[verify]+="$(awk -v v="${now[verify]}" -v b="${now[build]}" 'BEGIN { print v / b }') "
    ratios[extract]+="$(awk -v e="${now[extract]}" -v w="${now[write]}" -v r="${now[read]}" 'BEGIN { print e / (w + r) }') "
    if [ -n "$RDISC" ]; then
      ratios[xdisc]+="$(awk -v e="${now[xdisc]}" -v w="${now[dwrite]}" -v r="${now[dread]}" 'BEGIN { print e / (w + r) }') "
      ratios[idisc]+="$(awk -v i="${now[idisc]}" -v f="${now[sha1]}" 'BEGIN { print i / f }') "
    fi
  done
  local peak ratio q readers=(verify extract list inspect)
  [ -n "$RDISC" ] && readers+=(xdisc idisc)
  for tool in "${tools[@]}"; do
    peak=$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | max)
    case $tool in
    verify) ratio="$(fmt2 "$(ratio_of "${ratios[verify]}")")x build" ;;
    extract) ratio="$(fmt2 "$(ratio_of "${ratios[extract]}")")x w+r" ;;
    xdisc) ratio="$(fmt2 "$(ratio_of "${ratios[xdisc]}")")x w+r" ;;
    idisc) ratio="$(fmt2 "$(ratio_of "${ratios[idisc]}")")x sha1" ;;
    *) ratio= ;;
    esac
    row readers "$name" warm "$tool" "$(ratio_of "${times[$tool]}")" "$bytes" "$peak" "$ratio"
    if [[ " ${readers[*]} " == *" $tool "* ]]; then
      target "$name, $tool" "$([ "$peak" -le 16384 ] && echo 1 || echo 0)" \
        "$tool peak RSS $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }') MiB <= 16 MiB"
    fi
  done
  q=$(ratio_of "${ratios[verify]}")
  target "$name, verify" "$(at_most "$q" 1.0)" "verify / build = $(fmt2 "$q") <= 1.0"
  local limit=
  case $name in small) limit=1.1 ;; large) limit=1.05 ;; esac
  if [ -n "$limit" ]; then
    q=$(ratio_of "${ratios[extract]}")
    target "$name, extract" "$(at_most "$q" $limit)" "extract / (write + read) = $(fmt2 "$q") <= $limit"
  fi
  if [ "$name" = small ]; then
    q=$(ratio_of "${ratios[xdisc]}")
    target "$name, extract of the hashed disc" "$(at_most "$q" 1.1)" "xdisc / (dwrite + dread) = $(fmt2 "$q") <= 1.1"
  fi
  if [ -n "$RDISC" ]; then
    q=$(ratio_of "${ratios[idisc]}")
    target "$name, inspect of the hashed disc" "$(at_most "$q" 1.1)" "idisc / sha1 = $(fmt2 "$q") <= 1.1"
  fi
  rm -rf "$X" "$OUT" "$RIMG" $RDISC
}

# The update in place, warm, against what it saves (the large and the small
# tree):
#   keep-hashed  build --keep-layout --disc --hashed of the tree (the full
#                kept build of the same disc)
#   update       update --only of one file of about 1 MiB, given new bytes,
#                in the tree's hashed disc (rounds alternate the file's old
#                and new bytes)
#   unchanged    update of the image by the unchanged tree (the small tree's
#                100,000 files), against verify of the same
# and the bytes each writes to the image and to its journal, as its write
# calls count them (strace, in a run of its own): the 1 MiB file's update at
# most the file, its groups' hash areas, the H3 table and the TMD; a one-byte
# change at most 512 KiB.
# bytes_written FILE COMMAND...: runs COMMAND under strace; prints the bytes
# its write calls gave FILE and the journal beside it.
bytes_written() {
  local file=$1 trace=$W/trace.txt
  shift
  strace -f -qq -y -e trace=write,pwrite64 -o "$trace" "$@" >/dev/null
  F="$(realpath "$file")" J="$(dirname "$(realpath "$file")")/.$(basename "$file").vantrel-journal" perl -ne '
    if (/p?write(?:64)?\(\d+<([^>]*)>.* = (\d+)$/) { $i += $2 if $1 eq $ENV{F}; $j += $2 if $1 eq $ENV{J} }
    END { printf "%d %d\n", $i, $j }' "$trace"
}

measure_updates() {
  local name=$1 tree=$2 rounds=$3 kept=$W/$(basename "$2")
  local disc=$O/update.disc img=$O/update.img only=$W/only r s k
  "$VANTREL" build --partition "$SAMPLE/partition.bin" --boot "$SAMPLE/sys/boot.bin" \
    --bi2 "$SAMPLE/sys/bi2.bin" --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" \
    --source "$tree" -o "$img" --yes --force --quiet
  "$VANTREL" disc "$img" -o "$disc" --hashed --force --quiet
  # The file of about 1 MiB (large tree) or a small one (small tree), and
  # its new bytes.
  local pick size
  local want=1000
  [ "$name" = large ] && want=1048576
  read -r size pick < <(find "$tree" -type f -printf '%s %P\n' |
    awk -v want=$want '{ d = $1 - want; d = d < 0 ? -d : d
      if (best == "" || d < best) { best = d; line = $0 } } END { print line }')
  rm -rf "$only"
  mkdir -p "$only/files/$(dirname "$pick")" "$only/back/files/$(dirname "$pick")"
  head -c "$size" /dev/urandom >"$only/files/$pick"
  cp "$tree/$pick" "$only/back/files/$pick"
  local -A times=() rss=()
  for ((r = 0; r < rounds; r++)); do
    for tool in keep-hashed update update-back; do
      rm -f "$OUT"
      sync
      "$W/bin/prefault" "$PREFAULT_MIB"
      case $tool in
      keep-hashed) "$W/bin/measure" "$W/result" "$VANTREL" build --keep-layout --fst "$kept.fst" \
        --partition "$kept.header" --boot "$kept.boot" --bi2 "$SAMPLE/sys/bi2.bin" \
        --apploader "$SAMPLE/sys/apploader.img" --dol "$SAMPLE/sys/main.dol" --source "$tree" -o "$OUT" \
        --yes --force --quiet --disc --hashed ;;
      update) "$W/bin/measure" "$W/result" "$VANTREL" update "$disc" "$only" --only "$pick" -q ;;
      update-back) "$W/bin/measure" "$W/result" "$VANTREL" update "$disc" "$only/back" --only "$pick" -q ;;
      esac || { echo "bench: $tool failed on $tree" >&2; exit 1; }
      read -r s k <"$W/result"
      [ $tool = update-back ] && tool=update
      times[$tool]+="$s "
      rss[$tool]+="$k "
    done
  done
  local q bytes journal bound groups first last offset
  for tool in keep-hashed update; do
    row update "$name" warm "$tool" "$(ratio_of "${times[$tool]}")" "" "$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | max)" ""
  done
  q=$(awk -v u="$(ratio_of "${times[update]}")" -v f="$(ratio_of "${times[keep-hashed]}")" 'BEGIN { print u / f }')
  offset=$(($("$VANTREL" list "$img" | awk -v p="$pick" '$4 == p { print $2 }')))
  read -r bytes journal < <(bytes_written "$disc" "$VANTREL" update "$disc" "$only" --only "$pick" -q)
  # The file's groups: 64 clusters of 0x7C00 bytes of data each.
  first=$(((offset - 0x20000) / 0x7C00 / 64))
  last=$(((offset - 0x20000 + size - 1) / 0x7C00 / 64))
  groups=$((last - first + 1))
  bound=$((size + groups * 64 * 0x400 + 0x18000 + 0x24))
  note update "update of $pick ($size bytes, $groups groups): $(fmt2 "$q")x keep-hashed; $bytes bytes written to the disc, $journal to the journal (bound $bound)"
  if [ "$name" = large ]; then
    target "$name, update of a 1 MiB file" "$(at_most "$q" 0.05)" "update / keep-hashed = $(fmt2 "$q") <= 0.05"
    target "$name, update's writes" "$([ "$bytes" -le "$bound" ] && [ "$journal" -le "$bound" ] && echo 1 || echo 0)" \
      "$bytes bytes to the disc, $journal to the journal <= $bound"
  fi
  # One byte changed.
  "$VANTREL" update "$disc" "$only/back" --only "$pick" -q
  cp "$tree/$pick" "$only/files/$pick"
  printf '\x5a' | dd of="$only/files/$pick" bs=1 seek=$((size / 2)) conv=notrunc status=none
  read -r bytes journal < <(bytes_written "$disc" "$VANTREL" update "$disc" "$only" --only "$pick" -q)
  note update "one byte of $pick changed: $bytes bytes written to the disc, $journal to the journal"
  target "$name, a one-byte update" "$([ "$bytes" -le 524288 ] && echo 1 || echo 0)" "$bytes bytes written <= 512 KiB"
  if [ "$name" = small ]; then
    # The unchanged tree, against verify.
    local dir=$W/unchanged
    rm -rf "$dir"
    mkdir -p "$dir/sys"
    cp "$SAMPLE/partition.bin" "$dir/"
    cp "$SAMPLE/sys/"{boot.bin,bi2.bin,apploader.img,main.dol} "$dir/sys/"
    ln -s "$tree" "$dir/files"
    local -A pair=()
    local ratios=
    for ((r = 0; r < rounds; r++)); do
      for tool in verify unchanged; do
        sync
        "$W/bin/prefault" "$PREFAULT_MIB"
        case $tool in
        verify) "$W/bin/measure" "$W/result" "$VANTREL" verify "$img" "$dir" >/dev/null ;;
        unchanged) "$W/bin/measure" "$W/result" "$VANTREL" update "$img" "$dir" -q ;;
        esac || { echo "bench: $tool failed on $tree" >&2; exit 1; }
        read -r s k <"$W/result"
        pair[$tool]=$s
        times[$tool]+="$s "
      done
      ratios+="$(awk -v u="${pair[unchanged]}" -v v="${pair[verify]}" 'BEGIN { print u / v }') "
    done
    read -r bytes journal < <(bytes_written "$img" "$VANTREL" update "$img" "$dir" -q)
    q=$(ratio_of "$ratios")
    note update "update of the unchanged tree: $(ratio_of "${times[unchanged]}") s, verify $(ratio_of "${times[verify]}") s: $(fmt2 "$q")x; $bytes bytes written"
    target "$name, update of the unchanged tree" "$(at_most "$q" 1.0)" "update / verify = $(fmt2 "$q") <= 1.0"
    target "$name, update of the unchanged tree writes" "$([ "$bytes" -eq 0 ] && echo 1 || echo 0)" "$bytes bytes written = 0"
    rm -rf "$dir"
  fi
  rm -rf "$only" "$disc" "$img" "$OUT"
}

echo "vantrel: $VANTREL; outputs in $O; $RUNS warm rounds$([ "$COLD" = 0 ] || [ "$BUILDS" = 0 ] || echo ", $COLD_RUNS cold rounds")"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median s and MiB/s: median of the rounds; vantrel/x: median of the rounds' ratios"
echo "(sizing: vantrel's sizing pass alone, against one walk; rw+walk: the sequential baseline)"
printf '%-8s %-5s %-11s %7s %10s %10s %14s\n' tree cache tool "median s" "MiB/s" "peak MiB" "vantrel/x"
: >"$W/figures"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for name in $TREES; do
  tree=$W/$name
  read -r files bytes < <("$W/bin/make-tree" "$name" "$tree" "$W/$name.list")
  # What a run may write: the data, a quarter more, and 1 KiB a file for
  # the inodes and directory entries an extraction makes.
  PREFAULT_MIB=$(((bytes * 5 / 4 + files * 1024) / 1048576 + 64))
  xargs -0 -a "$W/$name.list" cat >/dev/null # warm the page cache, for every tool alike
  find "$tree" -printf '%s\n' >/dev/null
  if [ "$BUILDS" != 0 ]; then
    check_same_bytes "$tree" "$W/$name.list"
    prepare_keep "$tree"
    measure_tree "$name" "$tree" "$W/$name.list" "$bytes" warm "$RUNS"
  fi
  [ "$READERS" = 0 ] || measure_readers "$name" "$tree" "$bytes" "$RUNS"
  [ "$UPDATES" = 0 ] || [ "$BUILDS" = 0 ] || [ "$name" = entries ] || measure_updates "$name" "$tree" "$RUNS"
  [ "$COLD" = 0 ] || [ "$BUILDS" = 0 ] || measure_tree "$name" "$tree" "$W/$name.list" "$bytes" cold "$COLD_RUNS"
  note trees "$name: $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB of data; load after it $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$tree" "$W/$name.list" "$W/$name".{header,boot,fst} "$OUT"
done

echo
printf '%s\n' "${summary[@]}"

# The figures as the project's document of them.
write_figures() {
  local cpu cores memory part title
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  cores=$(nproc)
  memory=$(awk '$1 == "MemTotal:" { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  echo "# Speed figures"
  echo
  echo "Written by \`make bench\` (\`bench/run.sh\`) from what it measured in its last run;"
  echo "never edited by hand. [speed.md](speed.md) says what each figure compares and"
  echo "how Vantrel is made fast."
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- machine: ${cpu:-unknown processor}, $cores cores, $memory of memory; $(uname -sr)"
  echo "- rounds: $RUNS warm$(if [ "$COLD" = 0 ] || [ "$BUILDS" = 0 ]; then echo ", no cold runs"; else echo ", $COLD_RUNS cold"; fi)"
  echo "- trees: $TREES; outputs in $(df -P "$O" | awk 'NR == 2 { print $1 }')"
  echo "- load average before the run: $load_before"
  echo
  echo "Times are medians of the rounds; a ratio (\"against\") is the median of the"
  echo "rounds' own ratios of Vantrel's time to the baseline's, measured in the same"
  echo "round; peak memory is the largest resident set of any round."
  for part in trees build readers update; do
    grep -q "^$part|" "$W/figures" || continue
    case $part in
    trees) title="The trees" ;;
    build) title="The build (vantrel, keep, disc, hashed) against plain copies" ;;
    readers) title="The readers against their limits" ;;
    update) title="The update in place" ;;
    esac
    printf '\n## %s\n\n' "$title"
    if grep "^$part|" "$W/figures" | grep -vq "^$part|note|"; then
      echo "| tree | cache | tool | median s | MiB/s | peak MiB | against |"
      echo "|---|---|---|---|---|---|---|"
      grep "^$part|" "$W/figures" | grep -v "^$part|note|" |
        awk -F'|' '{ line = "|"; for (i = 2; i <= NF; i++) line = line " " $i " |"; print line }'
      echo
    fi
    grep "^$part|note|" "$W/figures" | cut -d'|' -f3- | sed 's/^/- /'
  done
  printf '\n## Targets\n\n'
  printf '%s\n' "${summary[@]}" | sed -E 's/^met +/- met: /; s/^MISSED +/- **missed**: /'
}
write_figures >"$FIGURES.new" && mv "$FIGURES.new" "$FIGURES"
echo "figures written to $FIGURES"
exit $missed
