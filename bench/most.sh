#!/usr/bin/env bash
# The bridge's round-trip benchmark (bench/most_bench.mjs) on a Release build.
#   bench/most.sh [CALLS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${TARVENIDA_BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENIDA_TESTS=ON >/dev/null
ninja -C "$BUILD" tarvenida tarvenida-testhost >/dev/null
node bench/most_bench.mjs "$BUILD" "${1:-1000}"
