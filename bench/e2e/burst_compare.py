#!/usr/bin/env python3
"""Bursts of file creations against the varnel program, through its inotify watcher ("varnel")
and its fanotify watcher ("varnel-fanotify", VARNEL_WATCHER=fanotify), and `inotifywait -m -r`,
on generated trees (100 directories at the top, the rest one level below, FILES_PER_DIR empty files each).

For each tree, round and contender (one contender runs at a time; who goes first alternates
from round to round) it reports:

  startup lines  lines printed from the start until every directory is watched, plus a settling
                 second, before any change is made (goal 0)
  ready          seconds until the kernel holds a watch for every directory (/proc/PID/fdinfo),
                 or the filesystem mark of varnel-fanotify
  spread         COUNT files created round-robin over every directory by a C generator
  one dir        COUNT files created in one directory
  stalled        STALLED files created in one directory while nothing is read from the
                 contender's output (a paused pager or terminal); reading resumes a second later
                 for all three: files not reported (lost), Rescan / overflow lines, and the peak
                 resident memory sampled from the start of the burst until the output is quiet;
                 for the first two, the tail: seconds from the generator's end to the last line
  outside        COUNT files created in a directory beside the tree, on the same filesystem,
                 not watched: lines printed (goal 0) and the contender's CPU time per file
                 (a fanotify mark sees them all and drops them; inotify never sees them)
  rsync          `rsync -a --delete` of a MIRROR_FILES-file tree (outside) into a new directory of
                 the watched tree: files not reported under their final names (lost), and the
                 tail: seconds from rsync's return to the last line
  rm -rf         on the largest tree, watched: seconds until `rm -rf` returns and until the
                 contender has printed nothing for a second, and the lines it printed

The medians over the rounds are printed as a table; every single figure as it is measured.

With --busy N, N processes keep the cores busy at the lowest priority (nice 19) for the whole
run, and the contenders run at nice -10, as on a machine shared with other work; each burst
also reports the contender's CPU seconds (user and system) it took.

Usage: burst_compare.py --varnel build/plain/src/main/varnel [--rounds 3] [--files 100000]
                        [--trees 1024,19608] [--files-per-dir 10] [--stalled-files 6000]
                        [--busy N] [--quick] [--scratch DIR]
--quick: one round, 20,000 files, the 1,024-directory tree only.
--contenders varnel,inotifywait leaves the fanotify watcher out (it needs root).
Needs inotifywait (Debian: inotify-tools) and a C compiler (cc).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402


MIRROR_DIRS = 230
MIRROR_FILES_PER_DIR = 100
MIRROR_FILES = MIRROR_DIRS * MIRROR_FILES_PER_DIR


class Bench(common.BurstBench):
    def start(self, name, root):
        contender = super().start(name, root)
        if self.args.busy:
            # Ahead of the busy processes, as a user would run a watcher that must keep up.
            os.setpriority(os.PRIO_PROCESS, contender.pid, -10)
        return contender

    def make_tree(self, dirs):
        """The generated tree and, beside its directories, an empty one named "one"."""
        root, listing, count = self.generate_tree(dirs)
        one = os.path.join(root, "one")
        os.mkdir(one)
        return root, listing, one, count + 1

    def burst(self, contender, argv, created, stalled=False):
        """Runs one burst; returns lost, Rescan lines, peak resident KiB and the generator's
        own report. With `stalled`, nothing is read from the contender until the burst ends."""
        since = contender.count()
        cpu_before = contender.cpu_seconds()
        sampler = common.PeakSampler(contender)
        if stalled:
            contender.output.reading.clear()
        generated = common.run(argv)
        ended = time.monotonic()
        if stalled:
            time.sleep(1.0)
            contender.output.reading.set()
        contender.wait_quiet(2.0, 600)
        peak = sampler.stop()
        lines = contender.output.lines_since(since)
        lost = len(created - common.reported_paths(contender.name, lines))
        last = contender.output.last_line_time()
        figures = {"lost": lost, "rescans": common.rescan_lines(contender.name, lines),
                   "peak": peak, "cpu": contender.cpu_seconds() - cpu_before,
                   "generated": generated}
        if not stalled:
            # From the generator's end to the last line the burst brought.
            figures["tail"] = max(0.0, last - ended) if last is not None and lines else None
        return figures

    def session(self, name, dirs, tree, round_index):
        root, listing, one, watched = tree
        contender = self.start(name, root)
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
            spread = self.burst(contender, self.spread_argv(listing, files, prefix),
                                self.spread_paths(listing, files, prefix))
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
            figures.update(self.outside(contender, files, f"outside{round_index}{name}"))
            figures.update(self.mirror(contender, root, f"mirror{round_index}{name}"))
        finally:
            contender.stop()
        self.unspread(listing, self.args.files, prefix)
        shutil.rmtree(one)
        os.mkdir(one)
        return figures

    def outside(self, contender, files, prefix):
        """`files` files made beside the watched tree: lines printed, CPU µs per file."""
        beside = os.path.join(self.scratch, "outside")
        os.makedirs(beside, exist_ok=True)
        since = contender.count()
        cpu_before = contender.cpu_seconds()
        common.run([self.generator, "one", beside, str(files), prefix])
        contender.wait_quiet(1.0, 600)
        cpu = contender.cpu_seconds() - cpu_before
        shutil.rmtree(beside)
        return {"outside lines": contender.count() - since, "outside cpu µs per file": cpu * 1e6 / files}

    def mirror_source(self):
        """The tree rsync copies: MIRROR_DIRS directories of MIRROR_FILES_PER_DIR small files,
        made once beside the watched trees; returns its root and its files' relative paths."""
        source = os.path.join(self.scratch, "mirror-source")
        relative = [os.path.join(f"d{d}", f"f{f}.txt")
                    for d in range(MIRROR_DIRS) for f in range(MIRROR_FILES_PER_DIR)]
        if not os.path.isdir(source):
            for d in range(MIRROR_DIRS):
                os.makedirs(os.path.join(source, f"d{d}"))
            for path in relative:
                with open(os.path.join(source, path), "w") as written:
                    written.write(path * 4)
        return source, relative

    def mirror(self, contender, root, name):
        """rsync into a new directory of the watched tree: lost files and the tail."""
        source, relative = self.mirror_source()
        target = os.path.join(root, name)
        since = contender.count()
        common.run(["rsync", "-a", "--delete", source + "/", target])
        ended = time.monotonic()
        contender.wait_quiet(2.0, 600)
        lines = contender.output.lines_since(since)
        last = contender.output.last_line_time()
        reported = common.reported_paths(contender.name, lines)
        lost = sum(1 for path in relative if os.path.join(target, path) not in reported)
        shutil.rmtree(target)
        contender.wait_quiet(1.0, 600)
        return {"rsync lost": lost,
                "rsync tail": max(0.0, last - ended) if last is not None and lines else None}

    def removal(self, name, tree):
        """rm -rf of the watched tree: seconds until rm returns, until the contender is quiet
        for a second, and the lines it printed meanwhile."""
        root, _, _, watched = tree
        contender = self.start(name, root)
        try:
            if contender.wait_watches(watched, 600) is None:
                return {}
            time.sleep(1.0)
            since = contender.count()
            began = time.monotonic()
            common.run(["rm", "-rf", root])
            removed = time.monotonic() - began
            contender.wait_quiet(1.0, 900)
            last = contender.output.last_line_time()
            quiet = (last - began) if last is not None and contender.count() > since else removed
            lines = contender.output.lines_since(since)
            return {"rm returned": removed, "until quiet": max(quiet, removed),
                    "rm lines": len(lines), "rm rescans": common.rescan_lines(contender.name, lines)}
        finally:
            contender.stop()


def show(value):
    if value is None:
        return "n/a"
    if isinstance(value, float):
        return f"{value:.2f}"
    return str(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--trees", default="1024,19608", help="directory counts, comma-separated")
    parser.add_argument("--files-per-dir", type=int, default=10)
    parser.add_argument("--stalled-files", type=int, default=6000,
                        help="files created in one directory while the reader stalls")
    parser.add_argument("--busy", type=int, default=0,
                        help="lowest-priority busy processes kept running beside the bursts")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--scratch", help="where to build the trees (default: a new temporary directory)")
    parser.add_argument("--contenders", default="varnel,varnel-fanotify,inotifywait")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.files, args.trees = 1, 20_000, "1024"
    args.varnel = os.path.abspath(args.varnel)
    trees = [int(t) for t in args.trees.split(",")]
    common.require_burst_tools(max(trees))

    scratch = tempfile.mkdtemp(prefix="varnel-burst.", dir=args.scratch)
    contenders = args.contenders.split(",")
    results = {}  # (dirs, name) -> list of figure dicts
    busy = [subprocess.Popen(["nice", "-n", "19", "sh", "-c", "while :; do :; done"])
            for _ in range(args.busy)]
    try:
        bench = Bench(args, scratch)
        for dirs in trees:
            largest = dirs == max(trees)
            tree = bench.make_tree(dirs)
            for round_index in range(args.rounds):
                shift = round_index % len(contenders)
                order = contenders[shift:] + contenders[:shift]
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
              f"{args.files_per_dir} files per directory; resident memory in MiB; "
              f"{args.busy} busy process(es) beside the bursts.")
        keys = ["startup lines", "ready", "spread lost", "spread rescans", "spread peak",
                "spread cpu", "spread tail", "one dir lost", "one dir rescans", "one dir peak",
                "one dir cpu", "one dir tail", "stalled lost", "stalled rescans", "stalled peak",
                "outside lines", "outside cpu µs per file", "rsync lost", "rsync tail",
                "rm returned", "until quiet", "rm lines", "rm rescans"]
        print("| tree | figure | " + " | ".join(contenders) + " |")
        print("|---|---|" + "---|" * len(contenders))
        for dirs in trees:
            for key in keys:
                row = []
                for name in contenders:
                    value = common.median([f.get(key) for f in results.get((dirs, name), [])])
                    if value is not None and key.endswith("peak"):
                        value = value / 1024.0
                    row.append(show(value))
                if all(cell == "n/a" for cell in row):
                    continue
                print(f"| {dirs} | {key} | " + " | ".join(row) + " |")
    finally:
        for process in busy:
            process.kill()
            process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
