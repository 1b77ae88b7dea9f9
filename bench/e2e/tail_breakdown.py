#!/usr/bin/env python3
"""Where the time goes between the end of the work and the program's last line.

Two workloads on a generated tree (DIRS directories, 1,024 by default), each run with the program (its inotify
watcher) and with `inotifywait -m -r`, their output a pipe read at full speed:

  burst   FILES empty files created in one directory by the C generator
  rsync   `rsync -a --delete` of a 23,000-file tree (made beside the watched one) into a new
          directory of the watched tree

The tail is the time from the work's end (the generator's or rsync's exit) to the last line.
For the program it is broken down from its system calls, recorded by `perf record -k mono`
(whose clock is the one time.monotonic reads) on three tracepoints:

  kernel queue  work end -> the watcher thread's last read that returned records: records
                still queued in the kernel when the work ended (negative: all were read before)
  pipeline      that read -> the start of the last write to standard error: the hand-over to
                the runtime, the library's event, the batch window (50 ms) and the rendering,
                less the time counted as blocked writes
  blocked writes  the time within that stretch spent in earlier writes to standard error: a
                reader slower than the program keeps its writes waiting for room in the pipe
  write         the last write's own duration
  reader        the last write's end -> the reader's receipt of the last line

Usage: tail_breakdown.py --varnel build/plain/src/main/varnel [--rounds 3] [--files 50000]
                         [--dirs 1024]
Needs perf (Debian: linux-perf), inotifywait, rsync, a C compiler, and the right to trace
(root, or kernel.perf_event_paranoid at -1).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import burst_compare  # noqa: E402
import common  # noqa: E402

TRACEPOINTS = "syscalls:sys_exit_read,syscalls:sys_enter_write,syscalls:sys_exit_write"
LOOP_THREAD = "ostrel inotify"
# "  ostrel inotify   2307 13786.509376:   syscalls:sys_exit_read: 0x20"
CALL_LINE = re.compile(r"\s*(?P<name>.*?)\s+(?P<time>\d+\.\d+):\s+syscalls:(?P<event>\w+):\s*(?P<rest>.*)")


def traced_calls(data):
    """(time, thread name, event, argument text) of each recorded system call."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "comm,time,event,trace"],
                         capture_output=True, text=True, check=True).stdout
    calls = []
    for line in out.splitlines():
        found = CALL_LINE.match(line)
        if found:
            calls.append((float(found["time"]), found["name"], found["event"], found["rest"]))
    return calls


def breakdown(calls, ended, last_line):
    """The stages of the tail, from the recorded calls (see the module's text)."""
    reads = [t for t, name, event, rest in calls
             if name == LOOP_THREAD and event == "sys_exit_read" and int(rest, 16) < 1 << 63
             and int(rest, 16) > 0]
    writes = []  # (start, end) of writes to standard error
    started = {}
    for t, name, event, rest in calls:
        if event == "sys_enter_write" and rest.startswith("fd: 0x00000002"):
            started[name] = t
        elif event == "sys_exit_write" and name in started:
            writes.append((started.pop(name), t))
    if not reads or not writes:
        return {}
    last_read = max(reads)
    write_start, write_end = max(writes)
    blocked = sum(max(0.0, min(end, write_start) - max(start, last_read))
                  for start, end in writes if (start, end) != (write_start, write_end))
    return {"kernel queue": last_read - ended, "pipeline": write_start - last_read - blocked,
            "blocked writes": blocked, "write": write_end - write_start,
            "reader": last_line - write_end}


class Tails(burst_compare.Bench):
    def workload(self, contender, kind, root, one, label):
        """Runs one workload; returns the work's end and the lines it brought."""
        since = contender.count()
        if kind == "burst":
            common.run([self.generator, "one", one, str(self.args.files), label])
        else:
            source, _ = self.mirror_source()
            common.run(["rsync", "-a", "--delete", source + "/", os.path.join(root, label)])
        ended = time.monotonic()
        contender.wait_quiet(2.0, 600)
        return ended, contender.output.lines_since(since)

    def round(self, name, kind, tree, index):
        root, _, one, watched = tree
        contender = self.start(name, root)
        perf = None
        try:
            contender.wait_watches(watched, 600)
            time.sleep(1.0)
            data = os.path.join(self.scratch, f"perf-{kind}-{index}.data")
            if name == "varnel":
                perf = subprocess.Popen(["perf", "record", "-q", "-k", "mono", "-e", TRACEPOINTS,
                                         "-p", str(contender.pid), "-o", data],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.0)  # perf attaches
            ended, lines = self.workload(contender, kind, root, one, f"{kind}{index}{name}")
            if not lines:
                return {}
            figures = {"tail": lines[-1][0] - ended, "lines": len(lines)}
            if perf is not None:
                perf.send_signal(signal.SIGINT)
                perf.wait()
                perf = None
                figures.update(breakdown(traced_calls(data), ended, lines[-1][0]))
            return figures
        finally:
            if perf is not None:
                perf.kill()
            contender.stop()
            shutil.rmtree(one)
            os.mkdir(one)
            shutil.rmtree(os.path.join(root, f"{kind}{index}{name}"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", required=True, help="path of the varnel program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=50_000)
    parser.add_argument("--dirs", type=int, default=1024, help="directories in the watched tree")
    parser.add_argument("--scratch", help="where to build the trees (default: a new temporary directory)")
    args = parser.parse_args()
    args.varnel = os.path.abspath(args.varnel)
    args.files_per_dir = 10
    args.busy = 0
    for tool in ("perf", "rsync"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    common.require_burst_tools(args.dirs)
    scratch = tempfile.mkdtemp(prefix="varnel-tail.", dir=args.scratch)
    try:
        bench = Tails(args, scratch)
        tree = bench.make_tree(args.dirs)
        results = {}
        for kind in ("burst", "rsync"):
            for index in range(args.rounds):
                for name in ("varnel", "inotifywait"):
                    figures = bench.round(name, kind, tree, index)
                    print(f"{kind} round {index + 1} {name}: " +
                          ", ".join(f"{k} {burst_compare.show(v)}" for k, v in figures.items()),
                          flush=True)
                    results.setdefault((kind, name), []).append(figures)
        print()
        print(f"Medians over {args.rounds} round(s), seconds; burst of {args.files} files; "
              f"rsync of {burst_compare.MIRROR_FILES} files.")
        print("| workload | figure | varnel | inotifywait |")
        print("|---|---|---|---|")
        for kind in ("burst", "rsync"):
            for key in ("tail", "kernel queue", "pipeline", "blocked writes", "write", "reader", "lines"):
                row = [burst_compare.show(common.median([f.get(key) for f in results[(kind, name)]]))
                       for name in ("varnel", "inotifywait")]
                print(f"| {kind} | {key} | " + " | ".join(row) + " |")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
