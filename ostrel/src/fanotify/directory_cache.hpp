#pragma once
// Which path a directory's handle stands for. Each known directory is recorded by its parent's
// handle and its own name, so a renamed directory is re-linked in one step and everything below
// it follows. The roots' directories are anchors: their paths are the ones the caller gave and
// no event moves them (a watched root moved away keeps its name, as with inotify). Directories
// the records never introduced are resolved through the kernel once and cached, positively or
// negatively, within a bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "fanotify/records.hpp"

namespace ostrel::fanotify {

// The part that asks the kernel; tests give their own.
class HandleResolver {
 public:
  virtual ~HandleResolver() = default;
  // The directory's current path; absent when it is gone or cannot be opened.
  virtual std::optional<std::filesystem::path> path_of(const FileKey& key) = 0;
  // The handle of what `path` names; absent when there is none on the same filesystem.
  virtual std::optional<FileKey> key_of(const std::filesystem::path& path) = 0;
};

class DirectoryCache {
 public:
  // Past this many directories the learnt ones are forgotten (the anchors stay) and learnt
  // again on demand: memory stays bounded on a filesystem whose every directory is touched.
  static constexpr std::size_t kMaxDirectories = 65536;
  static constexpr std::size_t kMaxGone = 4096;

  explicit DirectoryCache(HandleResolver& resolver) : resolver_(resolver) {}

  void anchor(const FileKey& key, std::filesystem::path path);
  void drop_anchor(const FileKey& key);
  bool is_anchor(const FileKey& key) const { return anchors_.contains(key); }

  // The directory's path; absent when it cannot be known (gone, or not resolvable).
  std::optional<std::filesystem::path> path_of(const FileKey& key);

  // Stream-order updates from the records.
  void created(const FileKey& directory, const FileKey& parent, const std::string& name);
  void renamed(const FileKey& directory, const FileKey& new_parent, const std::string& new_name);
  void removed(const FileKey& directory);
  // Where a directory was, from a later record of the same read (its removal or its rename).
  // Used before the kernel is asked: by the time a read is translated, a directory removed or
  // renamed later in it can no longer be opened, or has its new path already.
  void hint(const FileKey& directory, const FileKey& parent, const std::string& name);
  void clear_hints() { hints_.clear(); }
  // After lost events: nothing learnt can be trusted; the anchors stay.
  void reset();

  // A verdict the caller computed from a directory's path, kept until any directory moves or
  // the set of roots changes (`invalidate_verdicts`). Saves building the path of directories
  // outside every root over and over.
  std::optional<bool> verdict(const FileKey& key) const;
  void set_verdict(const FileKey& key, bool verdict);
  void invalidate_verdicts() { ++generation_; }

  std::size_t size() const { return nodes_.size(); }
  std::size_t gone_size() const { return gone_.size(); }

 private:
  struct Node {
    std::optional<FileKey> parent;  // absent: `name` is an absolute path
    std::string name;
    std::uint64_t verdict_generation = 0;
    bool verdict = false;
  };
  // Learns `key` and the ancestors it needs from the kernel; false when it cannot be resolved.
  bool learn(const FileKey& key);
  void insert(const FileKey& key, Node node);

  HandleResolver& resolver_;
  std::unordered_map<FileKey, std::filesystem::path, FileKeyHash> anchors_;
  std::unordered_map<FileKey, Node, FileKeyHash> nodes_;
  std::unordered_set<FileKey, FileKeyHash> gone_;
  std::unordered_map<FileKey, Node, FileKeyHash> hints_;
  std::uint64_t generation_ = 1;
};

}  // namespace ostrel::fanotify
