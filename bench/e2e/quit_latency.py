#!/usr/bin/env python3
"""Measures how long the varnel program takes to end after SIGTERM that arrives while it is
still adding a large tree, next to `inotifywait -m -r` stopped the same way on the same tree.

For each run: the watcher is started on the tree; once it catches SIGTERM (varnel: its handler
is installed, read from /proc/<pid>/status; inotifywait: it has started, since it keeps the
default action) the script waits --delay seconds, so the signal lands inside the recursive walk,
sends SIGTERM and times the exit (pidfd readiness, so the figure is the process's end, not the
reaping). varnel's time includes printing its two lines.

Prints min / median / max per watcher and the ratio of the medians.

Usage: quit_latency.py --varnel build/plain/src/main/varnel [--fanout 7] [--depth 5]
                       [--runs 15] [--delay 0.2] [--tree DIR]
The default tree (fanout 7, depth 5) has 19,608 directories.
"""
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HANDLED = (1, 2, 3, 10, 12, 15)


def make_tree(root, fanout, depth):
    count = 1
    level = [root]
    for _ in range(depth):
        next_level = []
        for parent in level:
            for i in range(fanout):
                child = os.path.join(parent, str(i))
                os.mkdir(child)
                next_level.append(child)
        count += len(next_level)
        level = next_level
    return count


def catches(pid, signals):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    mask = int(line.split()[1], 16)
                    return all(mask >> (s - 1) & 1 for s in signals)
    except FileNotFoundError:
        pass
    return False


def one_run(argv, cwd, wait_ready, delay):
    process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pidfd = os.pidfd_open(process.pid)
    try:
        deadline = time.monotonic() + 30
        while not wait_ready(process.pid):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{argv[0]} never became ready")
            time.sleep(0.001)
        time.sleep(delay)
        sent = time.monotonic()
        os.kill(process.pid, signal.SIGTERM)
        ready, _, _ = select.select([pidfd], [], [], 120)
        ended = time.monotonic()
        if not ready:
            process.kill()
            raise RuntimeError(f"{argv[0]} did not end within 120 s")
        process.wait()
        return ended - sent, process.returncode
    finally:
        os.close(pidfd)


def summary(name, times):
    ms = [t * 1000 for t in times]
    print(f"{name:12} min {min(ms):8.1f} ms   median {statistics.median(ms):8.1f} ms   "
          f"max {max(ms):8.1f} ms   ({len(ms)} runs)")
    return statistics.median(ms)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--fanout", type=int, default=7)
    parser.add_argument("--depth", type=int, default=5)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--delay", type=float, default=0.2, help="seconds from ready to SIGTERM")
    parser.add_argument("--tree", help="an existing tree to use instead of a generated one")
    args = parser.parse_args()
    varnel = os.path.abspath(args.varnel)

    scratch = tempfile.mkdtemp(prefix="varnel-quit-")
    try:
        tree = args.tree
        if not tree:
            tree = os.path.join(scratch, "tree")
            os.mkdir(tree)
            print(f"tree: {make_tree(tree, args.fanout, args.depth)} directories", flush=True)
        run_dir = os.path.join(scratch, "run")
        os.mkdir(run_dir)
        with open(os.path.join(run_dir, "paths.txt"), "w") as paths:
            paths.write(tree + "\n")

        peers = {
            "varnel": ([varnel], lambda pid: catches(pid, HANDLED)),
            # Keeps the default action: it is ready as soon as it runs.
            "inotifywait": (["inotifywait", "-m", "-r", "-q", tree], lambda pid: True),
        }
        times = {name: [] for name in peers}
        statuses = {name: set() for name in peers}
        for run in range(args.runs):
            for name, (argv, ready) in peers.items():
                elapsed, status = one_run(argv, run_dir, ready, args.delay)
                times[name].append(elapsed)
                statuses[name].add(status)
        medians = {name: summary(name, values) for name, values in times.items()}
        print(f"exit statuses: " + ", ".join(f"{n} {sorted(s)}" for n, s in statuses.items()))
        if medians["inotifywait"] > 0:
            print(f"ratio varnel / inotifywait (medians): {medians['varnel'] / medians['inotifywait']:.2f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
