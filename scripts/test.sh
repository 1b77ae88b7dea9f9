#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: plainly, and under
# AddressSanitizer + UndefinedBehaviorSanitizer. The concurrency suites also run under
# ThreadSanitizer. Last, a short pass of every fuzz target.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/install-deps.sh"
jobs=$(nproc)

# build_and_test <name> <build target> <ctest arguments...>
build_and_test() {
  local name=$1 target=$2
  shift 2
  local dir="$repo/build/$name"
  echo "=== $name build"
  cmake -S "$repo" -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" --target "$target" -j "$jobs"
  echo "=== $name tests"
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo/scripts/tsan.supp"

# Optimised, assertions on, no debug information: it would double the time of this build.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2)
build_and_test plain all_tests

# What a project that uses varnel does: install it and build against the installed package, or
# add its source tree with add_subdirectory. Each builds only the library (Release, no tests)
# and the examples, which the plain build's example test then runs.
# Both compile the library's sources with the same command lines, so a compiler cache of this
# run's own (under build/, cold on a fresh machine) spares the second build the library's
# compile time. With a compiler cache as launcher the library takes no precompiled header: the
# cache would have to be told to trust one, and the two builds' headers would differ in path.
# The library is a unity build, whose sources CMake writes into the build tree: the two builds
# compile identical files only from the same path. So the installed package is built where the
# add_subdirectory consumer builds varnel later, and that directory goes once it is installed.
consumer="$repo/build/consumer"
rm -rf "$consumer"
export CCACHE_DIR="$repo/build/ccache"
ccache --zero-stats >/dev/null
consumer_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
echo "=== consumer: installed package"
package_build="$consumer/subdirectory/varnel"
cmake -S "$repo" -B "$package_build" "${consumer_args[@]}" \
  -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_PROGRAM=OFF -DVARNEL_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$package_build" -j "$jobs"
cmake --install "$package_build" --prefix "$consumer/prefix" >/dev/null
rm -rf "$package_build"
cmake -S "$repo/examples" -B "$consumer/installed" "${consumer_args[@]}" \
  -DCMAKE_PREFIX_PATH="$consumer/prefix" >/dev/null
cmake --build "$consumer/installed" -j "$jobs"
VARNEL_EXAMPLES_DIR="$consumer/installed" "$repo/build/plain/examples/tests/examples_test"
echo "=== consumer: pkg-config"
PKG_CONFIG_PATH="$consumer/prefix/lib/pkgconfig" \
  bash -c 'g++ -O1 -o "$1/pkgconfig_stop_from_thread" "$2/examples/stop_from_thread.cpp" \
           $(pkg-config --cflags --libs varnel)' _ "$consumer" "$repo"
echo "=== consumer: add_subdirectory"
cmake -S "$repo/examples/consumers/subdirectory" -B "$consumer/subdirectory" "${consumer_args[@]}" \
  -DVARNEL_SOURCE_DIR="$repo" >/dev/null
cmake --build "$consumer/subdirectory" -j "$jobs"
{ ccache --show-stats | grep -E 'Hits|Misses' | head -n 2; } || true
unset CCACHE_DIR
VARNEL_EXAMPLES_DIR="$consumer/subdirectory/examples" "$repo/build/plain/examples/tests/examples_test"

cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=address)
build_and_test asan all_tests

cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=thread)
build_and_test tsan concurrency_tests -L concurrency

echo "=== fuzz"
"$repo/scripts/fuzz.sh" --seconds 30
