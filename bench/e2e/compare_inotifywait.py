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
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
VARNEL_PATH = re.compile(rb'Path \{ path: "((?:[^"\\]|\\.)*)"')


class Watched:
    """One running watcher: its output lines are read on a thread and timestamped."""

    def __init__(self, name, argv, cwd, stream):
        self.name = name
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            argv, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
            stderr=subprocess.PIPE if stream == "stderr" else subprocess.DEVNULL)
        self.pipe = self.process.stdout if stream == "stdout" else self.process.stderr
        self.lock = threading.Condition()
        self.lines = []  # (monotonic time, bytes)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.pipe:
            now = time.monotonic()
            with self.lock:
                self.lines.append((now, line))
                self.lock.notify_all()

    def count(self):
        with self.lock:
            return len(self.lines)

    def wait_for(self, needle, since_index, timeout):
        """Time of the first line at or after since_index that contains needle, or None."""
        deadline = time.monotonic() + timeout
        index = since_index
        with self.lock:
            while True:
                while index < len(self.lines):
                    stamp, line = self.lines[index]
                    if needle in line:
                        return stamp
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def wait_quiet(self, quiet_for, timeout):
        """Waits until no line has arrived for quiet_for seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            before = self.count()
            time.sleep(quiet_for)
            if self.count() == before:
                return True
        return False

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime

    def peak_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def make_tree(root, fanout, depth):
    """A tree of fanout**1 + ... + fanout**depth directories; returns (all dirs, deepest dir)."""
    dirs = [root]
    level = [root]
    for _ in range(depth):
        next_level = []
        for parent in level:
            for i in range(fanout):
                child = os.path.join(parent, f"d{i}")
                os.mkdir(child)
                next_level.append(child)
        dirs.extend(next_level)
        level = next_level
    return dirs, level[-1]


def measure_setup(watcher, deepest, timeout=300):
    """Touches fresh probe files in the deepest directory until one is reported."""
    attempt = 0
    while time.monotonic() - watcher.started < timeout:
        name = f"setup-probe-{watcher.name}-{attempt}"
        attempt += 1
        since = watcher.count()
        open(os.path.join(deepest, name), "w").close()
        stamp = watcher.wait_for(name.encode(), since, 0.02)
        if stamp is not None:
            return stamp - watcher.started
    return None


def burst(dirs, files):
    created = []
    for i in range(files):
        path = os.path.join(dirs[i % len(dirs)], f"burst-{i}")
        os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
        created.append(path)
    return created


def reported_paths(watcher, root):
    paths = set()
    with watcher.lock:
        lines = [line for _, line in watcher.lines]
    for line in lines:
        if watcher.name == "varnel":
            for match in VARNEL_PATH.finditer(line):
                paths.add(match.group(1).decode("utf-8", "replace"))
        else:
            # inotifywait --format '%w%f %e'
            paths.add(line.rstrip(b"\n").rsplit(b" ", 1)[0].decode("utf-8", "replace"))
    return paths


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
        dirs, deepest = make_tree(root, args.fanout, args.depth)
        with open(os.path.join(run_dir, "paths.txt"), "w") as paths_file:
            paths_file.write(root + "\n")
        print(f"tree: {len(dirs)} directories, depth {args.depth}, fanout {args.fanout}", flush=True)

        # Setup, one at a time so that neither slows the other's walk.
        ours = Watched("varnel", [varnel], run_dir, "stderr")
        watchers.append(ours)
        setup = {"varnel": measure_setup(ours, deepest)}
        theirs = Watched("inotifywait",
                         ["inotifywait", "-m", "-r", "-q", "--format", "%w%f %e", root],
                         run_dir, "stdout")
        watchers.append(theirs)
        setup["inotifywait"] = measure_setup(theirs, deepest)

        # Loss: one burst seen by both.
        print(f"burst of {args.files} file creations...", flush=True)
        started = time.monotonic()
        created = burst(dirs, args.files)
        print(f"  written in {time.monotonic() - started:.2f} s", flush=True)
        for w in watchers:
            w.wait_quiet(2.0, 600)
        created_set = set(created)
        seen = {w.name: len(reported_paths(w, root) & created_set) for w in watchers}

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
