#!/usr/bin/env bash
# Builds the program as the run command does (MinSizeRel, in build/release) and soaks it: one hour by default.
#
#   bench/soak/run.sh [soak.py options]     e.g. --minutes 20 --csv soak.csv
#
# The churn and the program run at low priority so the machine stays usable.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cmake -S "$repo" -B "$repo/build/release" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
      -DVARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$repo/build/release" --target varnel
exec nice python3 "$repo/bench/soak/soak.py" --varnel "$repo/build/release/src/main/varnel" "$@"
