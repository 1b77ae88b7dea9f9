#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking need, if missing.
set -euo pipefail

# clang and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes, only recommended by
# clang) build the fuzz targets.
packages=(g++ cmake ninja-build libboost1.81-dev libgtest-dev libgmock-dev libbenchmark-dev
          libxxhash-dev inotify-tools rsync pkgconf clang libclang-rt-14-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
