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
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402

# glibc reserves each secondary malloc arena ("heap") as a 64 MiB-aligned region of this size.
ARENA_RESERVE_KIB = 64 * 1024
CONTENDERS = ("varnel", "inotifywait")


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
        lines = contender.output.lines_since(index)
        index += len(lines)
        now = time.monotonic()
        if lines:
            last_line = now
            reported |= common.reported_paths(contender.name, lines)
            rescans += common.rescan_lines(contender.name, lines)
        if created <= reported or rescans or now - last_line > quiet_for or now > deadline:
            return len(created - reported), rescans
        time.sleep(0.2)


class Bench(common.BurstBench):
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
            figures["resident"] = contender.rss_kib()
            if self.args.breakdown:
                figures["breakdown"] = smaps_breakdown(contender.process.pid)
            if self.args.burst:
                created = self.spread_paths(listing, self.args.burst, prefix)
                since = contender.count()
                sampler = common.PeakSampler(contender)
                common.run(self.spread_argv(listing, self.args.burst, prefix))
                lost, rescans = wait_reported(contender, since, created)
                contender.wait_quiet(2.0, 900)
                figures["peak"] = sampler.stop()
                figures["lost"] = lost
                figures["rescans"] = rescans
        finally:
            contender.stop(timeout=60)
            if self.args.burst:
                self.unspread(listing, self.args.burst, prefix)
        return figures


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
            row = [common.median([f.get("breakdown", {}).get(kind, 0) for f in results.get((dirs, name), [])])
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
    common.require_burst_tools(max(tree_sizes))

    scratch = tempfile.mkdtemp(prefix="varnel-memory.", dir=args.scratch)
    results = {}  # (dirs, name) -> list of figure dicts
    trees = []  # (dirs, watched directories)
    try:
        bench = Bench(args, scratch)
        for dirs in tree_sizes:
            tree = bench.generate_tree(dirs)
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
                values = [common.median([f.get(key) for f in results.get((dirs, name), [])])
                          for name in CONTENDERS]
                values = [None if v is None else v * scale for v in values]
                if all(v is None for v in values):
                    continue
                ratio = (f"{values[0] / values[1]:.2f}"
                         if None not in values and values[1] and key in ("resident", "peak") else "")
                print(f"| {watched:,} | {label} | " + " | ".join(show(v, digits) for v in values)
                      + f" | {ratio} |")
            for name in CONTENDERS:
                resident[(watched, name)] = common.median([f.get("resident")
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
