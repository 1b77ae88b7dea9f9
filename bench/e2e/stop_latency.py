#!/usr/bin/env python3
"""Measures how long `varnel::run` takes to return after a stop requested while it is still
adding a large tree, next to `inotifywait -m -r` stopped (SIGTERM) at the same point.

varnel is driven through the example program stop_from_thread, which runs the library on a
thread of its own and, when its standard input ends, calls request_stop() on that thread's stop
token, joins it and prints "ended: Stopped". For each run the program is started on the tree;
once the kernel holds its first watch (/proc/PID/fdinfo: the walk has begun) the script waits
--delay seconds, closes the program's standard input and times the arrival of "ended: Stopped".
The figure is request_stop() to `run` returning, plus the wake of a read at end of input and one
line written: microseconds. inotifywait gets SIGTERM --delay seconds after it has started and is
timed until it has exited (pidfd readiness). Each run also reports how many watches the kernel
held when the stop was requested, to show the walk was under way.

Prints min / median / max per watcher and the ratio of the medians.

Usage: stop_latency.py --example build/plain/examples/stop_from_thread [--fanout 7] [--depth 5]
                       [--runs 15] [--delay 0.1] [--tree DIR]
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402


def wait_for_first_watch(pid, deadline):
    while common.watch_count(pid) == 0:
        if time.monotonic() > deadline:
            raise RuntimeError("the watcher never added a watch")
        time.sleep(0.001)


def varnel_run(example, tree, delay):
    process = subprocess.Popen([example, tree], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        wait_for_first_watch(process.pid, time.monotonic() + 30)
        time.sleep(delay)
        watches = common.watch_count(process.pid)
        sent = time.monotonic()
        process.stdin.close()
        for line in process.stdout:
            if line.startswith(b"ended: "):
                ended = time.monotonic()
                break
        else:
            raise RuntimeError("stop_from_thread ended without saying how")
        if line.strip() != b"ended: Stopped":
            raise RuntimeError(f"unexpected end: {line!r}")
        process.wait(timeout=120)
        return ended - sent, watches
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def inotifywait_run(tree, delay):
    process = subprocess.Popen(["inotifywait", "-m", "-r", "-q", tree], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pidfd = os.pidfd_open(process.pid)
    try:
        wait_for_first_watch(process.pid, time.monotonic() + 30)
        time.sleep(delay)
        watches = common.watch_count(process.pid)
        sent = time.monotonic()
        os.kill(process.pid, signal.SIGTERM)
        ready, _, _ = select.select([pidfd], [], [], 120)
        ended = time.monotonic()
        if not ready:
            raise RuntimeError("inotifywait did not end within 120 s")
        process.wait()
        return ended - sent, watches
    finally:
        os.close(pidfd)
        if process.poll() is None:
            process.kill()
            process.wait()


def summary(name, runs):
    ms = [elapsed * 1000 for elapsed, _ in runs]
    watches = [count for _, count in runs]
    print(f"{name:12} min {min(ms):8.2f} ms   median {statistics.median(ms):8.2f} ms   "
          f"max {max(ms):8.2f} ms   watches at the stop: median {statistics.median(watches):.0f} "
          f"({len(ms)} runs)")
    return statistics.median(ms)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--example", required=True, help="path of the stop_from_thread example")
    parser.add_argument("--fanout", type=int, default=7)
    parser.add_argument("--depth", type=int, default=5)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--delay", type=float, default=0.1,
                        help="seconds from the first watch to the stop")
    parser.add_argument("--tree", help="an existing tree to use instead of a generated one")
    args = parser.parse_args()
    example = os.path.abspath(args.example)
    if not shutil.which("inotifywait"):
        sys.exit("needs inotifywait (Debian: inotify-tools)")

    scratch = tempfile.mkdtemp(prefix="varnel-stop-")
    try:
        tree = args.tree
        if not tree:
            tree = os.path.join(scratch, "tree")
            print(f"tree: {len(common.make_tree(tree, args.fanout, args.depth))} directories",
                  flush=True)
        runs = {"varnel": [], "inotifywait": []}
        for _ in range(args.runs):
            runs["varnel"].append(varnel_run(example, tree, args.delay))
            runs["inotifywait"].append(inotifywait_run(tree, args.delay))
        medians = {name: summary(name, values) for name, values in runs.items()}
        if medians["inotifywait"] > 0:
            print(f"ratio varnel / inotifywait (medians): "
                  f"{medians['varnel'] / medians['inotifywait']:.2f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
