#!/usr/bin/env python3
"""Soak: runs the varnel program for a set time on a tree under continual churn and checks
that nothing accumulates.

The tree has a fixed base (directories with a few files) and a churn area where directories
and files are created, written, renamed, moved and deleted and symbolic links are added and
removed, at a steady rate. While churning, the program's resident memory (VmRSS), its kernel
inotify watches (the "inotify wd:" lines of /proc/PID/fdinfo/*) and its open descriptors
(/proc/PID/fd) are sampled. At every checkpoint churn pauses, the churn area is emptied so
the tree is back to its base shape, the watch count is given time to return to the number
of directories, and a marker file is touched: its line must appear.

Goals: at every checkpoint the watches equal the tree's directories, memory does not grow
from checkpoint to checkpoint, the descriptors stay the same and no marker is lost. A failed
watch check names the directories left without a kernel watch.

Links in the churn area point at files, at nothing, and at base directories; the last make one
directory reachable by two paths. --no-dir-links leaves those out.

Usage: soak.py --varnel build/release/src/main/varnel [--minutes 60] [--checkpoint 60]
               [--rate 200] [--base-fanout 10] [--csv soak.csv] [--no-dir-links]
Exit status 0 when every goal held, 1 otherwise.
"""
import argparse
import csv
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import OutputLines, fd_count, rss_kib, watch_count, watched_inodes  # noqa: E402


def unwatched_dirs(pid, root):
    watched = set(watched_inodes(pid))
    return [parent for parent, _, _ in os.walk(root) if os.stat(parent).st_ino not in watched]


def directory_count(root):
    return sum(1 for _ in os.walk(root))


class Churn:
    """Random changes inside one directory. The lists of what exists are refreshed from disk
    after every change that moves or removes a subtree."""

    def __init__(self, area, link_targets, seed):
        self.area = area
        self.link_targets = link_targets
        self.random = random.Random(seed)
        self.counter = 0
        self.operations = 0
        self.rescan()

    def rescan(self):
        self.dirs, self.files, self.links = [self.area], [], []
        for parent, dirnames, filenames in os.walk(self.area):
            for name in dirnames:
                path = os.path.join(parent, name)
                (self.links if os.path.islink(path) else self.dirs).append(path)
            for name in filenames:
                path = os.path.join(parent, name)
                (self.links if os.path.islink(path) else self.files).append(path)

    def fresh_name(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def shallow_dir(self):
        # Depth at most four below the area, so the churned part stays bounded.
        candidates = [d for d in self.dirs if d.count(os.sep) - self.area.count(os.sep) < 4]
        return self.random.choice(candidates)

    def step(self):
        r = self.random
        actions = [self.make_dir, self.make_file, self.make_file, self.write_file,
                   self.rename_file, self.remove_file, self.make_link, self.remove_link]
        if len(self.dirs) > 1:
            actions += [self.move_dir, self.remove_dir]
        if len(self.dirs) > 60:
            actions += [self.remove_dir] * 3
        if len(self.files) > 200:
            actions += [self.remove_file] * 3
        try:
            r.choice(actions)()
        except (FileNotFoundError, FileExistsError, NotADirectoryError, OSError):
            self.rescan()
        self.operations += 1

    def make_dir(self):
        path = os.path.join(self.shallow_dir(), self.fresh_name("d"))
        os.mkdir(path)
        self.dirs.append(path)

    def make_file(self):
        path = os.path.join(self.random.choice(self.dirs), self.fresh_name("f"))
        with open(path, "wb") as f:
            f.write(b"x" * self.random.randrange(0, 256))
        self.files.append(path)

    def write_file(self):
        if self.files:
            with open(self.random.choice(self.files), "ab") as f:
                f.write(b"more\n")

    def rename_file(self):
        if self.files:
            old = self.files.pop(self.random.randrange(len(self.files)))
            new = os.path.join(self.random.choice(self.dirs), self.fresh_name("r"))
            os.rename(old, new)
            self.files.append(new)

    def remove_file(self):
        if self.files:
            os.unlink(self.files.pop(self.random.randrange(len(self.files))))

    def make_link(self):
        # To a base directory, a file, or nothing: never to a churned directory, which could
        # make a cycle that every walk would follow.
        target = self.random.choice(self.link_targets + self.files[:5] + ["missing"])
        path = os.path.join(self.random.choice(self.dirs), self.fresh_name("l"))
        os.symlink(target, path)
        self.links.append(path)

    def remove_link(self):
        if self.links:
            os.unlink(self.links.pop(self.random.randrange(len(self.links))))

    def move_dir(self):
        source = self.random.choice(self.dirs[1:])
        parent = self.shallow_dir()
        if parent == source or parent.startswith(source + os.sep):
            return
        os.rename(source, os.path.join(parent, self.fresh_name("m")))
        self.rescan()

    def remove_dir(self):
        shutil.rmtree(self.random.choice(self.dirs[1:]))
        self.rescan()

    def clear(self):
        for name in os.listdir(self.area):
            path = os.path.join(self.area, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        self.rescan()


def build_base(root, fanout):
    leaves = []
    for i in range(fanout):
        for j in range(fanout):
            leaf = os.path.join(root, f"base{i}", f"sub{j}")
            os.makedirs(leaf)
            for k in range(3):
                with open(os.path.join(leaf, f"file{k}"), "wb") as f:
                    f.write(b"base\n")
            leaves.append(leaf)
    return leaves


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--varnel", required=True, help="the program binary")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--checkpoint", type=float, default=60, help="seconds between checkpoints")
    parser.add_argument("--rate", type=float, default=200, help="changes per second while churning")
    parser.add_argument("--base-fanout", type=int, default=10, help="base tree: fanout x fanout dirs")
    parser.add_argument("--settle", type=float, default=30, help="seconds for watches to settle")
    parser.add_argument("--csv", help="write the checkpoint rows here")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-dir-links", action="store_true",
                        help="links only to files and to nothing, never to base directories")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="varnel-soak-")
    root = os.path.join(work, "tree")
    area = os.path.join(root, "churn")
    marker = os.path.join(root, "marker")
    leaves = build_base(root, args.base_fanout)
    os.mkdir(area)
    with open(marker, "wb"):
        pass
    with open(os.path.join(work, "paths.txt"), "w") as paths:
        paths.write(root + "\n")
    base_dirs = directory_count(root)

    program = subprocess.Popen([os.path.abspath(args.varnel)], cwd=work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The program's standard error is read on a thread, so a full pipe never slows it down;
    # an hour of lines is counted, not kept.
    output = OutputLines(program.stderr, keep=False, marker=('"' + marker + '"').encode())
    pid = program.pid
    churn = Churn(area, [] if args.no_dir_links else leaves[:10], args.seed)
    rows = []
    failures = []
    started = time.monotonic()

    def checkpoint(number):
        churn.clear()
        dirs = directory_count(root)
        settle_start = time.monotonic()
        settled = wait_until(lambda: watch_count(pid) == dirs, args.settle)
        settle_ms = (time.monotonic() - settle_start) * 1000
        before = output.marker_count()
        touched = time.monotonic()
        with open(marker, "ab") as f:
            f.write(b"tick\n")
        seen = output.wait_marker_after(before, 10)
        latency_ms = (time.monotonic() - touched) * 1000 if seen else None
        row = {
            "checkpoint": number,
            "minutes": round((time.monotonic() - started) / 60, 1),
            "changes": churn.operations,
            "lines": output.count(),
            "rss_kb": rss_kib(pid),
            "watches": watch_count(pid),
            "tree_dirs": dirs,
            "fds": fd_count(pid),
            "settle_ms": round(settle_ms) if settled else "never",
            "marker_ms": round(latency_ms) if seen else "LOST",
        }
        rows.append(row)
        print(" ".join(f"{k}={v}" for k, v in row.items()), flush=True)
        if not settled:
            missing = unwatched_dirs(pid, root)
            failures.append(f"checkpoint {number}: {row['watches']} watches for {dirs} directories; "
                            f"unwatched: {', '.join(os.path.relpath(d, root) for d in missing[:8])}")
        if not seen:
            failures.append(f"checkpoint {number}: marker line lost")

    # Checkpoint 0 is the base line the others are compared with.
    wait_until(lambda: watch_count(pid) == base_dirs, args.settle)
    checkpoint(0)
    peaks = {"rss_kb": 0, "watches": 0, "fds": 0}
    number = 0
    end = started + args.minutes * 60
    interval = 1.0 / args.rate
    while time.monotonic() < end and program.poll() is None:
        phase_end = min(end, time.monotonic() + args.checkpoint)
        next_sample = time.monotonic()
        while time.monotonic() < phase_end:
            churn.step()
            if time.monotonic() >= next_sample:
                peaks["rss_kb"] = max(peaks["rss_kb"], rss_kib(pid))
                peaks["watches"] = max(peaks["watches"], watch_count(pid))
                peaks["fds"] = max(peaks["fds"], fd_count(pid))
                next_sample += 2
            time.sleep(interval)
        if program.poll() is not None:
            break
        number += 1
        checkpoint(number)

    exited_early = program.poll() is not None
    if exited_early:
        failures.append(f"the program ended by itself with status {program.returncode}")
    else:
        program.send_signal(signal.SIGTERM)
        try:
            status = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            status = program.wait()
        if status != 0:
            failures.append(f"exit status {status} after SIGTERM")
    shutil.rmtree(work, ignore_errors=True)

    first, last = rows[0], rows[-1]
    later = rows[1:] or rows
    print()
    print(f"base tree: {base_dirs} directories; {churn.operations} changes in "
          f"{(time.monotonic() - started) / 60:.1f} min; {output.count()} lines")
    print(f"peaks while churning: rss {peaks['rss_kb']} kB, watches {peaks['watches']}, "
          f"fds {peaks['fds']}")
    print(f"checkpoints: rss {first['rss_kb']} -> {last['rss_kb']} kB "
          f"(min {min(r['rss_kb'] for r in later)}, max {max(r['rss_kb'] for r in later)} after the first), "
          f"watches {first['watches']} -> {last['watches']}, fds {first['fds']} -> {last['fds']}")
    if any(r["fds"] != first["fds"] for r in rows):
        failures.append("descriptor count changed between checkpoints")
    # Allocators keep some freed memory: growth means the last third of the checkpoints sits
    # clearly above the first third (checkpoint 0 precedes any churn and is left out).
    third = max(1, len(later) // 3)
    early = sum(r["rss_kb"] for r in later[:third]) / third
    late = sum(r["rss_kb"] for r in later[-third:]) / third
    print(f"rss, mean of the first and last third of the checkpoints: {early:.0f} -> {late:.0f} kB")
    if late > early * 1.10 + 1024:
        failures.append(f"memory grew from {early:.0f} to {late:.0f} kB")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]))
            writer.writeheader()
            writer.writerows(rows)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
