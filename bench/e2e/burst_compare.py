#!/usr/bin/env python3
"""Bursts of file creations against the varnel program and `inotifywait -m -r`, on generated
trees (100 directories at the top, the rest one level below, FILES_PER_DIR empty files each).

For each tree, round and contender (one contender runs at a time; who goes first alternates
from round to round) it reports:

  startup lines  lines printed from the start until every directory is watched, plus a settling
                 second, before any change is made (goal 0)
  ready          seconds until the kernel holds a watch for every directory (/proc/PID/fdinfo)
  spread         COUNT files created round-robin over every directory by a C generator
  one dir        COUNT files created in one directory
  stalled        STALLED files created in one directory while nothing is read from the
                 contender's output (a paused pager or terminal); reading resumes a second later
                 for all three: files not reported (lost), Rescan / overflow lines, and the peak
                 resident memory sampled from the start of the burst until the output is quiet
  rm -rf         on the largest tree, watched: seconds until `rm -rf` returns and until the
                 contender has printed nothing for a second, and the lines it printed

The medians over the rounds are printed as a table; every single figure as it is measured.

Usage: burst_compare.py --varnel build/plain/src/main/varnel [--rounds 3] [--files 100000]
                        [--trees 1024,19608] [--files-per-dir 10] [--stalled-files 6000]
                        [--quick] [--scratch DIR]
--quick: one round, 20,000 files, the 1,024-directory tree only.
Needs inotifywait (Debian: inotify-tools) and a C compiler (cc).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402


class PeakSampler:
    """Samples a contender's resident memory every 10 ms until stopped; keeps the maximum."""

    def __init__(self, contender):
        self.contender = contender
        self.peak = contender.rss_kib()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, self.contender.rss_kib())
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def rescan_lines(contender, lines):
    if contender.name == "varnel":
        return sum(1 for _, line in lines if b"FileEventKind(Other)" in line)
    return sum(1 for _, line in lines if b"OVERFLOW" in line.upper())


def start(name, varnel, root, run_dir):
    if name == "varnel":
        return common.start_varnel(varnel, run_dir)
    # Both streams of inotifywait are read: it reports a queue overflow on either.
    return common.start_inotifywait(root, run_dir, merge_stderr=True)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout.strip()


class Bench:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.generator = os.path.join(scratch, "burstgen")
        run(["cc", "-O2", "-o", self.generator, os.path.join(HERE, "burstgen.c")])
        self.run_dir = os.path.join(scratch, "run")
        os.mkdir(self.run_dir)

    def make_tree(self, dirs):
        root = os.path.join(self.scratch, f"tree-{dirs}")
        listing = os.path.join(self.scratch, f"dirs-{dirs}.txt")
        shutil.rmtree(root, ignore_errors=True)
        run([self.generator, "tree", root, str(dirs), str(self.args.files_per_dir), listing])
        one = os.path.join(root, "one")
        os.mkdir(one)
        with open(listing) as listed:
            count = sum(1 for _ in listed)
        with open(os.path.join(self.run_dir, "paths.txt"), "w") as paths_file:
            paths_file.write(root + "\n")
        return root, listing, one, count + 1  # + the "one" directory

    def burst(self, contender, argv, created, stalled=False):
        """Runs one burst; returns lost, Rescan lines, peak resident KiB and the generator's
        own report. With `stalled`, nothing is read from the contender until the burst ends."""
        since = contender.count()
        sampler = PeakSampler(contender)
        if stalled:
            contender.output.reading.clear()
        generated = run(argv)
        if stalled:
            time.sleep(1.0)
            contender.output.reading.set()
        contender.wait_quiet(2.0, 600)
        peak = sampler.stop()
        lines = contender.output.lines_since(since)
        lost = len(created - common.reported_paths(contender.name, lines))
        return {"lost": lost, "rescans": rescan_lines(contender, lines), "peak": peak,
                "generated": generated}

    def session(self, name, dirs, tree, round_index):
        root, listing, one, watched = tree
        contender = start(name, self.args.varnel, root, self.run_dir)
        figures = {}
        try:
            figures["ready"] = contender.wait_watches(watched, 600)
            if figures["ready"] is None:
                print(f"  {name}: never watched all {watched} directories "
                      f"({contender.watches()} watched)", flush=True)
            time.sleep(1.0)
            figures["startup lines"] = contender.count()
            figures["resident after start"] = contender.rss_kib()

            files = self.args.files
            prefix = f"spread{round_index}{name}"
            with open(listing) as listed:
                all_dirs = [line.rstrip("\n") for line in listed]
            created = {f"{all_dirs[i % len(all_dirs)]}/{prefix}-{i}" for i in range(files)}
            spread = self.burst(contender, [self.generator, "spread", listing, str(files), prefix], created)
            prefix_one = f"one{round_index}{name}"
            created_one = {f"{one}/{prefix_one}-{i}" for i in range(files)}
            in_one = self.burst(contender, [self.generator, "one", one, str(files), prefix_one], created_one)
            stalled_count = self.args.stalled_files
            prefix_stalled = f"stalled{round_index}{name}"
            created_stalled = {f"{one}/{prefix_stalled}-{i}" for i in range(stalled_count)}
            stalled = self.burst(contender, [self.generator, "one", one, str(stalled_count), prefix_stalled],
                                 created_stalled, stalled=True)
            for label, burst in (("spread", spread), ("one dir", in_one), ("stalled", stalled)):
                for key, value in burst.items():
                    figures[f"{label} {key}"] = value
        finally:
            contender.stop()
        run([self.generator, "unspread", listing, str(self.args.files), prefix])
        shutil.rmtree(one)
        os.mkdir(one)
        return figures

    def removal(self, name, tree):
        """rm -rf of the watched tree: seconds until rm returns, until the contender is quiet
        for a second, and the lines it printed meanwhile."""
        root, _, _, watched = tree
        contender = start(name, self.args.varnel, root, self.run_dir)
        try:
            if contender.wait_watches(watched, 600) is None:
                return {}
            time.sleep(1.0)
            since = contender.count()
            began = time.monotonic()
            run(["rm", "-rf", root])
            removed = time.monotonic() - began
            contender.wait_quiet(1.0, 900)
            last = contender.output.last_line_time()
            quiet = (last - began) if last is not None and contender.count() > since else removed
            lines = contender.output.lines_since(since)
            return {"rm returned": removed, "until quiet": max(quiet, removed),
                    "rm lines": len(lines), "rm rescans": rescan_lines(contender, lines)}
        finally:
            contender.stop()


def show(value):
    if value is None:
        return "n/a"
    if isinstance(value, float):
        return f"{value:.2f}"
    return str(value)


def median(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--trees", default="1024,19608", help="directory counts, comma-separated")
    parser.add_argument("--files-per-dir", type=int, default=10)
    parser.add_argument("--stalled-files", type=int, default=6000,
                        help="files created in one directory while the reader stalls")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--scratch", help="where to build the trees (default: a new temporary directory)")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.files, args.trees = 1, 20_000, "1024"
    args.varnel = os.path.abspath(args.varnel)
    trees = [int(t) for t in args.trees.split(",")]
    for tool in ("inotifywait", "cc"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    needed = max(trees) + 100
    with open("/proc/sys/fs/inotify/max_user_watches") as limit:
        if int(limit.read()) < needed:
            sys.exit(f"fs.inotify.max_user_watches is below {needed}")

    scratch = tempfile.mkdtemp(prefix="varnel-burst.", dir=args.scratch)
    contenders = ["varnel", "inotifywait"]
    results = {}  # (dirs, name) -> list of figure dicts
    try:
        bench = Bench(args, scratch)
        for dirs in trees:
            largest = dirs == max(trees)
            tree = bench.make_tree(dirs)
            for round_index in range(args.rounds):
                order = contenders if round_index % 2 == 0 else contenders[::-1]
                for name in order:
                    print(f"tree {dirs}, round {round_index + 1}, {name}", flush=True)
                    figures = bench.session(name, dirs, tree, round_index)
                    if largest:
                        figures.update(bench.removal(name, tree))
                        tree = bench.make_tree(dirs)
                    print("  " + ", ".join(f"{k}: {show(v)}" for k, v in figures.items()), flush=True)
                    results.setdefault((dirs, name), []).append(figures)

        print()
        print(f"Medians over {args.rounds} round(s); {args.files} files per burst; "
              f"{args.files_per_dir} files per directory; resident memory in MiB.")
        keys = ["startup lines", "ready", "spread lost", "spread rescans", "spread peak",
                "one dir lost", "one dir rescans", "one dir peak", "stalled lost",
                "stalled rescans", "stalled peak", "rm returned", "until quiet", "rm lines", "rm rescans"]
        print("| tree | figure | varnel | inotifywait |")
        print("|---|---|---|---|")
        for dirs in trees:
            for key in keys:
                row = []
                for name in contenders:
                    value = median([f.get(key) for f in results.get((dirs, name), [])])
                    if value is not None and key.endswith("peak"):
                        value = value / 1024.0
                    row.append(show(value))
                if all(cell == "n/a" for cell in row):
                    continue
                print(f"| {dirs} | {key} | {row[0]} | {row[1]} |")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
