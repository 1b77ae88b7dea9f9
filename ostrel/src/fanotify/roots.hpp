#pragma once
// The watched roots and the question every record asks first: is this path watched?
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "fanotify/records.hpp"

namespace ostrel::fanotify {

struct Root {
  std::filesystem::path path;  // absolute, lexically normal, without a trailing separator
  bool recursive = false;
  bool is_directory = false;
  FileKey anchor;  // the directory its events are named from: itself, or a file's parent
  std::uint64_t fsid_of_anchor() const { return anchor.fsid; }
};

class Roots {
 public:
  // Replaces the root of the same path, if any.
  void add(Root root);
  // The root removed, if `path` was one.
  std::optional<Root> remove(const std::filesystem::path& path);
  const Root* find(const std::filesystem::path& path) const;
  bool empty() const { return roots_.empty(); }
  const std::vector<Root>& all() const { return roots_; }
  bool anchors(const FileKey& key) const;

  // Whether an event about `path` is reported: it is a root, lies below a recursive one, or is
  // an entry of a directory watched alone.
  bool watches(const std::filesystem::path& path) const;
  // Whether anything in the directory at `path` can be watched: it lies within a recursive
  // root, is a root, or holds one.
  bool may_watch_entries_of(const std::filesystem::path& directory) const;
  // Whether `directory` is a root, lies below one (recursive or not), or holds one at any depth.
  bool is_within_or_above_a_root(const std::filesystem::path& directory) const;
  // Whether a directory is watched without its subdirectories: only then is a directory whose
  // entries cannot be watched ever watched itself (as an entry of that root).
  bool any_directory_watched_alone() const;

 private:
  std::vector<Root> roots_;
};

// Whether `path` is `root` or below it, component by component ("/a/bc" is not below "/a/b").
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace ostrel::fanotify
