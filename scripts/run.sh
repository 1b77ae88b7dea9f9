#!/usr/bin/env bash
# Installs what is missing, builds the program for size (MinSizeRel: most of its resident memory
# is its own code) and runs it in the current directory, which must hold "paths.txt".
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$repo/build/release" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
      -DVARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$repo/build/release" --target varnel
exec "$repo/build/release/src/main/varnel"
