#!/usr/bin/env python3
"""Builds the large tree of the poll benchmarks: the directory shape of
bench/e2e/compare_inotifywait.py (FANOUT subdirectories per level, DEPTH levels) with
FILES empty files in every directory, the root included.

Defaults give 19,608 directories and 196,080 files:
    bench/poll/make_tree.py ROOT [--fanout 7] [--depth 5] [--files 10] [--last-fanout N]
                            [--filled N [--fill-size BYTES]]
--last-fanout: N subdirectories per directory on the deepest level instead of FANOUT.
--filled: N of the files (f0 of N directories spread evenly over the tree) hold BYTES bytes
          each (default 1 MiB), for the cost of reading contents.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import common  # noqa: E402


def fill(dirs, count, size):
    """Writes `size` bytes into f0 of `count` directories spread evenly over `dirs`."""
    if count > len(dirs):
        raise SystemExit(f"--filled {count}: the tree has only {len(dirs)} directories")
    chunk = bytes(range(256)) * 256  # 64 KiB of a pattern that no file system stores as a hole
    step = len(dirs) / count
    for number in range(count):
        with open(os.path.join(dirs[int(number * step)], "f0"), "wb") as out:
            left = size
            while left > 0:
                left -= out.write(chunk[:left])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--fanout", type=int, default=7)
    parser.add_argument("--depth", type=int, default=5)
    parser.add_argument("--files", type=int, default=10)
    parser.add_argument("--last-fanout", type=int)
    parser.add_argument("--filled", type=int, default=0)
    parser.add_argument("--fill-size", type=int, default=1 << 20)
    args = parser.parse_args()
    if args.filled and args.files < 1:
        parser.error("--filled needs --files 1 or more")
    dirs = common.make_tree(args.root, args.fanout, args.depth, args.files, args.last_fanout)
    if args.filled:
        fill(dirs, args.filled, args.fill_size)
    filled = f", {args.filled} of them holding {args.fill_size} bytes" if args.filled else ""
    print(f"{args.root}: {len(dirs)} directories, {len(dirs) * args.files} files{filled}")


if __name__ == "__main__":
    main()
