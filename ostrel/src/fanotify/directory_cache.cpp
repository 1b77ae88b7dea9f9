#include "fanotify/directory_cache.hpp"

#include <string>
#include <vector>

namespace ostrel::fanotify {

namespace fs = std::filesystem;

namespace {

// Far deeper than any real tree: a longer chain can only be a loop left by a stale record.
constexpr std::size_t kMaxDepth = 4096;

}  // namespace

void DirectoryCache::anchor(const FileKey& key, fs::path path) {
  anchors_.insert_or_assign(key, std::move(path));
  invalidate_verdicts();
}

void DirectoryCache::drop_anchor(const FileKey& key) {
  anchors_.erase(key);
  invalidate_verdicts();
}

void DirectoryCache::insert(const FileKey& key, Node node) {
  if (nodes_.size() >= kMaxDirectories && !nodes_.contains(key)) nodes_.clear();
  gone_.erase(key);
  nodes_.insert_or_assign(key, std::move(node));
}

std::optional<fs::path> DirectoryCache::path_of(const FileKey& key) {
  std::vector<const std::string*> names;
  const FileKey* at = &key;
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    if (auto anchor = anchors_.find(*at); anchor != anchors_.end()) {
      fs::path path = anchor->second;
      for (auto name = names.rbegin(); name != names.rend(); ++name) path /= **name;
      return path;
    }
    auto node = nodes_.find(*at);
    if (node == nodes_.end()) {
      // Learning may clear the table when it is full, which would leave `names` dangling:
      // start again from the directory asked for instead.
      if (!learn(*at)) return std::nullopt;
      names.clear();
      at = &key;
      continue;
    }
    names.push_back(&node->second.name);
    if (!node->second.parent) {
      fs::path path;
      for (auto name = names.rbegin(); name != names.rend(); ++name) path /= **name;
      return path;
    }
    at = &*node->second.parent;
  }
  // A loop: drop what was learnt rather than report a made-up path.
  reset();
  return std::nullopt;
}

bool DirectoryCache::learn(const FileKey& key) {
  if (auto hinted = hints_.find(key); hinted != hints_.end()) {
    insert(key, hinted->second);
    return true;
  }
  if (gone_.contains(key)) return false;
  auto path = resolver_.path_of(key);
  if (!path || !path->is_absolute()) {
    if (gone_.size() >= kMaxGone) gone_.clear();
    gone_.insert(key);
    return false;
  }
  // Links the directory to its parent, and the parent to its own, up to the first directory
  // already known: a later rename of any of them then moves this one too.
  FileKey child = key;
  fs::path child_path = std::move(*path);
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    fs::path parent_path = child_path.parent_path();
    std::optional<FileKey> parent;
    if (parent_path != child_path) parent = resolver_.key_of(parent_path);
    if (!parent || parent->fsid != child.fsid) {
      // The top of this filesystem (or of what can be seen of it): an absolute name.
      insert(child, Node{std::nullopt, child_path.native()});
      return true;
    }
    insert(child, Node{*parent, child_path.filename().native()});
    if (anchors_.contains(*parent) || nodes_.contains(*parent)) return true;
    child = std::move(*parent);
    child_path = std::move(parent_path);
  }
  return false;
}

void DirectoryCache::created(const FileKey& directory, const FileKey& parent,
                             const std::string& name) {
  insert(directory, Node{parent, name});
}

void DirectoryCache::renamed(const FileKey& directory, const FileKey& new_parent,
                             const std::string& new_name) {
  invalidate_verdicts();
  // A root keeps the path it was watched under.
  if (anchors_.contains(directory)) return;
  insert(directory, Node{new_parent, new_name});
}

void DirectoryCache::removed(const FileKey& directory) {
  nodes_.erase(directory);
  gone_.erase(directory);
}

void DirectoryCache::hint(const FileKey& directory, const FileKey& parent,
                          const std::string& name) {
  // The first one counts: it tells where the directory was before its first change.
  if (!nodes_.contains(directory) && !anchors_.contains(directory)) {
    hints_.try_emplace(directory, Node{parent, name});
  }
}

void DirectoryCache::reset() {
  hints_.clear();
  nodes_.clear();
  gone_.clear();
  invalidate_verdicts();
}

std::optional<bool> DirectoryCache::verdict(const FileKey& key) const {
  auto node = nodes_.find(key);
  if (node == nodes_.end() || node->second.verdict_generation != generation_) return std::nullopt;
  return node->second.verdict;
}

void DirectoryCache::set_verdict(const FileKey& key, bool verdict) {
  auto node = nodes_.find(key);
  if (node == nodes_.end()) return;
  node->second.verdict_generation = generation_;
  node->second.verdict = verdict;
}

}  // namespace ostrel::fanotify
