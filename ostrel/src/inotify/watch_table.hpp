#pragma once
// The loop's bookkeeping of kernel watches: path -> watch, and descriptor -> path.
//
// Both maps are written together when a watch is added. A removal whose kernel call fails for a
// reason other than "already gone" can leave a descriptor whose path is no longer watched; such
// an entry only names the path of events that still arrive for that descriptor.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::inotify {

struct WatchEntry {
  int wd = 0;
  std::uint32_t mask = 0;     // the mask last requested, without IN_MASK_ADD
  bool is_recursive = false;  // added for a recursive request
  bool is_dir = false;        // a directory when the watch was added
  friend bool operator==(const WatchEntry&, const WatchEntry&) = default;
};

void render_debug(std::string& out, const WatchEntry& entry);

// True when `path` is `prefix` or lies below it, compared component by component: /a/bc does
// not start with /a/b. Paths below a watched root are always built by joining names onto it,
// so comparing the bytes up to a separator is the same comparison, without splitting paths.
bool starts_with_components(std::string_view path, std::string_view prefix);

class WatchTable {
 public:
  const WatchEntry* find(const std::filesystem::path& path) const;
  std::optional<std::filesystem::path> path_of(int wd) const;

  // Records the watch under the path and the path under its descriptor. When the path was
  // watched through another descriptor before (the directory was replaced), that descriptor no
  // longer names this path and is forgotten.
  void insert(const std::filesystem::path& path, const WatchEntry& entry);
  // Takes the path's entry out of the path map only.
  std::optional<WatchEntry> take(const std::filesystem::path& path);
  void forget_descriptor(int wd) { paths_.erase(wd); }
  void forget_path(const std::filesystem::path& path) { watches_.erase(path.native()); }

  // Descriptors whose path is `prefix` or lies below it, with those paths.
  std::vector<std::pair<int, std::filesystem::path>> descriptors_under(
      const std::filesystem::path& prefix) const;
  const std::unordered_map<int, std::string>& descriptors() const { return paths_; }
  void clear();

  std::size_t watch_count() const { return watches_.size(); }
  std::size_t descriptor_count() const { return paths_.size(); }

 private:
  // Paths are kept as their bytes: a std::filesystem::path also keeps every component as a
  // path of its own, several times the memory for each of the (possibly many) watches.
  std::unordered_map<std::string, WatchEntry> watches_;
  std::unordered_map<int, std::string> paths_;
};

}  // namespace ostrel::inotify
