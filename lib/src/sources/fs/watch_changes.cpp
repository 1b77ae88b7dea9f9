/*
 * Compares the watched set with the configured list and returns the difference, leaving both
 * untouched.
 */
#include "sources/fs/watch_changes.hpp"

#include <algorithm>

namespace varnel::sources::fs {

WatchChanges plan_watch_changes(const std::unordered_set<WatchedPath>& watched,
                                const std::vector<WatchedPath>& configured) {
  WatchChanges changes;
  if (watched.empty()) {
    changes.to_watch = configured;
    return changes;
  }
  // With a and b watched and b, c, c configured, to_drop gets a and to_watch gets c twice.
  for (const WatchedPath& path : watched) {
    if (std::find(configured.begin(), configured.end(), path) == configured.end()) {
      changes.to_drop.push_back(path);
    }
  }
  for (const WatchedPath& path : configured) {
    if (!watched.contains(path)) changes.to_watch.push_back(path);
  }
  return changes;
}

}  // namespace varnel::sources::fs
