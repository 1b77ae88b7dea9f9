#include "inotify/watch_table.hpp"

#include <algorithm>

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

bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
  auto prefix_end = prefix.end();
  // "/a/b/" ends in an empty component that its children ("/a/b/c") do not have.
  if (prefix.has_relative_path() && !prefix.has_filename()) --prefix_end;
  auto [mismatch, unused] = std::mismatch(prefix.begin(), prefix_end, path.begin(), path.end());
  (void)unused;
  return mismatch == prefix_end;
}

const WatchEntry* WatchTable::find(const std::filesystem::path& path) const {
  auto it = watches_.find(path);
  return it == watches_.end() ? nullptr : &it->second;
}

const std::filesystem::path* WatchTable::path_of(int wd) const {
  auto it = paths_.find(wd);
  return it == paths_.end() ? nullptr : &it->second;
}

void WatchTable::insert(const std::filesystem::path& path, const WatchEntry& entry) {
  auto [it, inserted] = watches_.try_emplace(path, entry);
  if (!inserted) {
    int previous_wd = it->second.wd;
    it->second = entry;
    // Otherwise the old descriptor would stay in the map for as long as the watcher lives.
    if (previous_wd != entry.wd) {
      if (const std::filesystem::path* named = path_of(previous_wd); named && *named == path) {
        paths_.erase(previous_wd);
      }
    }
  }
  paths_.insert_or_assign(entry.wd, path);
}

std::optional<WatchEntry> WatchTable::take(const std::filesystem::path& path) {
  auto it = watches_.find(path);
  if (it == watches_.end()) return std::nullopt;
  WatchEntry entry = it->second;
  watches_.erase(it);
  return entry;
}

std::vector<std::pair<int, std::filesystem::path>> WatchTable::descriptors_under(
    const std::filesystem::path& prefix) const {
  std::vector<std::pair<int, std::filesystem::path>> found;
  for (const auto& [wd, path] : paths_) {
    if (starts_with_components(path, prefix)) found.emplace_back(wd, path);
  }
  return found;
}

void WatchTable::clear() {
  watches_.clear();
  paths_.clear();
}

}  // namespace ostrel::inotify
