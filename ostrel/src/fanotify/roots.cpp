/*
 * Keeps the watched roots in a flat list, at most one per path, and answers each question by
 * scanning it. Paths are compared by spelling alone, without asking the filesystem. Roots and
 * queried paths must therefore be written alike: absolute, normal and without a trailing
 * separator.
 */
#include "fanotify/roots.hpp"

#include <algorithm>
#include <string_view>

namespace ostrel::fanotify {

namespace fs = std::filesystem;

bool is_within(const fs::path& path, const fs::path& root) {
  const std::string_view text = path.native();
  const std::string_view prefix = root.native();
  if (!text.starts_with(prefix)) return false;
  // The root "/" needs its own case because it already ends in the separator: in "/usr" the
  // character after it is 'u', which the last test would reject.
  return text.size() == prefix.size() || prefix == "/" || text[prefix.size()] == '/';
}

void Roots::add(Root root) {
  for (Root& existing : roots_) {
    if (existing.path == root.path) {
      existing = std::move(root);
      return;
    }
  }
  roots_.push_back(std::move(root));
}

std::optional<Root> Roots::remove(const fs::path& path) {
  auto found = std::find_if(roots_.begin(), roots_.end(), [&](const Root& r) { return r.path == path; });
  if (found == roots_.end()) return std::nullopt;
  Root removed = std::move(*found);
  roots_.erase(found);
  return removed;
}

// The pointer leads into the vector, so it holds only until the next add or remove.
const Root* Roots::find(const fs::path& path) const {
  for (const Root& root : roots_) {
    if (root.path == path) return &root;
  }
  return nullptr;
}

bool Roots::anchors(const FileKey& key) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const Root& r) { return r.anchor == key; });
}

bool Roots::watches(const fs::path& path) const {
  for (const Root& root : roots_) {
    if (root.recursive && root.is_directory) {
      if (is_within(path, root.path)) return true;
    } else if (path == root.path || (root.is_directory && path.parent_path() == root.path)) {
      return true;
    }
  }
  return false;
}

bool Roots::may_watch_entries_of(const fs::path& directory) const {
  for (const Root& root : roots_) {
    if (root.recursive && root.is_directory && is_within(directory, root.path)) return true;
    // The parent counts because a root is itself an entry there: with a root "/a/f", the entry "f"
    // belongs to "/a".
    if (directory == root.path || directory == root.path.parent_path()) return true;
  }
  return false;
}

bool Roots::is_within_or_above_a_root(const fs::path& directory) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
    return is_within(directory, root.path) || is_within(root.path, directory);
  });
}

bool Roots::any_directory_watched_alone() const {
  return std::any_of(roots_.begin(), roots_.end(),
                     [](const Root& root) { return root.is_directory && !root.recursive; });
}

}  // namespace ostrel::fanotify
