#!/usr/bin/env python3
"""Runs the varnel program and `inotifywait -m -r` side by side on one generated tree and
prints, for each, the figures a user notices:

  setup    time from start until a change in the deepest directory is reported
  loss     distinct files reported after a burst of file creations in existing directories
  latency  median time from a write to its line (varnel's includes its 50 ms batching window)
  idle CPU user + system time over an idle period, from /proc/<pid>/stat
  memory   peak resident size (VmHWM)

Usage: compare_inotifywait.py --varnel build/src/main/varnel [--files 100000] [--fanout 6]
                                [--depth 4] [--idle 10] [--samples 40]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import common  # noqa: E402


def burst(dirs, files):
    created = []
    for i in range(files):
        path = os.path.join(dirs[i % len(dirs)], f"burst-{i}")
        os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
        created.append(path)
    return created


def measure_latency(watchers, directory, samples):
    latencies = {w.name: [] for w in watchers}
    for i in range(samples):
        name = f"latency-{i}"
        counts = {w.name: w.count() for w in watchers}
        written = time.monotonic()
        with open(os.path.join(directory, name), "w") as out:
            out.write("x")
        for w in watchers:
            stamp = w.wait_for(name.encode(), counts[w.name], 30)
            if stamp is not None:
                latencies[w.name].append(stamp - written)
        time.sleep(0.1)
    return {name: statistics.median(values) if values else None for name, values in latencies.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--fanout", type=int, default=6)
    parser.add_argument("--depth", type=int, default=4)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--samples", type=int, default=40)
    args = parser.parse_args()
    varnel = os.path.abspath(args.varnel)
    if shutil.which("inotifywait") is None:
        sys.exit("inotifywait is not installed (Debian: inotify-tools)")

    scratch = tempfile.mkdtemp(prefix="varnel-e2e-bench.")
    watchers = []
    try:
        root = os.path.join(scratch, "tree")
        run_dir = os.path.join(scratch, "run")
        os.mkdir(root)
        os.mkdir(run_dir)
        dirs = common.make_tree(root, args.fanout, args.depth)
        deepest = dirs[-1]
        with open(os.path.join(run_dir, "paths.txt"), "w") as paths_file:
            paths_file.write(root + "\n")
        print(f"tree: {len(dirs)} directories, depth {args.depth}, fanout {args.fanout}", flush=True)

        # Setup, one at a time so that neither slows the other's walk.
        ours = common.start_varnel(varnel, run_dir)
        watchers.append(ours)
        setup = {"varnel": common.time_until_reported(ours, deepest)}
        theirs = common.start_inotifywait(root, run_dir)
        watchers.append(theirs)
        setup["inotifywait"] = common.time_until_reported(theirs, deepest)

        # Loss: one burst seen by both.
        print(f"burst of {args.files} file creations...", flush=True)
        started = time.monotonic()
        created = burst(dirs, args.files)
        print(f"  written in {time.monotonic() - started:.2f} s", flush=True)
        for w in watchers:
            w.wait_quiet(2.0, 600)
        created_set = set(created)
        seen = {w.name: len(common.reported_paths(w.name, w.output.lines_since(0)) & created_set)
                for w in watchers}

        latency = measure_latency(watchers, dirs[len(dirs) // 2], args.samples)

        for w in watchers:
            w.wait_quiet(1.0, 60)
        cpu_before = {w.name: w.cpu_seconds() for w in watchers}
        time.sleep(args.idle)
        idle_cpu = {w.name: w.cpu_seconds() - cpu_before[w.name] for w in watchers}
        peak = {w.name: w.peak_kib() for w in watchers}

        def show(value, unit, digits=3):
            return "n/a" if value is None else f"{value:.{digits}f} {unit}"

        print()
        print(f"| figure | varnel | inotifywait |")
        print(f"|---|---|---|")
        print(f"| setup (change in deepest dir reported) | {show(setup['varnel'], 's')} | {show(setup['inotifywait'], 's')} |")
        print(f"| files reported of {args.files} created | {seen['varnel']} | {seen['inotifywait']} |")
        print(f"| median write-to-line latency | {show(latency['varnel'] and latency['varnel'] * 1000, 'ms', 1)} | {show(latency['inotifywait'] and latency['inotifywait'] * 1000, 'ms', 1)} |")
        print(f"| CPU over {args.idle:g} idle seconds | {show(idle_cpu['varnel'], 's', 2)} | {show(idle_cpu['inotifywait'], 's', 2)} |")
        print(f"| peak memory (VmHWM) | {peak['varnel']} KiB | {peak['inotifywait']} KiB |")
    finally:
        for w in watchers:
            w.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
