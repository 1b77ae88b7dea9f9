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
# add its source tree with add_subdirectory. The package is installed from the plain build (its
# install rules are the same whatever the build's settings), so only the add_subdirectory
# consumer compiles the library again, as that consumer's own build does (Release, no tests).
# The plain build's example test then runs each consumer's examples.
consumer="$repo/build/consumer"
rm -rf "$consumer"
consumer_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
echo "=== consumer: installed package"
cmake --install "$repo/build/plain" --prefix "$consumer/prefix" >/dev/null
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
VARNEL_EXAMPLES_DIR="$consumer/subdirectory/examples" "$repo/build/plain/examples/tests/examples_test"

cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=address)
build_and_test asan all_tests

cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=thread)
build_and_test tsan concurrency_tests -L concurrency

echo "=== fuzz"
"$repo/scripts/fuzz.sh" --seconds 30
