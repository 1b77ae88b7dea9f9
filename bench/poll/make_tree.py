#!/usr/bin/env python3
"""Builds the large tree of the poll benchmarks: the directory shape of
bench/e2e/compare_inotifywait.py (FANOUT subdirectories per level, DEPTH levels) with
FILES empty files in every directory, the root included.

Defaults give 19,608 directories and 196,080 files:
    bench/poll/make_tree.py ROOT [--fanout 7] [--depth 5] [--files 10]
"""
import argparse
import os


def make_tree(root, fanout, depth, files):
    os.makedirs(root, exist_ok=True)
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
    for directory in dirs:
        for i in range(files):
            with open(os.path.join(directory, f"f{i}"), "wb"):
                pass
    return len(dirs), len(dirs) * files


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--fanout", type=int, default=7)
    parser.add_argument("--depth", type=int, default=5)
    parser.add_argument("--files", type=int, default=10)
    args = parser.parse_args()
    dirs, files = make_tree(args.root, args.fanout, args.depth, args.files)
    print(f"{args.root}: {dirs} directories, {files} files")


if __name__ == "__main__":
    main()
