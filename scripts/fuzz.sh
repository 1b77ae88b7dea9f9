#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each in turn, one worker each.
#
#   scripts/fuzz.sh                        every target for 30 s (the CI pass)
#   scripts/fuzz.sh --seconds 600 render   one target for ten minutes
#   scripts/fuzz.sh --runs 10000000        every target for ten million executions
#
# Each target starts from its committed seeds (fuzz/corpus/<name>) plus what earlier runs
# found (build/fuzz/corpus/<name>, not committed). An input that crashes, leaks, trips a
# sanitizer or breaks a property is saved under build/fuzz/artifacts/ and the script fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/fuzz"
limit=(-max_total_time=30)
targets=()
while (($#)); do
  case $1 in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    -h|--help) sed -n '2,10p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(path_lines render raw_event fanotify_records)

echo "=== fuzz build"
# Debug keeps assertions on; the instrumentation sets its own optimisation level.
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/$target.log"
  echo "=== fuzz $target (${limit[*]})"
  # The path list target reads through the 8 KiB file buffer, so its inputs may cross it.
  max_len=4096
  [[ $target == path_lines ]] && max_len=12288
  if "$build/fuzz/fuzz_$target" "$corpus" "$repo/fuzz/corpus/$target" "${limit[@]}" \
       -max_len=$max_len -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
      sed "s/^/  /"
  else
    status=1
    echo "  FAILED: see $log"
    grep -E 'ERROR|property failed|SUMMARY|Test unit written' "$log" | head -n 20 | sed "s/^/  /"
  fi
done
exit $status
