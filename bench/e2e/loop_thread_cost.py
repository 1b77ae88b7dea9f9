#!/usr/bin/env python3
"""What the program's watcher thread spends per kernel record during a burst, beside the burst's
own rate: the thread's user and system CPU time per record (from /proc/PID/task/TID/stat), and,
with --syscalls, the system calls it makes per record by kind (strace -c on that thread only;
strace slows the thread down, so the times of that run are not comparable), and with --profile,
where its time goes by function, kernel included (perf record -e cpu-clock on that thread).

A burst is COUNT empty files created round-robin over the directories of a generated tree by
the C generator (e2e/burstgen.c). The drain rate is records per second of the thread's CPU time:
the most it can read and hand over; the burst rate is files per second the generator achieved.
Below 1.0 (drain rate / burst rate) the kernel queue grows during the burst and may overflow.

Usage: loop_thread_cost.py --varnel build/plain/src/main/varnel [--files 100000] [--dirs 1024]
                           [--rounds 3] [--syscalls] [--scratch DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402

LOOP_THREAD = "ostrel inotify"  # the kernel keeps 15 bytes of a thread's name


def loop_thread(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm") as comm:
            if comm.read().startswith(LOOP_THREAD):
                return int(tid)
    return None


def thread_times(pid, tid):
    """User and system seconds of one thread."""
    with open(f"/proc/{pid}/task/{tid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / common.CLOCK_TICKS, int(fields[12]) / common.CLOCK_TICKS


def one_round(bench, args, listing, watched, prefix):
    contender = bench.start("varnel", bench.root)
    try:
        if contender.wait_watches(watched, 600) is None:
            raise SystemExit("the program never watched the whole tree")
        time.sleep(1.0)
        tid = loop_thread(contender.pid)
        strace = None
        if args.profile:
            strace = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-t", str(tid),
                                       "-o", bench.perf_out], stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        elif args.syscalls:
            strace = subprocess.Popen(["strace", "-c", "-q", "-p", str(tid), "-o", bench.strace_out])
            time.sleep(0.5)
        user0, system0 = thread_times(contender.pid, tid)
        began = time.monotonic()
        common.run(bench.spread_argv(listing, args.files, prefix))
        burst_seconds = time.monotonic() - began
        contender.wait_quiet(1.0, 600)
        user1, system1 = thread_times(contender.pid, tid)
        if strace:
            strace.send_signal(2 if args.profile else 15)
            strace.wait()
    finally:
        contender.stop()
    bench.unspread(listing, args.files, prefix)
    user, system = user1 - user0, system1 - system0
    figures = {
        "burst rate (files/s)": args.files / burst_seconds,
        "user us/record": 1e6 * user / args.files,
        "system us/record": 1e6 * system / args.files,
        "drain rate (records/s of CPU)": args.files / (user + system) if user + system else None,
    }
    figures["drain / burst"] = (figures["drain rate (records/s of CPU)"] or 0) / figures["burst rate (files/s)"]
    return figures


def syscalls_per_record(path, files):
    """strace -c's table as calls per record, by system call."""
    calls = {}
    with open(path) as table:
        for line in table:
            match = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if match:
                calls[match.group(2)] = int(match.group(1)) / files
    return calls


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--dirs", type=int, default=1024)
    parser.add_argument("--files-per-dir", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--syscalls", action="store_true")
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--scratch")
    args = parser.parse_args()
    args.varnel = os.path.abspath(args.varnel)
    common.require_burst_tools(args.dirs)
    scratch = tempfile.mkdtemp(prefix="varnel-loop.", dir=args.scratch)
    try:
        bench = common.BurstBench(args, scratch)
        bench.root, listing, watched = bench.generate_tree(args.dirs)
        bench.strace_out = os.path.join(scratch, "strace.txt")
        bench.perf_out = os.path.join(scratch, "perf.data")
        rounds = [one_round(bench, args, listing, watched, f"r{i}") for i in range(args.rounds)]
        print(f"{args.files} files over {args.dirs} directories; medians of {args.rounds} round(s)")
        for key in rounds[0]:
            value = common.median([r[key] for r in rounds])
            print(f"  {key}: {value:.2f}" if value is not None else f"  {key}: n/a")
        if args.profile:
            report = subprocess.run(["perf", "report", "-i", bench.perf_out, "--stdio", "--sort",
                                     "symbol", "--percent-limit", "1"],
                                    capture_output=True, text=True).stdout
            print("where the watcher thread's time went (last round, perf cpu-clock samples):")
            for line in report.splitlines():
                if line.strip() and not line.startswith("#"):
                    print("  " + line.strip())
        if args.syscalls and not args.profile:
            print("system calls per record on the watcher thread (last round, under strace):")
            for name, count in sorted(syscalls_per_record(bench.strace_out, args.files).items(),
                                      key=lambda item: -item[1]):
                print(f"  {name}: {count:.3f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
