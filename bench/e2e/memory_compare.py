#!/usr/bin/env python3
"""Resident memory of the varnel program and of `inotifywait -m -r`, side by side, on generated
trees (100 directories at the top, the rest one level below, FILES_PER_DIR empty files each).

For each tree, round and contender (one contender runs at a time; who goes first alternates
from round to round) it measures:

  after start-up  resident memory (VmRSS) once the kernel holds a watch for every directory and
                  a settling second has passed
  burst peak      resident memory sampled every 10 ms from the start of a burst of BURST empty
                  files, created round-robin over every directory by a C generator, until the
                  output has been quiet for two seconds; the files not reported and the
                  rescans (kernel queue overflows, which stand for the files in them) beside it
  breakdown       (--breakdown) where the resident memory after start-up lies, from
                  /proc/PID/smaps: the program's code and data, shared libraries, the main
                  heap, malloc arenas of other threads, thread stacks and other anonymous memory

It prints every figure as it is measured, then the medians: resident after start-up in KiB and
per watched directory, the growth per directory between the smallest and the largest tree
(the bookkeeping a directory costs, without what every run pays once) and the burst peak.

Usage: memory_compare.py --varnel build/plain/src/main/varnel [--rounds 3] [--trees 1024,19608]
                         [--files-per-dir 10] [--burst 100000] [--breakdown] [--scratch DIR]
Needs inotifywait (Debian: inotify-tools) and a C compiler (cc).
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

HERE = os.path.dirname(os.path.abspath(__file__))
VARNEL_PATH = re.compile(rb'Path \{ path: "((?:[^"\\]|\\.)*)"')
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
# glibc reserves each secondary malloc arena ("heap") as a 64 MiB-aligned region of this size.
ARENA_RESERVE_KIB = 64 * 1024
CONTENDERS = ("varnel", "inotifywait")


class Contender:
    """One running watcher. Its output is read on a thread and kept for the loss count."""

    def __init__(self, name, argv, cwd, stream):
        self.name = name
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            argv, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
            stderr=subprocess.PIPE if stream == "stderr" else subprocess.STDOUT)
        self.pipe = self.process.stdout if stream == "stdout" else self.process.stderr
        self.lock = threading.Lock()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.pipe:
            with self.lock:
                self.lines.append(line)

    def count(self):
        with self.lock:
            return len(self.lines)

    def lines_since(self, index):
        with self.lock:
            return self.lines[index:]

    def wait_quiet(self, quiet_for, timeout):
        """Waits until no line has arrived for quiet_for seconds; False at the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            before = self.count()
            time.sleep(quiet_for)
            if self.count() == before:
                return True
        return False

    def watches(self):
        """Kernel watches held by the process: the 'inotify wd:' lines of its inotify fds."""
        total = 0
        fd_dir = f"/proc/{self.process.pid}/fd"
        try:
            for fd in os.listdir(fd_dir):
                try:
                    if os.readlink(os.path.join(fd_dir, fd)) != "anon_inode:inotify":
                        continue
                    with open(f"/proc/{self.process.pid}/fdinfo/{fd}", "rb") as info:
                        total += sum(1 for line in info if line.startswith(b"inotify wd:"))
                except OSError:
                    continue
        except OSError:
            pass
        return total

    def wait_watches(self, wanted, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return None
            if self.watches() >= wanted:
                return time.monotonic() - self.started
            time.sleep(0.05)
        return None

    def resident_kib(self):
        try:
            with open(f"/proc/{self.process.pid}/statm") as statm:
                return int(statm.read().split()[1]) * PAGE_KIB
        except OSError:
            return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=10)


class PeakSampler:
    """Samples a contender's resident memory every 10 ms until stopped; keeps the maximum."""

    def __init__(self, contender):
        self.contender = contender
        self.peak = contender.resident_kib()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, self.contender.resident_kib())
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def smaps_breakdown(pid):
    """Resident KiB of a process by kind of mapping, from /proc/PID/smaps."""
    executable = os.readlink(f"/proc/{pid}/exe")
    thread_count = len(os.listdir(f"/proc/{pid}/task"))
    with open(f"/proc/{pid}/limits") as limits:
        stack_line = next(line for line in limits if line.startswith("Max stack size"))
    stack_limit = stack_line.split()[3]
    stack_kib = int(stack_limit) // 1024 if stack_limit.isdigit() else 8192

    mappings = []  # [start, end, perms, name, rss]
    header = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            match = header.match(line)
            if match:
                mappings.append([int(match.group(1), 16), int(match.group(2), 16), match.group(3),
                                 match.group(4).strip(), 0])
            elif line.startswith("Rss:"):
                mappings[-1][4] = int(line.split()[1])

    parts = {}

    def add(kind, kib):
        parts[kind] = parts.get(kind, 0) + kib

    for index, (start, end, perms, name, rss) in enumerate(mappings):
        size_kib = (end - start) // 1024
        if name == executable:
            add("program code" if "x" in perms else "program data", rss)
        elif name == "[heap]":
            add("main heap (brk)", rss)
        elif name == "[stack]":
            add("main thread stack", rss)
        elif name.startswith("["):
            add("kernel pages " + name, rss)
        elif name:
            add("libraries " + ("code" if "x" in perms else "data"), rss)
        elif perms.startswith("---"):
            continue  # guard pages and reserved, untouched address space
        else:
            # A malloc arena is a 64 MiB-aligned region, partly readable and the rest reserved.
            following = mappings[index + 1] if index + 1 < len(mappings) else None
            aligned = start % (ARENA_RESERVE_KIB * 1024) == 0
            reserved_after = (following is not None and following[0] == end
                              and following[2].startswith("---") and not following[3])
            if aligned and (reserved_after or size_kib == ARENA_RESERVE_KIB):
                add("malloc arenas", rss)
            elif abs(size_kib - stack_kib) <= 8 and thread_count > 1:
                add("thread stacks", rss)
            else:
                add("other anonymous", rss)
    parts["threads"] = thread_count
    return parts


def reported_paths(name, lines):
    paths = set()
    for line in lines:
        if name == "varnel":
            for match in VARNEL_PATH.finditer(line):
                paths.add(match.group(1).decode("utf-8", "replace"))
        else:  # --format '%w%f %e'
            paths.add(line.rstrip(b"\n").rsplit(b" ", 1)[0].decode("utf-8", "replace"))
    return paths


def rescan_lines(name, lines):
    """Lines that stand for a queue overflow: the files in it are reported as one rescan."""
    if name == "varnel":
        return sum(1 for line in lines if b"FileEventKind(Other)" in line)
    return sum(1 for line in lines if b"OVERFLOW" in line.upper())


def wait_reported(contender, since, created, quiet_for=15.0, timeout=900):
    """Reads the contender's lines from `since` until every created file is reported, a rescan
    comes, or nothing has come for quiet_for seconds (a loaded machine can stall a contender
    for seconds); returns the files not reported and the rescan lines."""
    reported = set()
    rescans = 0
    index = since
    deadline = time.monotonic() + timeout
    last_line = time.monotonic()
    while True:
        lines = contender.lines_since(index)
        index += len(lines)
        now = time.monotonic()
        if lines:
            last_line = now
            reported |= reported_paths(contender.name, lines)
            rescans += rescan_lines(contender.name, lines)
        if created <= reported or rescans or now - last_line > quiet_for or now > deadline:
            return len(created - reported), rescans
        time.sleep(0.2)


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()


class Bench:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.generator = os.path.join(scratch, "burstgen")
        run(["cc", "-O2", "-o", self.generator, os.path.join(HERE, "burstgen.c")])
        self.run_dir = os.path.join(scratch, "run")
        os.mkdir(self.run_dir)

    def make_tree(self, dirs):
        """Returns the root, the file listing every directory, and how many there are."""
        root = os.path.join(self.scratch, f"tree-{dirs}")
        listing = os.path.join(self.scratch, f"dirs-{dirs}.txt")
        run([self.generator, "tree", root, str(dirs), str(self.args.files_per_dir), listing])
        with open(listing) as listed:
            count = sum(1 for _ in listed)
        return root, listing, count

    def start(self, name, root):
        if name == "varnel":
            with open(os.path.join(self.run_dir, "paths.txt"), "w") as paths_file:
                paths_file.write(root + "\n")
            return Contender(name, [self.args.varnel], self.run_dir, "stderr")
        return Contender(name, ["inotifywait", "-m", "-r", "-q", "--format", "%w%f %e", root],
                         self.run_dir, "stdout")

    def session(self, name, tree, round_index):
        root, listing, watched = tree
        contender = self.start(name, root)
        figures = {}
        prefix = f"mem{round_index}{name}"
        try:
            if contender.wait_watches(watched, 900) is None:
                print(f"  {name}: never watched all {watched} directories "
                      f"({contender.watches()} watched)", flush=True)
                return figures
            time.sleep(1.0)
            figures["resident"] = contender.resident_kib()
            if self.args.breakdown:
                figures["breakdown"] = smaps_breakdown(contender.process.pid)
            if self.args.burst:
                with open(listing) as listed:
                    dirs = [line.rstrip("\n") for line in listed]
                created = {f"{dirs[i % len(dirs)]}/{prefix}-{i}" for i in range(self.args.burst)}
                since = contender.count()
                sampler = PeakSampler(contender)
                run([self.generator, "spread", listing, str(self.args.burst), prefix])
                lost, rescans = wait_reported(contender, since, created)
                contender.wait_quiet(2.0, 900)
                figures["peak"] = sampler.stop()
                figures["lost"] = lost
                figures["rescans"] = rescans
        finally:
            contender.stop()
            if self.args.burst:
                run([self.generator, "unspread", listing, str(self.args.burst), prefix])
        return figures


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def show(value, digits=0):
    return "n/a" if value is None else f"{value:,.{digits}f}"


def print_breakdowns(results, trees):
    print()
    print("Where the resident memory lies after start-up (KiB, medians):")
    for dirs, watched in trees:
        kinds = []
        for name in CONTENDERS:
            for figures in results.get((dirs, name), []):
                for kind in figures.get("breakdown", {}):
                    if kind not in kinds:
                        kinds.append(kind)
        if not kinds:
            continue
        print()
        print(f"| {watched:,} directories | " + " | ".join(CONTENDERS) + " |")
        print("|---|" + "---|" * len(CONTENDERS))
        for kind in sorted(kinds, key=lambda k: (k == "threads", k)):
            row = [median([f.get("breakdown", {}).get(kind, 0) for f in results.get((dirs, name), [])])
                   for name in CONTENDERS]
            print(f"| {kind} | " + " | ".join(show(v) for v in row) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--trees", default="1024,19608", help="directory counts, comma-separated")
    parser.add_argument("--files-per-dir", type=int, default=10)
    parser.add_argument("--burst", type=int, default=100_000, help="files per burst; 0: no burst")
    parser.add_argument("--breakdown", action="store_true", help="break resident memory down by mapping")
    parser.add_argument("--scratch", help="where to build the trees (default: a new temporary directory)")
    args = parser.parse_args()
    args.varnel = os.path.abspath(args.varnel)
    tree_sizes = [int(t) for t in args.trees.split(",")]
    for tool in ("inotifywait", "cc"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    needed = max(tree_sizes) + 100
    with open("/proc/sys/fs/inotify/max_user_watches") as limit:
        if int(limit.read()) < needed:
            sys.exit(f"fs.inotify.max_user_watches is below {needed}")

    scratch = tempfile.mkdtemp(prefix="varnel-memory.", dir=args.scratch)
    results = {}  # (dirs, name) -> list of figure dicts
    trees = []  # (dirs, watched directories)
    try:
        bench = Bench(args, scratch)
        for dirs in tree_sizes:
            tree = bench.make_tree(dirs)
            trees.append((dirs, tree[2]))
            for round_index in range(args.rounds):
                order = CONTENDERS if round_index % 2 == 0 else CONTENDERS[::-1]
                for name in order:
                    figures = bench.session(name, tree, round_index)
                    shown = {k: v for k, v in figures.items() if k != "breakdown"}
                    print(f"tree {tree[2]}, round {round_index + 1}, {name}: {shown}", flush=True)
                    results.setdefault((dirs, name), []).append(figures)
            shutil.rmtree(tree[0], ignore_errors=True)

        if args.breakdown:
            print_breakdowns(results, trees)
        print()
        print(f"Medians over {args.rounds} round(s); {args.files_per_dir} files per directory; "
              f"burst of {args.burst:,} files spread over every directory.")
        print("| directories | figure | " + " | ".join(CONTENDERS) + " | varnel / inotifywait |")
        print("|---|---|" + "---|" * (len(CONTENDERS) + 1))
        resident = {}
        for dirs, watched in trees:
            rows = [("resident after start-up (KiB)", "resident", 1, 0),
                    ("resident per directory (bytes)", "resident", 1024 / watched, 0),
                    ("burst peak (KiB)", "peak", 1, 0),
                    ("burst files not reported", "lost", 1, 0),
                    ("burst rescans (queue overflows)", "rescans", 1, 0)]
            for label, key, scale, digits in rows:
                values = [median([f.get(key) for f in results.get((dirs, name), [])])
                          for name in CONTENDERS]
                values = [None if v is None else v * scale for v in values]
                if all(v is None for v in values):
                    continue
                ratio = (f"{values[0] / values[1]:.2f}"
                         if None not in values and values[1] and key in ("resident", "peak") else "")
                print(f"| {watched:,} | {label} | " + " | ".join(show(v, digits) for v in values)
                      + f" | {ratio} |")
            for name in CONTENDERS:
                resident[(watched, name)] = median([f.get("resident")
                                                    for f in results.get((dirs, name), [])])
        if len(trees) > 1:
            small, large = trees[0][1], trees[-1][1]
            growth = []
            for name in CONTENDERS:
                a, b = resident.get((small, name)), resident.get((large, name))
                growth.append(None if a is None or b is None else (b - a) * 1024 / (large - small))
            print(f"| {small:,} → {large:,} | growth per directory (bytes) | "
                  + " | ".join(show(v) for v in growth) + " | |")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
