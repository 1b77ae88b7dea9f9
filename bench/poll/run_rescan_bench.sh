#!/usr/bin/env bash
# One poll scan of a large tree against its floor, in one run:
#   floor   a C loop (floor_scan.c, built here with cc -O2) that lists each directory once and
#           reads every entry's metadata with fstatat on the directory's descriptor
#   initial the first snapshot that `watch` builds (ostrel_poll_scan_once)
#   rescan  a pass over the unchanged tree (same process, right after the first snapshot)
#   find    `find -L ROOT -printf ''` (reads directories, stats only directories and links)
#   hashing initial / rescan   with --compare-contents: the same scans with every regular
#           file's contents hashed as well (a poll watcher with content comparison on)
# Rounds alternate who goes first (floor first, then scan first, ...); the table shows the
# medians of wall and CPU (user + system) time and the ratios to the floor and to find. The
# floor and the scans are timed inside their processes, find from outside.
#
#   bench/poll/run_rescan_bench.sh [--build DIR] [--tree DIR] [--rounds N] [--google-benchmark]
#                                  [--scan-program PATH] [--compare-contents] [--filled N]
#
# --scan-program times another build of ostrel_poll_scan_once (an older commit, say) instead
# of the one built here.
# Without --tree the tree of bench/poll/make_tree.py (19,608 directories, 196,080 empty files)
# is built in a temporary directory and removed at the end; --filled N makes N of its files
# hold 1 MiB each (make_tree.py --filled). --google-benchmark also runs
# ostrel_poll_rescan_bench (rescans against find, under Google Benchmark) on the same tree.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$repo/build-bench-poll"
tree=""
rounds=7
google_benchmark=0
scan_program=""
compare_contents=0
filled=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --tree) tree="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --google-benchmark) google_benchmark=1; shift ;;
    --scan-program) scan_program="$2"; shift 2 ;;
    --compare-contents) compare_contents=1; shift ;;
    --filled) filled="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [[ -f "$build/CMakeCache.txt" ]]; then
  # An existing build keeps its own settings; it only needs the benchmarks.
  cmake -S "$repo" -B "$build" -DVARNEL_BUILD_BENCH=ON >/dev/null
else
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DVARNEL_BUILD_BENCH=ON -DVARNEL_BUILD_TESTS=OFF >/dev/null
fi
targets=(ostrel_poll_scan_once)
[[ $google_benchmark == 1 ]] && targets+=(ostrel_poll_rescan_bench)
cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null

scratch="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-poll-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cc -O2 -o "$scratch/floor_scan" "$here/floor_scan.c"
if [[ -z "$tree" ]]; then
  tree="$scratch/tree"
  python3 "$here/make_tree.py" "$tree" --filled "$filled"
elif [[ $filled != 0 ]]; then
  echo "--filled applies to the generated tree only (make_tree.py --filled for your own)" >&2
  exit 2
fi

python3 - "$scratch/floor_scan" "${scan_program:-$build/bench/poll/ostrel_poll_scan_once}" \
  "$tree" "$rounds" "$compare_contents" <<'PY'
import resource
import statistics
import subprocess
import sys
import time

floor_program, scan_program, tree = sys.argv[1], sys.argv[2], sys.argv[3]
rounds, compare_contents = int(sys.argv[4]), sys.argv[5] == "1"


def run_find():
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["find", "-L", tree, "-printf", ""], check=True)
    wall = (time.perf_counter() - start) * 1e3
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1e3
    return {"find": (wall, cpu)}


def run_floor():
    fields = subprocess.run([floor_program, tree], check=True, capture_output=True,
                            text=True).stdout.split()
    return {"floor": (float(fields[1]), float(fields[2]))}


def run_scan(hashing=False):
    argv = [scan_program, tree, "1"] + (["compare-contents"] if hashing else [])
    out = subprocess.run(argv, check=True, capture_output=True, text=True)
    if out.stderr:
        sys.stderr.write(out.stderr)
    found = {}
    for line in out.stdout.splitlines():
        fields = line.split()
        found[("hashing " if hashing else "") + fields[0]] = (float(fields[1]), float(fields[2]))
    return found


def run_hashing_scan():
    return run_scan(hashing=True)


samples = {}
run_find()  # warms the caches for everyone
for round_number in range(rounds):
    order = [run_floor, run_scan, run_find] + ([run_hashing_scan] if compare_contents else [])
    if round_number % 2:
        order.reverse()
    for measure in order:
        for name, value in measure().items():
            samples.setdefault(name, []).append(value)

medians = {name: (statistics.median(v[0] for v in values), statistics.median(v[1] for v in values))
           for name, values in samples.items()}
floor_wall, floor_cpu = medians["floor"]
find_wall, find_cpu = medians["find"]
labels = {
    "floor": "floor loop (C: getdents64, fstatat on the dirfd)",
    "initial": "poll scan: first snapshot (watch)",
    "rescan": "poll scan: rescan of the unchanged tree",
    "find": "find -L ROOT -printf ''",
    "hashing initial": "poll scan, contents hashed: first snapshot",
    "hashing rescan": "poll scan, contents hashed: rescan",
}
spreads = {name: (min(v[1] for v in values), max(v[1] for v in values))
           for name, values in samples.items()}
print(f"tree: {tree}; {rounds} rounds, medians (CPU spread: min-max)")
print("| measure | wall ms | CPU ms | CPU min-max | wall / floor | CPU / floor | wall / find | "
      "CPU / find |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
shown = ["floor", "initial", "rescan", "find"]
shown += ["hashing initial", "hashing rescan"] if compare_contents else []
for name in shown:
    wall, cpu = medians[name]
    low, high = spreads[name]
    print(f"| {labels[name]} | {wall:.0f} | {cpu:.0f} | {low:.0f}-{high:.0f} | "
          f"{wall / floor_wall:.2f} | {cpu / floor_cpu:.2f} | {wall / find_wall:.2f} | "
          f"{cpu / find_cpu:.2f} |")
# Each round's scan against the floor loop of the same round: the spread of the ratio itself.
for name in [n for n in shown if n not in ("floor", "find")]:
    ratios = sorted(s[1] / f[1] for s, f in zip(samples[name], samples["floor"]))
    print(f"{labels[name]}: CPU / floor per round {ratios[0]:.2f}-{ratios[-1]:.2f}, "
          f"median {statistics.median(ratios):.2f}")
PY

if [[ $google_benchmark == 1 ]]; then
  "$build/bench/poll/ostrel_poll_rescan_bench" --tree="$tree"
fi
