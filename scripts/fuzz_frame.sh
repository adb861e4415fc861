#!/bin/sh
# Builds the frame decoder's libFuzzer target with clang (ASan and UBSan on)
# and runs it for a while on the seed corpus.
#
#   scripts/fuzz_frame.sh [seconds]     default 60; build folder build-fuzz
#
# The seed is fixed (VC_FUZZ_SEED, default 1) so that a run repeats the same
# inputs: CI stays reproducible, and a longer run covers a shorter one's.
#
# A crash leaves the input in the current folder (crash-*) and fails the run.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VC_FUZZ_BUILD:-$root/build-fuzz}

CXX=${CXX_FUZZ:-clang++} cmake -S "$root" -B "$build" \
  -DVC_FUZZ=ON -DVC_BUILD_BENCH=OFF -DVC_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target frame_fuzz -j2

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/client/main/testdata/frame_corpus/* "$corpus"/
"$build"/client/main/frame_fuzz -max_total_time="$seconds" -max_len=65536 \
  -seed="${VC_FUZZ_SEED:-1}" \
  -print_final_stats=1 "$corpus"
