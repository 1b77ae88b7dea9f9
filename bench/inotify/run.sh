#!/usr/bin/env bash
# Compares one recursive INotifyWatcher watch with `inotifywait -r` on a generated tree of
# 20,000 directories and 200,000 files.
#
#   bench/inotify/run.sh BUILD_DIR [--tree DIR] [--dirs N] [--files N] [--rounds N] [--burst N]
#
# --burst N adds the start-up's own output (goal: none), the loop thread's drain rate of a
# filled kernel queue, and a burst of N files created round-robin over every directory.
#
# BUILD_DIR is a release build configured with -DVARNEL_BUILD_BENCH=ON. Needs inotifywait
# (apt-get install inotify-tools).
set -euo pipefail

build_dir=${1:?usage: run.sh BUILD_DIR [options]}
shift
bench=$(find "$build_dir" -type f -name inotify_watch_bench -perm -u+x | head -n 1)
if [[ -z "$bench" ]]; then
  echo "inotify_watch_bench not found under $build_dir (configure with -DVARNEL_BUILD_BENCH=ON)" >&2
  exit 1
fi
command -v inotifywait >/dev/null || { echo "inotifywait is missing (inotify-tools)" >&2; exit 1; }

# Each contender needs one watch per directory; both may briefly hold theirs at the same time.
needed=50000
limit=/proc/sys/fs/inotify/max_user_watches
current=$(cat "$limit")
if (( current < needed )); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "raising $limit from $current to $needed for this run (not restored)" >&2
    echo "$needed" > "$limit"
  else
    echo "$limit is $current; the run needs $needed (run as root to raise it)" >&2
    exit 1
  fi
fi

exec "$bench" "$@"
