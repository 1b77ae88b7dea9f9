#pragma once
// What to add to and drop from the backend watcher to reach the configured path list.
#include <unordered_set>
#include <vector>

#include "varnel/watched_path.hpp"

namespace varnel::sources::fs {

struct WatchChanges {
  std::vector<WatchedPath> to_watch;
  std::vector<WatchedPath> to_drop;
};

// With nothing watched, every configured entry is added as listed (order and repeats kept).
// Otherwise: drop the watched paths that are no longer configured (in the set's order), and add
// the configured entries not yet watched, in list order (an entry listed twice is added twice).
WatchChanges plan_watch_changes(const std::unordered_set<WatchedPath>& watched,
                                const std::vector<WatchedPath>& configured);

}  // namespace varnel::sources::fs
