#!/usr/bin/env bash
# run.sh [SECONDS]: builds the image reader's fuzz target with clang and
# libFuzzer, makes a seed corpus from images that vantrel builds from
# generated trees, and fuzzes for SECONDS (default 60). Crashes land in
# $FUZZ_BUILD/artifacts and make the script fail.
set -euo pipefail
RUN_SECONDS=${1:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build/fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-14}

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target image_reader_fuzzer vantrel >/dev/null
"$ROOT/fuzz/make-seeds.sh" "$BUILD/cli/vantrel" "$BUILD/seeds"
mkdir -p "$BUILD/corpus" "$BUILD/artifacts"
exec "$BUILD/image_reader_fuzzer" -max_total_time="$RUN_SECONDS" -max_len=65536 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/" \
  "$BUILD/corpus" "$BUILD/seeds"
