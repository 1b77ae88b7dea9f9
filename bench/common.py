"""What the benchmark scripts share: the generated tree, a watcher process whose output lines
are read and timestamped on a thread, and readings of a process from /proc.

A script in a subdirectory of bench/ imports it with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import common
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
VARNEL_PATH = re.compile(rb'Path \{ path: "((?:[^"\\]|\\.)*)"')
INOTIFYWAIT_FORMAT = "%w%f %e"
BURSTGEN_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e", "burstgen.c")


# --- the generated tree -----------------------------------------------------------------

def make_tree(root, fanout, depth, files_per_dir=0, last_fanout=None):
    """Directories d0..d{fanout-1} under each directory, `depth` levels below `root` (the last
    level with `last_fanout` children per parent when given), and `files_per_dir` empty files
    f0, f1, ... in every directory, the root included. Returns every directory, the root first
    and the deepest last. `root` may exist; nothing below it may."""
    os.makedirs(root, exist_ok=True)
    dirs = [root]
    level = [root]
    for number in range(depth):
        width = last_fanout if last_fanout is not None and number == depth - 1 else fanout
        next_level = []
        for parent in level:
            for i in range(width):
                child = os.path.join(parent, f"d{i}")
                os.mkdir(child)
                next_level.append(child)
        dirs.extend(next_level)
        level = next_level
    for directory in dirs:
        for i in range(files_per_dir):
            os.close(os.open(os.path.join(directory, f"f{i}"), os.O_CREAT | os.O_WRONLY, 0o644))
    return dirs


def tree_size(fanout, depth, files_per_dir=0, last_fanout=None):
    """(directories, files) that make_tree creates with these arguments."""
    dirs, width = 1, 1
    for number in range(depth):
        width *= last_fanout if last_fanout is not None and number == depth - 1 else fanout
        dirs += width
    return dirs, dirs * files_per_dir


# --- readings of a process from /proc ---------------------------------------------------

def _status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    """Resident memory now (VmRSS); 0 once the process is gone."""
    return _status_kib(pid, "VmRSS:")


def peak_kib(pid):
    """Highest resident memory so far (VmHWM)."""
    return _status_kib(pid, "VmHWM:")


def cpu_seconds(pid):
    """User + system time, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def watched_inodes(pid):
    """The inode of every kernel inotify watch the process holds: the
    "inotify wd:3 ino:1a2b sdev:... mask:..." lines of /proc/PID/fdinfo/*."""
    inodes = []
    try:
        fds = os.listdir(f"/proc/{pid}/fdinfo")
    except OSError:
        return inodes
    for fd in fds:
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                for line in info:
                    if line.startswith("inotify wd:"):
                        field = next(f for f in line.split() if f.startswith("ino:"))
                        inodes.append(int(field[4:], 16))
        except OSError:
            pass  # closed between listing and reading
    return inodes


def watch_count(pid):
    return len(watched_inodes(pid))


def fanotify_mark_count(pid):
    """The fanotify marks the process holds: the "fanotify sdev:..." (filesystem), "fanotify
    mnt_id:..." (mount) and "fanotify ino:..." (inode) lines of /proc/PID/fdinfo/*."""
    count = 0
    try:
        fds = os.listdir(f"/proc/{pid}/fdinfo")
    except OSError:
        return count
    for fd in fds:
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                count += sum(1 for line in info
                             if line.startswith(("fanotify sdev:", "fanotify mnt_id:", "fanotify ino:")))
        except OSError:
            pass  # closed between listing and reading
    return count


# --- a watcher and its output -----------------------------------------------------------

class OutputLines:
    """Lines of a pipe, read on a thread so that a full pipe never slows the writer down.

    keep: keep every line with its monotonic time (needed by wait_for and lines_since);
          without it only the count and the lines containing `marker` are counted.
    Clearing `reading` stalls the reader, as a paused pager does."""

    def __init__(self, pipe, keep=True, marker=None):
        self.pipe = pipe
        self.keep = keep
        self.marker = marker
        self.condition = threading.Condition()
        self.lines = []  # (monotonic time, bytes), when kept
        self.total = 0
        self.markers = 0
        self.reading = threading.Event()
        self.reading.set()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        # Whole chunks, not lines: a Python loop over lines reads about 150,000 lines a second,
        # slower than the watchers write in a burst, so the watcher's writes would wait for
        # this reader and its tail would be the reader's. Each line gets its chunk's time.
        fd = self.pipe.fileno()
        partial = b""
        while True:
            self.reading.wait()
            chunk = os.read(fd, 1 << 20)
            now = time.monotonic()
            if not chunk:
                lines = [partial] if partial else []
            else:
                lines = (partial + chunk).split(b"\n")
                partial = lines.pop()
                lines = [line + b"\n" for line in lines]
            with self.condition:
                self.total += len(lines)
                if self.keep:
                    self.lines.extend((now, line) for line in lines)
                if self.marker is not None:
                    self.markers += sum(1 for line in lines if self.marker in line)
                self.condition.notify_all()
            if not chunk:
                return

    def count(self):
        with self.condition:
            return self.total

    def marker_count(self):
        with self.condition:
            return self.markers

    def wait_marker_after(self, before, timeout):
        """True once more than `before` marker lines have arrived."""
        with self.condition:
            return self.condition.wait_for(lambda: self.markers > before, timeout)

    def lines_since(self, index):
        with self.condition:
            return self.lines[index:]

    def last_line_time(self):
        with self.condition:
            return self.lines[-1][0] if self.lines else None

    def wait_for(self, needle, since_index, timeout):
        """Time of the first line at or after since_index that contains needle, or None."""
        deadline = time.monotonic() + timeout
        index = since_index
        with self.condition:
            while True:
                while index < len(self.lines):
                    stamp, line = self.lines[index]
                    if needle in line:
                        return stamp
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.condition.wait(left)

    def wait_quiet(self, quiet_for, timeout):
        """Waits until no line has arrived for quiet_for seconds; False at the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            before = self.count()
            time.sleep(quiet_for)
            if self.count() == before:
                return True
        return False

    def join(self, timeout):
        self.thread.join(timeout=timeout)


class Watcher:
    """One running watcher process. `stream` ("stdout" or "stderr") is read in chunks, split into
    lines; with merge_stderr a watcher writing to stdout has its stderr read in the same stream
    (the place where inotifywait reports a queue overflow)."""

    def __init__(self, name, argv, cwd, stream, merge_stderr=False, env=None):
        self.name = name
        # A fanotify watcher holds one mark per filesystem instead of a watch per directory.
        self.fanotify = name.endswith("fanotify")
        self.started = time.monotonic()
        pipe = subprocess.PIPE
        other = subprocess.STDOUT if merge_stderr and stream == "stdout" else subprocess.DEVNULL
        self.process = subprocess.Popen(
            argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
            stdout=pipe if stream == "stdout" else subprocess.DEVNULL,
            stderr=pipe if stream == "stderr" else other)
        self.output = OutputLines(self.process.stdout if stream == "stdout" else self.process.stderr)

    @property
    def pid(self):
        return self.process.pid

    def count(self):
        return self.output.count()

    def wait_for(self, needle, since_index, timeout):
        return self.output.wait_for(needle, since_index, timeout)

    def wait_quiet(self, quiet_for, timeout):
        return self.output.wait_quiet(quiet_for, timeout)

    def rss_kib(self):
        return rss_kib(self.pid)

    def peak_kib(self):
        return peak_kib(self.pid)

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def watches(self):
        return watch_count(self.pid)

    def watching(self, wanted):
        """Whether every directory is watched: `wanted` inotify watches, or a fanotify mark."""
        if self.fanotify:
            return fanotify_mark_count(self.pid) >= 1
        return self.watches() >= wanted

    def wait_watches(self, wanted, timeout):
        """Seconds from the start until every directory is watched (see watching), or None.
        Polled every 5 ms while the first 50 ms run, then every 50 ms."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return None
            if self.watching(wanted):
                return time.monotonic() - self.started
            time.sleep(0.005 if time.monotonic() - self.started < 0.05 else 0.05)
        return None

    def stop(self, timeout=30):
        """SIGTERM, then SIGKILL after `timeout` seconds. Returns the seconds from SIGTERM to
        the exit, or None when the process had ended already or had to be killed."""
        took = None
        if self.process.poll() is None:
            began = time.monotonic()
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=timeout)
                took = time.monotonic() - began
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.join(timeout=10)
        return took


def start_varnel(program, run_dir, watcher=None):
    """The program reads paths.txt from its working directory and reports on stderr. `watcher`
    is its VARNEL_WATCHER ("fanotify", "auto"); the contender is then named "varnel-<watcher>"."""
    if watcher is None:
        return Watcher("varnel", [program], run_dir, "stderr")
    env = dict(os.environ, VARNEL_WATCHER=watcher)
    return Watcher(f"varnel-{watcher}", [program], run_dir, "stderr", env=env)


def start_contender(name, program, root, run_dir, merge_stderr=False):
    """"varnel" (inotify), "varnel-fanotify" or "inotifywait" on `root` (the program reads
    paths.txt in `run_dir`, which names it)."""
    if name == "inotifywait":
        return start_inotifywait(root, run_dir, merge_stderr=merge_stderr)
    return start_varnel(program, run_dir, name.partition("-")[2] or None)


def start_inotifywait(root, run_dir, merge_stderr=False):
    return Watcher("inotifywait",
                   ["inotifywait", "-m", "-r", "-q", "--format", INOTIFYWAIT_FORMAT, root],
                   run_dir, "stdout", merge_stderr=merge_stderr)


def reported_paths(watcher_name, lines):
    """Paths named in (time, line) pairs of the program or of inotifywait."""
    paths = set()
    for _, line in lines:
        if watcher_name.startswith("varnel"):
            for match in VARNEL_PATH.finditer(line):
                paths.add(match.group(1).decode("utf-8", "replace"))
        else:  # INOTIFYWAIT_FORMAT
            paths.add(line.rstrip(b"\n").rsplit(b" ", 1)[0].decode("utf-8", "replace"))
    return paths


def rescan_lines(watcher_name, lines):
    """(time, line) pairs that stand for a kernel queue overflow: the program reports the
    files in it as one rescan, inotifywait as an overflow."""
    if watcher_name.startswith("varnel"):
        return sum(1 for _, line in lines if b"FileEventKind(Other)" in line)
    return sum(1 for _, line in lines if b"OVERFLOW" in line.upper())


def time_until_reported(watcher, directory, timeout=300, label=None):
    """Seconds from the watcher's start until a change in `directory` is reported: creates a
    fresh probe file there every 20 ms until a line names any of them (a watcher that batches
    may report a probe after the next one is made). None at the timeout. The probe files are
    left for the caller to remove (remove_probes)."""
    prefix = f"setup-probe-{label or watcher.name}-"
    needle = prefix.encode()
    attempt = 0
    since = watcher.count()
    while time.monotonic() - watcher.started < timeout:
        if watcher.process.poll() is not None:
            return None
        os.close(os.open(os.path.join(directory, f"{prefix}{attempt}"),
                         os.O_CREAT | os.O_WRONLY, 0o644))
        attempt += 1
        stamp = watcher.wait_for(needle, since, 0.02)
        if stamp is not None:
            return stamp - watcher.started
    return None


def remove_probes(directory):
    for name in os.listdir(directory):
        if name.startswith("setup-probe-"):
            os.unlink(os.path.join(directory, name))


# --- bursts of file creations -----------------------------------------------------------

def run(argv, **kwargs):
    """Runs a helper command to its end and returns its standard output, stripped; a failure
    raises."""
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout.strip()


class PeakSampler:
    """Samples a watcher's resident memory every 10 ms until stopped; keeps the maximum."""

    def __init__(self, watcher):
        self.watcher = watcher
        self.peak = watcher.rss_kib()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, self.watcher.rss_kib())
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def require_burst_tools(largest_tree):
    """Exits with a message unless inotifywait and a C compiler are installed and the kernel
    allows watches for `largest_tree` directories, with room to spare."""
    for tool in ("inotifywait", "cc"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    needed = largest_tree + 100
    with open("/proc/sys/fs/inotify/max_user_watches") as limit:
        if int(limit.read()) < needed:
            sys.exit(f"fs.inotify.max_user_watches is below {needed}")


class BurstBench:
    """A scratch directory holding the compiled burst generator (e2e/burstgen.c: trees and
    bursts of empty files, fast enough to fill a kernel event queue), the trees it makes and the
    directory the watchers run in."""

    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.generator = os.path.join(scratch, "burstgen")
        run(["cc", "-O2", "-o", self.generator, BURSTGEN_SOURCE])
        self.run_dir = os.path.join(scratch, "run")
        os.mkdir(self.run_dir)

    def generate_tree(self, dirs):
        """A tree of `dirs` directories with args.files_per_dir files each; returns its root, the
        file listing every directory, and how many are listed."""
        root = os.path.join(self.scratch, f"tree-{dirs}")
        listing = os.path.join(self.scratch, f"dirs-{dirs}.txt")
        shutil.rmtree(root, ignore_errors=True)
        run([self.generator, "tree", root, str(dirs), str(self.args.files_per_dir), listing])
        with open(listing) as listed:
            count = sum(1 for _ in listed)
        return root, listing, count

    def start(self, name, root):
        """Starts a contender (see start_contender) on `root`. Both streams of inotifywait are
        read: it reports a queue overflow on either."""
        with open(os.path.join(self.run_dir, "paths.txt"), "w") as paths_file:
            paths_file.write(root + "\n")
        return start_contender(name, self.args.varnel, root, self.run_dir, merge_stderr=True)

    def spread_argv(self, listing, count, prefix):
        """The generator's command that creates `count` files PREFIX-<i> round-robin over the
        directories of `listing`."""
        return [self.generator, "spread", listing, str(count), prefix]

    @staticmethod
    def spread_paths(listing, count, prefix):
        """The paths that spread_argv's command creates."""
        with open(listing) as listed:
            dirs = [line.rstrip("\n") for line in listed]
        return {f"{dirs[i % len(dirs)]}/{prefix}-{i}" for i in range(count)}

    def unspread(self, listing, count, prefix):
        run([self.generator, "unspread", listing, str(count), prefix])


def median(values):
    """Median of the values that are not None; None when none is."""
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
