#!/usr/bin/env python3
"""How the varnel program's costs grow with the tree, through its inotify watcher ("varnel") and
its fanotify watcher ("varnel-fanotify", VARNEL_WATCHER=fanotify), against `inotifywait -m -r`.

Two trees from the generator of bench/poll/make_tree.py (7 subdirectories per level, 10 empty
files in every directory; --trees small,large is a quick check with 400 directories):
  large  5 levels: 19,608 directories, 196,080 files
  scale  one level deeper, with 11 subdirectories per directory on that level:
         204,485 directories, 2,044,850 files
For each tree and round the contenders run one after the other (the order rotates from round
to round), each alone, and the script measures:
  start-up   seconds from the start until the kernel holds a watch for every directory
             (the "inotify wd:" lines of /proc/PID/fdinfo, counted every 50 ms), or for
             varnel-fanotify its filesystem mark (the "fanotify sdev:" line)
  deepest    seconds from the start until a change is reported in both corners of the deepest
             level, the first directory created there and the last (in each, a fresh file
             is created every 20 ms until one is reported; measured while start-up goes on,
             so a walk that meets both corners early reports them before it is ready)
  resident   resident memory (VmRSS) after start-up, once the output has been quiet for 1 s
  stop       seconds from SIGTERM until the process has exited
The table shows the medians over the rounds with their spread (min-max), the same figures per
directory, and the growth from the large tree to the scale tree beside the growth in
directories: proportional costs grow by about the same factor.

The kernel limit fs.inotify.max_user_watches (default 8,192 to about 1/100 of memory) is
raised with `sysctl -w` when it is below what the scale tree needs, and set back to its old
value when the script ends, also on an error or Ctrl-C; this needs root. The trees are
generated under --cache (kept between rounds; a tree is complete once its ".complete" file
exists) and removed at the end unless --keep-trees is given.

Usage: scale_compare.py --varnel build/plain/src/main/varnel [--rounds 3]
                        [--cache /var/tmp/varnel-scale] [--keep-trees] [--trees large,scale]
--contenders varnel,inotifywait leaves the fanotify watcher out (it needs root).
Needs inotifywait (Debian: inotify-tools).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import common  # noqa: E402

# name -> make_tree arguments (fanout, depth, files per directory, fanout of the last level)
TREES = {
    "small": (7, 3, 10, None),  # 400 directories: a quick check of the script
    "large": (7, 5, 10, None),
    "scale": (7, 6, 10, 11),
}
WATCHES_SYSCTL = "fs.inotify.max_user_watches"
WATCHES_PROC = "/proc/sys/fs/inotify/max_user_watches"
CONTENDERS = ("varnel", "varnel-fanotify", "inotifywait")


class WatchLimit:
    """Raises the inotify watch limit for the run and always restores it."""

    def __init__(self):
        self.original = self.read()
        self.raised_to = None

    @staticmethod
    def read():
        with open(WATCHES_PROC) as limit:
            return int(limit.read())

    @staticmethod
    def write(value):
        subprocess.run(["sysctl", "-q", "-w", f"{WATCHES_SYSCTL}={value}"], check=True)

    def ensure(self, needed):
        if self.read() >= needed:
            return
        if os.geteuid() != 0:
            sys.exit(f"{WATCHES_SYSCTL} is {self.read()}, below the {needed} this run needs; "
                     f"run as root (the script raises it and sets it back) or raise it yourself")
        self.write(needed)
        self.raised_to = needed
        print(f"raised {WATCHES_SYSCTL} from {self.original} to {needed} for this run", flush=True)

    def restore(self):
        if self.raised_to is not None:
            self.write(self.original)
            print(f"restored {WATCHES_SYSCTL} to {self.read()}", flush=True)
            self.raised_to = None


def cached_tree(cache, name):
    """The generated tree `name` under `cache`, built unless a complete one is there. Returns
    (root, directories, files, the first and the last directory of the deepest level)."""
    fanout, depth, files, last_fanout = TREES[name]
    dirs, file_count = common.tree_size(fanout, depth, files, last_fanout)
    root = os.path.join(cache, name)
    complete = os.path.join(cache, f"{name}.complete")
    if not os.path.exists(complete):
        shutil.rmtree(root, ignore_errors=True)
        print(f"generating the {name} tree: {dirs} directories, {file_count} files...", flush=True)
        began = time.monotonic()
        made = common.make_tree(root, fanout, depth, files, last_fanout)
        assert len(made) == dirs
        open(complete, "w").close()
        print(f"  generated in {time.monotonic() - began:.0f} s", flush=True)
    first, last = root, root
    for number in range(depth):
        width = last_fanout if last_fanout is not None and number == depth - 1 else fanout
        first = os.path.join(first, "d0")
        last = os.path.join(last, f"d{width - 1}")
    return root, dirs, file_count, (first, last)


def session(name, program, root, dirs, corners, run_dir, label):
    """One contender alone on one tree: start-up, deepest change reported, resident memory,
    stop."""
    watcher = common.start_contender(name, program, root, run_dir)
    figures = {}
    try:
        # The watches are counted and each corner probed on threads of their own, so none
        # waits for another.
        reported = [None] * len(corners)

        def probe(index):
            reported[index] = common.time_until_reported(watcher, corners[index], timeout=900,
                                                         label=f"{label}-{index}")
        threads = [threading.Thread(
            target=lambda: figures.update({"start-up": watcher.wait_watches(dirs, 900)}))]
        threads += [threading.Thread(target=probe, args=(i,)) for i in range(len(corners))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        figures["deepest"] = None if None in reported else max(reported)
        if figures["start-up"] is not None:
            watcher.wait_quiet(1.0, 120)
            figures["resident"] = watcher.rss_kib() / 1024.0
        figures["watches"] = watcher.watches()
    finally:
        figures["stop"] = watcher.stop(timeout=300)
        for corner in corners:
            common.remove_probes(corner)
    return figures


def median_spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None, None, None
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cache", default="/var/tmp/varnel-scale",
                        help="where the trees are generated and kept between rounds")
    parser.add_argument("--keep-trees", action="store_true",
                        help="leave the generated trees in --cache for the next run")
    parser.add_argument("--trees", default="large,scale", help="of: " + ", ".join(TREES))
    parser.add_argument("--contenders", default=",".join(CONTENDERS), help="of: " + ", ".join(CONTENDERS))
    args = parser.parse_args()
    contenders = tuple(args.contenders.split(","))
    for contender in contenders:
        if contender not in CONTENDERS:
            sys.exit(f"unknown contender {contender!r}; known: {', '.join(CONTENDERS)}")
    program = os.path.abspath(args.varnel)
    names = args.trees.split(",")
    for name in names:
        if name not in TREES:
            sys.exit(f"unknown tree {name!r}; known: {', '.join(TREES)}")
    if shutil.which("inotifywait") is None:
        sys.exit("inotifywait is not installed (Debian: inotify-tools)")

    # SIGTERM ends the run through the same clean-up as Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    limit = WatchLimit()
    os.makedirs(args.cache, exist_ok=True)
    run_dir = os.path.join(args.cache, "run")
    os.makedirs(run_dir, exist_ok=True)
    results = {}  # (tree, contender) -> list of figure dicts
    sizes = {}
    try:
        for name in names:
            root, dirs, files, corners = cached_tree(args.cache, name)
            sizes[name] = (dirs, files)
            # Contenders run one at a time, but a process's watches may be freed by the kernel
            # shortly after it exits: room for two sets.
            limit.ensure(2 * dirs + 1000)
            with open(os.path.join(run_dir, "paths.txt"), "w") as paths_file:
                paths_file.write(root + "\n")
            for round_index in range(args.rounds):
                shift = round_index % len(contenders)
                order = contenders[shift:] + contenders[:shift]
                for contender in order:
                    figures = session(contender, program, root, dirs, corners, run_dir,
                                      f"{contender}-{round_index}")
                    results.setdefault((name, contender), []).append(figures)
                    shown = ", ".join(f"{k}: {v:.3f}" if isinstance(v, float) else f"{k}: {v}"
                                      for k, v in figures.items())
                    print(f"{name} tree, round {round_index + 1}, {contender}: {shown}", flush=True)
    finally:
        limit.restore()
        if not args.keep_trees:
            print(f"removing the trees under {args.cache}...", flush=True)
            subprocess.run(["rm", "-rf", args.cache], check=False)

    print()
    print(f"Medians over {args.rounds} round(s), spread min-max; the contenders ran one at a time.")
    print("start-up: every directory watched; deepest: a change reported in both corners of "
          "the deepest level (varnel's lines come after its 50 ms batching window).")
    units = {"start-up": ("s", 1e6, "µs"), "deepest": ("s", 1e6, "µs"), "resident": ("MiB", 1024.0, "KiB"), "stop": ("s", 1e6, "µs")}
    ours_all = [c for c in contenders if c != "inotifywait"]
    baseline = "inotifywait" if "inotifywait" in contenders else None
    print("| tree | figure | " + " | ".join(contenders) + " | " +
          "".join(f"{c} / inotifywait | " for c in ours_all if baseline) +
          " | ".join(f"{c} per dir" for c in contenders) + " |")
    print("|---|---|" + "---:|" * (len(contenders) * 2 + (len(ours_all) if baseline else 0)))
    medians = {}
    for name in names:
        dirs, files = sizes[name]
        for key, (unit, per_dir_scale, per_dir_unit) in units.items():
            cells, per_dir = [], []
            for contender in contenders:
                median, low, high = median_spread(f.get(key) for f in results.get((name, contender), []))
                medians[(name, contender, key)] = median
                if median is None:
                    cells.append("n/a")
                    per_dir.append("n/a")
                    continue
                cells.append(f"{median:.3f} {unit} ({low:.3f}-{high:.3f})")
                per_dir.append(f"{median * per_dir_scale / dirs:.2f} {per_dir_unit}")
            ratios = []
            for ours in ours_all if baseline else []:
                a, b = medians[(name, ours, key)], medians[(name, baseline, key)]
                ratios.append(f"{a / b:.3f}" if a is not None and b else "n/a")
            print(f"| {name} ({dirs} dirs, {files} files) | {key} | " + " | ".join(cells) + " | " +
                  "".join(r + " | " for r in ratios) + " | ".join(per_dir) + " |")

    if len(names) >= 2:
        small, big = names[0], names[-1]
        growth = sizes[big][0] / sizes[small][0]
        print()
        print(f"Growth from the {small} tree to the {big} tree (directories: x{growth:.2f}); "
              f"extra cost per extra directory:")
        print("| figure | " + " | ".join(f"{c} growth" for c in contenders) + " | " +
              " | ".join(f"{c} per extra dir" for c in contenders) + " |")
        print("|---|" + "---:|" * (2 * len(contenders)))
        extra_dirs = sizes[big][0] - sizes[small][0]
        for key, (unit, per_dir_scale, per_dir_unit) in units.items():
            row = []
            for contender in contenders:
                a, b = medians.get((small, contender, key)), medians.get((big, contender, key))
                row.append((f"x{b / a:.2f}", f"{(b - a) * per_dir_scale / extra_dirs:.2f} {per_dir_unit}")
                           if a and b is not None else ("n/a", "n/a"))
            print(f"| {key} | " + " | ".join(r[0] for r in row) + " | " + " | ".join(r[1] for r in row) + " |")


if __name__ == "__main__":
    main()
