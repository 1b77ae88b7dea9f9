#!/usr/bin/env python3
"""Replays a watcher's event stream onto the tree it started from, the way a user keeping a
copy of a directory's listing would, and compares the result with the tree on disk.

For each workload, run and watcher (the varnel program and `inotifywait -m -r`):
  1. a fresh root is prepared with the workload's starting tree, which is recorded (paths and
     types by lstat: directory or anything else);
  2. the watcher starts on the root; it is ready once it reports probe files made in the root
     and in the deepest directory of the starting tree;
  3. the workload runs; once the watcher has printed nothing for QUIET seconds it is stopped;
  4. while the events arrive they are applied to the recorded tree: a create adds the path
     (type from the event), a remove drops the path and everything below it, a rename moves
     the subtree (replacing what the new name held), a move out drops the subtree, a move in
     adds the path, and a moved-in directory or a lost-events marker is listed from disk (a
     marker: the whole root). Renames are paired by cookie for inotifywait; for the program a
     "Name(Both)" [old, new] pairs its From (within the next WINDOW events) and follows its To;
  5. the replayed tree is compared with the tree on disk: paths missing from the replay, extra
     paths it kept, paths with the wrong type, the disk listings the replay needed and the
     lost-events markers.

Workloads:
  git     clone of this repository into the root, checkout of an old commit and back, untracked
          build output then `git clean -fdx`
  tar     extraction of a tarball of /usr/include, then removal of about half of it
  moves   `cp -a` of a generated tree, then: a rename followed at once by writes in the renamed
          directory, moves across directories, a chain of renames, a swap, a directory renamed
          away and another renamed into its old name (inside the root, and out of and into it),
          a directory moved into a directory made a moment before, and two processes renaming in
          two directories at once
  rsync   `rsync -a --delete` from version 2 of a tree onto version 1, and back (version 2: files
          removed, added and changed, a directory renamed)
  burst   20,000 files (--burst-files) made round-robin over 200 directories by the C
          generator, then half of them removed

inotifywait listens to create, delete and move events only (what such a replay needs; the
other events only fill its queue); --inotifywait-all-events listens to every event.

Usage: replay_check.py [--varnel build/plain/src/main/varnel] [--runs 1]
                       [--workloads git,tar,moves,rsync,burst] [--watchers varnel,inotifywait]
                       [--burst-files 20000] [--examples 3] [--inotifywait-all-events]
                       [--keep-streams DIR] [--scratch DIR]
The exit status is 0 whatever the figures are; 1 when the check could not run.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import common  # noqa: E402

DEFAULT_VARNEL = os.path.normpath(os.path.join(HERE, "..", "..", "build", "plain", "src", "main",
                                               "varnel"))
QUIET = 1.5          # seconds without output that end a session
WINDOW = 1000        # events after a From in which its pair is looked for
TO_WINDOW = 4        # events after a To in which the program's Both is looked for
AGE = 1.0            # seconds after which an event is applied whatever follows it
SEPARATOR = "\t"     # between inotifywait's fields; no path the workloads make holds one
MARKER = b"Event { tags: [Source(Filesystem), FileEventKind(Other)], metadata: {} }"
PATH_TAG = re.compile(rb'Path \{ path: "((?:[^"\\]|\\.)*)", file_type: (?:Some\((\w+)\)|None) \}')
ESCAPE = re.compile(rb'\\(u\{[0-9a-fA-F]+\}|x[0-9a-fA-F]{2}|.)')
SIMPLE_ESCAPES = {b"t": b"\t", b"r": b"\r", b"n": b"\n", b"0": b"\0", b"\\": b"\\", b'"': b'"',
                  b"'": b"'"}
DIR, OTHER = "d", "f"


# --- a tree of names --------------------------------------------------------------------

class Node:
    """A name in the replayed tree. kind is DIR, OTHER, or None for a directory that was never
    reported itself but holds names that were."""
    __slots__ = ("kind", "children")

    def __init__(self, kind):
        self.kind = kind
        self.children = {}


def list_disk(path):
    """The node for `path` as it is on disk now (lstat), with everything below it; None when
    it does not exist."""
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        return None
    node = Node(DIR if stat.S_ISDIR(mode) else OTHER)
    if node.kind == DIR:
        try:
            entries = list(os.scandir(path))
        except OSError:
            entries = []
        for entry in entries:
            child = list_disk(entry.path)
            if child is not None:
                node.children[entry.name] = child
    return node


def flatten(node, prefix="", into=None):
    """{relative path: kind} of every reported name below `node`."""
    into = {} if into is None else into
    for name, child in node.children.items():
        path = prefix + name
        if child.kind is not None:
            into[path] = child.kind
        flatten(child, path + "/", into)
    return into


class Tree:
    def __init__(self, root_node):
        self.top = root_node

    def _parent(self, parts, create):
        node = self.top
        for part in parts[:-1]:
            child = node.children.get(part)
            if child is None:
                if not create:
                    return None
                child = node.children[part] = Node(None)
            node = child
        return node

    def add(self, rel, kind):
        parts = rel.split("/")
        parent = self._parent(parts, True)
        node = parent.children.get(parts[-1])
        if node is None:
            parent.children[parts[-1]] = Node(kind)
        else:
            if kind != DIR:
                node.children.clear()
            node.kind = kind

    def detach(self, rel):
        parts = rel.split("/")
        parent = self._parent(parts, False)
        return None if parent is None else parent.children.pop(parts[-1], None)

    def attach(self, rel, node):
        parts = rel.split("/")
        self._parent(parts, True).children[parts[-1]] = node

    def move(self, old, new, kind):
        """Moves the subtree at `old` to `new`, replacing what was there; when `old` is not in
        the tree, `new` is added with `kind` and keeps what the tree knows below it."""
        node = self.detach(old)
        if node is None:
            self.add(new, kind or OTHER)
            return
        if node.kind is None:
            node.kind = kind
        self.attach(new, node)


# --- the two event streams --------------------------------------------------------------

class Event:
    """kind: create, remove, from, to, both, marker; paths and their kinds (None: unknown)."""
    __slots__ = ("kind", "paths", "kinds", "cookie")

    def __init__(self, kind, paths=(), kinds=(), cookie=None):
        self.kind, self.paths, self.kinds, self.cookie = kind, list(paths), list(kinds), cookie


def unescape(quoted):
    def one(match):
        body = match.group(1)
        if body.startswith(b"u{"):
            return chr(int(body[2:-1], 16)).encode("utf-8", "surrogatepass")
        if body.startswith(b"x") and len(body) == 3:
            return bytes([int(body[1:], 16)])
        return SIMPLE_ESCAPES.get(body, body)
    return os.fsdecode(ESCAPE.sub(one, quoted))


def parse_varnel(line):
    line = line.rstrip(b"\n")
    if line == MARKER:
        return Event("marker")
    if not line.startswith(b"Event { tags: [Source(Filesystem), FileEventKind("):
        return None
    rest = line[len(b"Event { tags: [Source(Filesystem), FileEventKind("):]
    tags = PATH_TAG.findall(line)
    paths = [unescape(p) for p, _ in tags]
    kinds = [DIR if t == b"Dir" else (OTHER if t else None) for _, t in tags]
    if rest.startswith(b"Create("):
        # The kind of the create says what was made (a link is a file); the path's file type is
        # looked up later, and follows a link.
        kind = "create"
        if kinds and rest.startswith(b"Create(Folder)"):
            kinds[0] = DIR
        elif kinds and (rest.startswith(b"Create(File)") or kinds[0] is None):
            kinds[0] = OTHER
    elif rest.startswith(b"Remove("):
        kind = "remove"
    elif rest.startswith(b"Modify(Name(From))"):
        kind = "from"
    elif rest.startswith(b"Modify(Name(To))"):
        kind = "to"
    elif rest.startswith(b"Modify(Name(Both))"):
        kind = "both"
    else:
        return None
    if not paths or (kind == "both" and len(paths) != 2):
        return Event("pathless")
    return Event(kind, paths, kinds)


def parse_inotifywait(line):
    fields = line.rstrip(b"\n").split(SEPARATOR.encode(), 2)
    if len(fields) != 3:
        return None  # a message of its own, not an event
    flags = set(fields[0].split(b","))
    if b"Q_OVERFLOW" in flags:
        return Event("marker")
    path = os.fsdecode(fields[2])
    kind = DIR if b"ISDIR" in flags else OTHER
    cookie = int(fields[1]) if fields[1].isdigit() else 0
    for flag, name in ((b"CREATE", "create"), (b"DELETE", "remove"), (b"MOVED_FROM", "from"),
                       (b"MOVED_TO", "to")):
        if flag in flags:
            return Event(name, [path], [kind], cookie)
    return None


# --- the replay -------------------------------------------------------------------------

class Replay:
    """Applies the watcher's events to the recorded tree as they arrive, on a thread: an
    event is applied once WINDOW events follow it or it is AGE seconds old, so that a rename's
    pair is seen first; a listing reads the disk at that moment, as the user would."""

    def __init__(self, watcher, root, tree):
        self.watcher = watcher
        self.root = root
        self.tree = tree
        self.parse = parse_varnel if watcher.name == "varnel" else parse_inotifywait
        self.read = 0           # lines parsed so far
        self.events = []        # (arrival time, Event)
        self.next = 0           # next event to apply
        self.claimed = {}       # index of the pair of an earlier From -> the From's path
        self.listings = 0
        self.markers = 0
        self.outside = 0        # events naming no path below the root
        self.pathless = 0       # tree events that name no path (or a rename without both)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            self._step(False)
            time.sleep(0.02)

    def finish(self):
        self.stopping.set()
        self.thread.join()
        self._step(True)

    def _step(self, final):
        for stamp, line in self.watcher.output.lines_since(self.read):
            self.read += 1
            event = self.parse(line)
            if event is not None:
                self.events.append((stamp, event))
        now = time.monotonic()
        while self.next < len(self.events):
            stamp, event = self.events[self.next]
            if not final and self.next + WINDOW >= len(self.events) and now - stamp < AGE:
                return
            self._apply(self.next, event)
            self.next += 1

    def _rel(self, path):
        if path.startswith(self.root + "/"):
            return path[len(self.root) + 1:]
        self.outside += 1
        return None

    def _list(self, rel):
        self.listings += 1
        node = list_disk(os.path.join(self.root, rel))
        if node is None:
            self.tree.detach(rel)
        else:
            self.tree.attach(rel, node)

    def _pair_of_from(self, index, event):
        """Index of the event that completes the rename starting at `index`, or None."""
        varnel = self.watcher.name == "varnel"
        for later in range(index + 1, min(index + 1 + WINDOW, len(self.events))):
            other = self.events[later][1]
            if later in self.claimed:
                continue
            if varnel and other.kind == "both" and other.paths[0] == event.paths[0]:
                return later
            if not varnel and other.kind == "to" and other.cookie == event.cookie:
                return later
        return None

    def _apply(self, index, event):
        if event.kind == "pathless":
            self.pathless += 1
            return
        if event.kind == "marker":
            self.markers += 1
            self.listings += 1
            self.tree.top = list_disk(self.root) or Node(DIR)
            return
        rels = [self._rel(p) for p in event.paths]
        if any(rel is None for rel in rels):
            return
        rel, kind = rels[0], event.kinds[0]
        if event.kind == "create":
            self.tree.add(rel, kind)
        elif event.kind == "remove":
            self.tree.detach(rel)
        elif event.kind == "from":
            pair = self._pair_of_from(index, event)
            if pair is None:
                self.tree.detach(rel)  # moved out
            else:
                self.claimed[pair] = rel
        elif event.kind == "both":
            self.tree.move(rels[0], rels[1], event.kinds[1])
        elif event.kind == "to":
            if index in self.claimed:  # inotifywait: the From of this cookie came first
                self.tree.move(self.claimed.pop(index), rel, kind)
                return
            if self.watcher.name == "varnel":
                ahead = self.events[index + 1:index + 1 + TO_WINDOW]
                if any(e.kind == "both" and e.paths[1] == event.paths[0] for _, e in ahead):
                    return  # the Both that follows moves it
            if kind == OTHER:
                self.tree.add(rel, OTHER)
            else:  # a directory, or unknown: listed
                self._list(rel)


def compare(replayed, disk):
    missing = sorted(p for p in disk if p not in replayed)
    extra = sorted(p for p in replayed if p not in disk)
    wrong = sorted(p for p in disk if p in replayed and replayed[p] != disk[p])
    return missing, extra, wrong


# --- the workloads ----------------------------------------------------------------------

def sh(argv, **kwargs):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, **kwargs)


def write(path, text):
    with open(path, "w") as out:
        out.write(text)


class Workloads:
    """Shared material (made once in the scratch directory) and the workloads: each has a
    prepare(root) step and a run(root) step."""

    def __init__(self, scratch, burst_files):
        self.scratch = scratch
        self.burst_files = burst_files
        self.repo = os.path.normpath(os.path.join(HERE, "..", ".."))
        self._tarball = None
        self._generator = None
        self._trees = None

    # git
    def git_prepare(self, root):
        history = common.run(["git", "-C", self.repo, "rev-list", "--first-parent", "HEAD"]).split()
        self.old_commit = history[min(len(history) - 1, len(history) * 2 // 3)]

    def git_run(self, root):
        clone = os.path.join(root, "clone")
        sh(["git", "clone", "-q", self.repo, clone])
        sh(["git", "-C", clone, "-c", "advice.detachedHead=false", "checkout", "-q", self.old_commit])
        sh(["git", "-C", clone, "checkout", "-q", "-"])
        for i in range(20):
            out = os.path.join(clone, "build-out", f"obj{i}")
            os.makedirs(out)
            for j in range(10):
                write(os.path.join(out, f"unit{j}.o"), "object")
        write(os.path.join(clone, "notes.tmp"), "scratch")
        sh(["git", "-C", clone, "clean", "-q", "-fdx"])

    # tar
    def tar_prepare(self, root):
        if self._tarball is None:
            self._tarball = os.path.join(self.scratch, "include.tar")
            sh(["tar", "-cf", self._tarball, "-C", "/usr", "include"], stderr=subprocess.DEVNULL)

    def tar_run(self, root):
        sh(["tar", "-xf", self._tarball, "-C", root])
        # About half: every fourth directory two levels down goes whole, and every other file
        # of what stays.
        top = os.path.join(root, "include")
        real_dir = lambda path: os.path.isdir(path) and not os.path.islink(path)  # noqa: E731
        second = sorted(os.path.join(top, d, e) for d in os.listdir(top)
                        if real_dir(os.path.join(top, d)) for e in os.listdir(os.path.join(top, d)))
        for number, path in enumerate(p for p in second if real_dir(p)):
            if number % 4 == 0:
                shutil.rmtree(path)
        files = sorted(os.path.join(d, f) for d, _, names in os.walk(top) for f in names)
        for number, path in enumerate(files):
            if number % 2 == 0:
                os.unlink(path)

    # moves
    def _source_trees(self):
        """A generated tree with some content (moves), and its two versions (rsync)."""
        if self._trees is None:
            source = os.path.join(self.scratch, "source")
            for directory in common.make_tree(source, 4, 3, files_per_dir=5):
                for name in os.listdir(directory):
                    path = os.path.join(directory, name)
                    if os.path.isfile(path):
                        write(path, f"{path}\n" * 20)
            v1 = os.path.join(self.scratch, "v1")
            common.make_tree(v1, 5, 3, files_per_dir=4)
            files = sorted(os.path.join(d, f) for d, _, names in os.walk(v1) for f in names)
            for path in files:
                write(path, f"{path}\n" * 20)
            v2 = os.path.join(self.scratch, "v2")
            shutil.copytree(v1, v2, symlinks=True)
            files = sorted(os.path.join(d, f) for d, _, names in os.walk(v2) for f in names)
            for number, path in enumerate(files):
                if number % 7 == 0:
                    os.unlink(path)
                elif number % 5 == 0:
                    write(path, "changed\n")
            for number, (directory, _, _) in enumerate(sorted(os.walk(v2))):
                if number % 3 == 0:
                    for i in range(3):
                        write(os.path.join(directory, f"added{i}"), "added\n")
            os.rename(os.path.join(v2, "d1"), os.path.join(v2, "d1-renamed"))
            os.makedirs(os.path.join(v2, "d0", "d0", "brand-new", "deeper"))
            write(os.path.join(v2, "d0", "d0", "brand-new", "deeper", "leaf"), "leaf\n")
            self._trees = source, v1, v2
        return self._trees

    def moves_prepare(self, root):
        self._source_trees()
        outside = os.path.join(os.path.dirname(root), os.path.basename(root) + "-outside")
        shutil.rmtree(outside, ignore_errors=True)
        common.make_tree(os.path.join(outside, "incoming"), 2, 2, files_per_dir=3)

    def moves_run(self, root):
        source = self._source_trees()[0]
        outside = os.path.join(os.path.dirname(root), os.path.basename(root) + "-outside")
        a = os.path.join(root, "a")
        sh(["cp", "-a", source, a])
        j = lambda *parts: os.path.join(a, *parts)  # noqa: E731
        # A rename, then writes in the renamed directory at once.
        os.rename(j("d0"), j("m0"))
        for i in range(30):
            write(j("m0", f"w{i}"), "written right after the rename\n")
        os.mkdir(j("m0", "made"))
        for i in range(10):
            write(j("m0", "made", f"x{i}"), "x")
        with open(j("m0", "f0"), "a") as existing:
            existing.write("appended\n")
        # Moves across directories, one of them into a directory just renamed.
        os.rename(j("d1", "d0"), j("d2", "from-d1"))
        os.rename(j("d2", "d1"), j("m0", "from-d2"))
        os.rename(j("m0", "d3", "d0"), j("m0", "d2", "deeper"))
        # A chain of renames of a directory and of a file, and a swap through a third name.
        os.rename(j("d3"), j("c1"))
        os.rename(j("c1"), j("c2"))
        os.rename(j("c2"), j("c3"))
        os.rename(j("c3", "f0"), j("c3", "g0"))
        os.rename(j("c3", "g0"), j("c3", "h0"))
        os.rename(j("c3", "d0"), j("c3", "swap"))
        os.rename(j("c3", "d1"), j("c3", "d0"))
        os.rename(j("c3", "swap"), j("c3", "d1"))
        # A directory renamed away and another renamed into its old name.
        os.rename(j("d2"), j("away"))
        os.rename(j("m0", "d1"), j("d2"))
        # A directory moved into a directory made a moment ago, before anything lists it.
        os.makedirs(j("fresh", "sub"))
        os.rename(j("away", "d3"), j("fresh", "sub", "moved"))
        # The same out of the root and into it.
        os.rename(j("c3", "d2"), os.path.join(outside, "left"))
        os.rename(os.path.join(outside, "incoming"), j("c3", "d2"))
        # Two processes renaming in two directories at once.
        renamer = ("import os, sys\n"
                   "d = sys.argv[1]\n"
                   "os.mkdir(os.path.join(d, 'r0'))\n"
                   "open(os.path.join(d, 'r0', 'inside'), 'w').close()\n"
                   "for i in range(200):\n"
                   "    os.rename(os.path.join(d, f'r{i}'), os.path.join(d, f'r{i + 1}'))\n"
                   "    open(os.path.join(d, f'n{i}'), 'w').close()\n"
                   "    os.rename(os.path.join(d, f'n{i}'), os.path.join(d, f'm{i}'))\n")
        workers = [subprocess.Popen([sys.executable, "-c", renamer, directory])
                   for directory in (j("away"), j("c3", "d0"))]
        for worker in workers:
            if worker.wait() != 0:
                raise RuntimeError("a renaming process failed")
        shutil.rmtree(outside)

    # rsync
    def rsync_prepare(self, root):
        _, v1, _ = self._source_trees()
        sh(["cp", "-a", v1, os.path.join(root, "tree")])

    def rsync_run(self, root):
        _, v1, v2 = self._source_trees()
        target = os.path.join(root, "tree") + "/"
        sh(["rsync", "-a", "--delete", v2 + "/", target])
        sh(["rsync", "-a", "--delete", v1 + "/", target])
        sh(["rsync", "-a", "--delete", v2 + "/", target])

    # burst
    def burst_prepare(self, root):
        if self._generator is None:
            self._generator = os.path.join(self.scratch, "burstgen")
            common.run(["cc", "-O2", "-o", self._generator, common.BURSTGEN_SOURCE])
        self._listing = os.path.join(os.path.dirname(root), os.path.basename(root) + "-dirs.txt")
        common.run([self._generator, "tree", os.path.join(root, "t"), "200", "2", self._listing])

    def burst_run(self, root):
        count = self.burst_files
        common.run([self._generator, "spread", self._listing, str(count), "burst"])
        common.run([self._generator, "unspread", self._listing, str(count // 2), "burst"])
        os.unlink(self._listing)


WORKLOADS = ["git", "tar", "moves", "rsync", "burst"]
WATCHERS = ["varnel", "inotifywait"]


# --- a session --------------------------------------------------------------------------

def start_watcher(name, args, root, run_dir):
    if name == "varnel":
        with open(os.path.join(run_dir, "paths.txt"), "w") as paths_file:
            paths_file.write(root + "\n")
        return common.start_varnel(args.varnel, run_dir)
    events = [] if args.inotifywait_all_events else ["-e", "create,delete,move"]
    fmt = SEPARATOR.join(["%e", "%c", "%w%f"])
    return common.Watcher(name, ["inotifywait", "-m", "-r", "-q", *events, "--format", fmt, root],
                          run_dir, "stdout", merge_stderr=True)


def deepest_directory(tree_node, root):
    best, best_depth = root, 0
    stack = [(tree_node, root, 0)]
    while stack:
        node, path, depth = stack.pop()
        for name, child in node.children.items():
            if child.kind == DIR:
                if depth + 1 > best_depth:
                    best, best_depth = os.path.join(path, name), depth + 1
                stack.append((child, os.path.join(path, name), depth + 1))
    return best


def session(args, workloads, workload, name, scratch, run_number):
    root = os.path.realpath(tempfile.mkdtemp(prefix=f"{workload}-{name}.", dir=scratch))
    run_dir = tempfile.mkdtemp(prefix="run.", dir=scratch)
    getattr(workloads, f"{workload}_prepare")(root)
    start = list_disk(root)
    probes = [root, deepest_directory(start, root)]
    watcher = start_watcher(name, args, root, run_dir)
    replay = Replay(watcher, root, Tree(start))
    result = {"error": None}
    try:
        for number, directory in enumerate(dict.fromkeys(probes)):
            if common.time_until_reported(watcher, directory, timeout=120,
                                          label=f"{name}-{number}") is None:
                result["error"] = "never ready"
                return result
            common.remove_probes(directory)
        began = time.monotonic()
        getattr(workloads, f"{workload}_run")(root)
        result["seconds"] = time.monotonic() - began
        if not watcher.wait_quiet(QUIET, 300):
            result["error"] = "never quiet"
        if watcher.process.poll() is not None:
            result["error"] = f"exited with status {watcher.process.returncode}"
        else:
            result["cpu"] = watcher.cpu_seconds()
    finally:
        watcher.stop()
        replay.finish()
        if args.keep_streams:
            os.makedirs(args.keep_streams, exist_ok=True)
            kept = os.path.join(args.keep_streams, f"{run_number}-{workload}-{name}.log")
            with open(kept, "wb") as out:
                out.write(f"root {root}\n".encode())
                out.writelines(line for _, line in watcher.output.lines_since(0))
        disk = flatten(list_disk(root))
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(run_dir, ignore_errors=True)
    missing, extra, wrong = compare(flatten(replay.tree.top), disk)
    result.update(events=len(replay.events), missing=missing, extra=extra, wrong=wrong,
                  listings=replay.listings, markers=replay.markers, outside=replay.outside,
                  pathless=replay.pathless,
                  paths=len(disk))
    return result


def show_examples(result, count):
    for label in ("missing", "extra", "wrong"):
        if result[label]:
            shown = ", ".join(result[label][:count])
            more = len(result[label]) - count
            print(f"    {label}: {shown}" + (f" (+{more} more)" if more > 0 else ""), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnel", default=DEFAULT_VARNEL, help="path of the varnel program")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--watchers", default=",".join(WATCHERS))
    parser.add_argument("--burst-files", type=int, default=20_000,
                        help="files the burst makes (half of them are removed after)")
    parser.add_argument("--examples", type=int, default=3, help="paths shown of each kind")
    parser.add_argument("--inotifywait-all-events", action="store_true")
    parser.add_argument("--scratch", help="parent of the temporary directory")
    parser.add_argument("--keep-streams", metavar="DIR",
                        help="write each watcher's output there, one file per session")
    args = parser.parse_args()
    args.varnel = os.path.abspath(args.varnel)
    workload_names = [w for w in args.workloads.split(",") if w]
    watcher_names = [w for w in args.watchers.split(",") if w]
    unknown = [w for w in workload_names if w not in WORKLOADS] + \
              [w for w in watcher_names if w not in WATCHERS]
    if unknown:
        sys.exit(f"unknown: {', '.join(unknown)}")
    if "varnel" in watcher_names and not os.access(args.varnel, os.X_OK):
        sys.exit(f"{args.varnel} is not an executable program")
    needed = {"inotifywait": "inotifywait" in watcher_names, "git": "git" in workload_names,
              "tar": "tar" in workload_names, "rsync": "rsync" in workload_names,
              "cc": "burst" in workload_names}
    absent = [tool for tool, wanted in needed.items() if wanted and shutil.which(tool) is None]
    if absent:
        sys.exit(f"not installed: {', '.join(absent)}")

    scratch = tempfile.mkdtemp(prefix="varnel-replay.", dir=args.scratch)
    rows = []
    try:
        workloads = Workloads(scratch, args.burst_files)
        for run_index in range(args.runs):
            for workload in workload_names:
                order = watcher_names if run_index % 2 == 0 else watcher_names[::-1]
                for name in order:
                    print(f"run {run_index + 1}, {workload}, {name}", flush=True)
                    result = session(args, workloads, workload, name, scratch, run_index + 1)
                    if result.get("error"):
                        print(f"  {result['error']}", flush=True)
                    if "missing" not in result:
                        continue
                    print(f"  {result['events']} tree events, {result.get('seconds', 0):.1f} s of "
                          f"workload, {result.get('cpu', 0):.1f} s of watcher CPU, {result['paths']} paths on "
                          f"disk; missing "
                          f"{len(result['missing'])}, extra {len(result['extra'])}, wrong type "
                          f"{len(result['wrong'])}, listings {result['listings']}, markers "
                          f"{result['markers']}" + (f", events without a path {result['pathless']}"
                                                    if result["pathless"] else ""), flush=True)
                    show_examples(result, args.examples)
                    rows.append((workload, name, run_index + 1, result))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print("| workload | watcher | run | tree events | paths | missing | extra | wrong type "
          "| listings | markers |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for workload, name, run_number, r in sorted(rows, key=lambda row: (
            workload_names.index(row[0]), watcher_names.index(row[1]), row[2])):
        error = f" ({r['error']})" if r.get("error") else ""
        print(f"| {workload} | {name}{error} | {run_number} | {r['events']} | {r['paths']} | "
              f"{len(r['missing'])} | {len(r['extra'])} | {len(r['wrong'])} | {r['listings']} | "
              f"{r['markers']} |")


if __name__ == "__main__":
    main()
