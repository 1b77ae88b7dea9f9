/*
 * Equality and hashing of watched paths, both by path component, and the debug text of paths and
 * watcher kinds.
 */
#include "varnel/watched_path.hpp"

#include <string_view>

#include "varnel_text/debug.hpp"
#include "varnel_util/path_components.hpp"

namespace varnel {

// plan_watch_changes relies on this through std::find and, with hash_value, through the watched
// set: were the two to disagree, a watched path could be missed and added again.
bool operator==(const WatchedPath& a, const WatchedPath& b) {
  return varnel_util::same_path(a.path_.native(), b.path_.native());
}

std::size_t hash_value(const WatchedPath& path) noexcept {
  // Hashes exactly what equality compares: the components.
  std::size_t seed = 0;
  varnel_util::PathComponentReader components(path.path().native());
  while (const auto component = components.next()) {
    // Combines component hashes so that ("ab", "c") and ("a", "bc") differ.
    seed ^= std::hash<std::string_view>()(*component) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
  }
  return seed;
}

void render_debug(std::string& out, const WatchedPath& path) {
  varnel_text::TupleWriter(out, "WatchedPath").field(path.path()).finish();
}

void render_debug(std::string& out, const Watcher& watcher) {
  // A poll interval decides for Poll before the other tests; Native is what remains when none of
  // them holds.
  if (const auto interval = watcher.poll_interval()) {
    varnel_text::TupleWriter writer(out, "Poll");
    writer.field(*interval);
    if (watcher.compare_contents()) writer.field_rendered("compare_contents");
    writer.finish();
  } else if (watcher.is_fanotify()) {
    out += "Fanotify";
  } else if (watcher.is_automatic()) {
    out += "Automatic";
  } else {
    out += "Native";
  }
}

}  // namespace varnel
