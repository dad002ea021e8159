#!/usr/bin/env bash
# run.sh [SECONDS]: builds the fuzz targets with clang and libFuzzer and
# fuzzes each: the image reader for SECONDS (default 60), from a seed corpus
# of images that vantrel builds from generated trees; then the disc reader
# for half as long, from discs of two images built from the sample. Crashes
# land in $FUZZ_BUILD/artifacts and make the script fail.
set -euo pipefail
RUN_SECONDS=${1:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build/fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-14}

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target image_reader_fuzzer disc_reader_fuzzer vantrel >/dev/null
"$ROOT/fuzz/make-seeds.sh" "$BUILD/cli/vantrel" "$BUILD/seeds"
mkdir -p "$BUILD/corpus" "$BUILD/artifacts"
"$BUILD/image_reader_fuzzer" -max_total_time="$RUN_SECONDS" -max_len=65536 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/" \
  "$BUILD/corpus" "$BUILD/seeds"

# The disc reader's partition images: the sample, and the sample with a file
# that takes its data into a third cluster.
DISC=$BUILD/disc
rm -rf "$DISC"
mkdir -p "$DISC/corpus" "$DISC/seeds"
cp -R "$ROOT/examples/sample" "$DISC/sample"
"$BUILD/cli/vantrel" build "$DISC/sample" -o "$DISC/small.img" --yes -q
head -c 70000 /dev/zero | tr '\0' 'x' >"$DISC/sample/files/longer.bin"
"$BUILD/cli/vantrel" build "$DISC/sample" -o "$DISC/longer.img" --yes -q
for pick in 0 1 2 3; do printf "\\x$pick\\x00\\x00\\x00" >"$DISC/seeds/disc$pick"; done
# Large discs: the hashed small image grown to 10 GiB and to 16 GiB with its
# data-size field (0x2BC) raised, and the plain one grown to 9 GiB with its
# FST offset (boot.bin 0x424) pointing far into it.
printf '\x81\x28\x00\x00\x01\x00\x02\xbc\x7f' >"$DISC/seeds/large-hashed"
printf '\x81\x7f\xff\xff\x01\x00\x02\xbc\x7f' >"$DISC/seeds/huge-hashed"
printf '\x80\x1a\x00\x00\x01\x02\x04\x24\x40' >"$DISC/seeds/large-plain"
VANTREL_DISC_FUZZ_IMAGES="$DISC/small.img:$DISC/longer.img" \
  "$BUILD/disc_reader_fuzzer" -max_total_time="$(((RUN_SECONDS + 1) / 2))" -max_len=4096 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/" \
  "$DISC/corpus" "$DISC/seeds"
