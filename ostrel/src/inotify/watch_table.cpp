#include "inotify/watch_table.hpp"

#include "varnel_text/debug.hpp"

namespace ostrel::inotify {

void render_debug(std::string& out, const WatchEntry& entry) {
  varnel_text::RecordWriter(out, "WatchEntry")
      .field("wd", entry.wd)
      .field("mask", entry.mask)
      .field("is_recursive", entry.is_recursive)
      .field("is_dir", entry.is_dir)
      .finish();
}

bool starts_with_components(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/';
}

const WatchEntry* WatchTable::find(const std::filesystem::path& path) const {
  auto it = watches_.find(path.native());
  return it == watches_.end() ? nullptr : &it->second;
}

std::optional<std::filesystem::path> WatchTable::path_of(int wd) const {
  auto it = paths_.find(wd);
  if (it == paths_.end()) return std::nullopt;
  return std::filesystem::path(it->second);
}

void WatchTable::insert(const std::filesystem::path& path, const WatchEntry& entry) {
  auto [it, inserted] = watches_.try_emplace(path.native(), entry);
  if (!inserted) {
    int previous_wd = it->second.wd;
    it->second = entry;
    // Otherwise the old descriptor would stay in the map for as long as the watcher lives.
    if (previous_wd != entry.wd) {
      auto previous = paths_.find(previous_wd);
      if (previous != paths_.end() && previous->second == path.native()) paths_.erase(previous);
    }
  }
  paths_.insert_or_assign(entry.wd, path.native());
}

std::optional<WatchEntry> WatchTable::take(const std::filesystem::path& path) {
  auto it = watches_.find(path.native());
  if (it == watches_.end()) return std::nullopt;
  WatchEntry entry = it->second;
  watches_.erase(it);
  return entry;
}

std::vector<std::pair<int, std::filesystem::path>> WatchTable::descriptors_under(
    const std::filesystem::path& prefix) const {
  std::vector<std::pair<int, std::filesystem::path>> found;
  for (const auto& [wd, path] : paths_) {
    if (starts_with_components(path, prefix.native())) found.emplace_back(wd, path);
  }
  return found;
}

void WatchTable::clear() {
  watches_.clear();
  paths_.clear();
}

}  // namespace ostrel::inotify
