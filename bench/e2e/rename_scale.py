#!/usr/bin/env python3
"""A large subtree renamed inside the watched tree, then files made across it at once: how many
are reported under the new path, under the old one, without a path, and how many not at all,
for the varnel program and `inotifywait -m -r`, in the same run.

The tree: the root holds `big`, a generated tree of DIRS directories (100 at the top, the rest
one level below, FILES_PER_DIR files each). With the watcher ready, `big` is renamed to
`renamed` and, at once, COUNT empty files are made round-robin over every directory of
`renamed` by the C generator (e2e/burstgen.c).

Usage: rename_scale.py --varnel build/plain/src/main/varnel [--dirs 20200] [--files 5000]
                       [--rounds 1] [--scratch DIR]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402


def one_round(bench, name, root, listing, watched, args, round_index):
    big, renamed = os.path.join(root, "big"), os.path.join(root, "renamed")
    if os.path.exists(renamed):
        os.rename(renamed, big)
    contender = bench.start(name, root)
    try:
        if contender.wait_watches(watched, 600) is None:
            raise SystemExit(f"{name} never watched the whole tree")
        time.sleep(1.0)
        since = contender.count()
        with open(listing) as listed:
            new_dirs = [line.rstrip("\n").replace(big, renamed, 1) for line in listed]
        new_listing = listing + ".renamed"
        with open(new_listing, "w") as out:
            out.write("\n".join(new_dirs) + "\n")
        prefix = f"r{round_index}{name}"
        os.rename(big, renamed)
        common.run([bench.generator, "spread", new_listing, str(args.files), prefix])
        contender.wait_quiet(2.0, 600)
        lines = contender.output.lines_since(since)
        made = [f"{new_dirs[i % len(new_dirs)]}/{prefix}-{i}" for i in range(args.files)]
        old_names = {path.replace(renamed, big, 1) for path in made}
        reported = common.reported_paths(name, lines)
        under_new = sum(1 for path in made if path in reported)
        under_old = sum(1 for path in old_names if path in reported)
        no_path = sum(1 for _, line in lines if b"Create(File)" in line and b"Path {" not in line)
        common.run([bench.generator, "unspread", new_listing, str(args.files), prefix])
        return {"new path": under_new, "old path": under_old, "no path": no_path,
                "not reported": args.files - under_new - under_old,
                "rescans": common.rescan_lines(name, lines)}
    finally:
        contender.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True)
    parser.add_argument("--dirs", type=int, default=20200)
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--files-per-dir", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--scratch")
    args = parser.parse_args()
    args.varnel = os.path.abspath(args.varnel)
    common.require_burst_tools(args.dirs)
    scratch = tempfile.mkdtemp(prefix="varnel-rename.", dir=args.scratch)
    try:
        bench = common.BurstBench(args, scratch)
        big, listing, count = bench.generate_tree(args.dirs)
        root = os.path.join(scratch, "root")
        os.mkdir(root)
        os.rename(big, os.path.join(root, "big"))
        with open(listing) as listed:
            dirs = [line.rstrip("\n").replace(big, os.path.join(root, "big"), 1) for line in listed]
        with open(listing, "w") as out:
            out.write("\n".join(dirs) + "\n")
        print(f"{args.files} files made across a renamed subtree of {count} directories")
        print("| watcher | round | new path | old path | no path | not reported | rescans |")
        print("|---|---|---|---|---|---|---|")
        for round_index in range(args.rounds):
            for name in ("varnel", "inotifywait"):
                figures = one_round(bench, name, root, listing, count + 1, args, round_index)
                print(f"| {name} | {round_index + 1} | " +
                      " | ".join(str(figures[k]) for k in
                                 ("new path", "old path", "no path", "not reported", "rescans")) +
                      " |", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
