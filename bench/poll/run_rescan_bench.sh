#!/usr/bin/env bash
# Builds the poll rescan benchmark (optimised) and runs it on a tree of 20,000 directories and
# 200,000 files, printing both timings and their ratio (rescan / find -L).
#   bench/poll/run_rescan_bench.sh [BUILD_DIR] [extra benchmark flags...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-$repo/build-bench-poll}"
shift || true
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_BUILD_BENCH=ON \
  -DVARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target ostrel_poll_rescan_bench -j2
exec "$build/bench/poll/ostrel_poll_rescan_bench" --dirs=20000 --files=200000 "$@"
