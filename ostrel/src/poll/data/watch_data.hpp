#pragma once
// The snapshot of one watched root, and how a new scan is compared against it.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "poll/data/data_builder.hpp"
#include "poll/data/path_data.hpp"

namespace ostrel::poll::data {

// Keyed by the path's text as the walker spelled it: every scan of a root spells each path the
// same way, and plain strings are far cheaper to hash, compare and keep than path objects
// (which also hold a list of their components). Paths are rebuilt only for events.
using PathDataMap = std::unordered_map<std::string, PathData>;

class WatchData {
 public:
  // Reads the root (links followed) and takes the first snapshot without emitting events. When
  // the root cannot be read, the handler gets the I/O error with the root and there is no watch.
  static std::optional<WatchData> create(DataBuilder& builder, std::filesystem::path root,
                                         bool is_recursive);

  // Scans the root again and emits, in walk order, Create and Modify events for what changed,
  // then Remove events for every path that this pass did not see. Call after
  // builder.update_timestamp().
  void rescan(DataBuilder& builder);

  // As given to watch: a relative root is resolved against the working directory at each scan.
  const std::filesystem::path& root() const noexcept { return root_; }
  bool is_recursive() const noexcept { return is_recursive_; }
  const PathDataMap& all_path_data() const noexcept { return all_path_data_; }

 private:
  WatchData(std::filesystem::path root, bool is_recursive)
      : root_(std::move(root)), is_recursive_(is_recursive) {}
  void emit_removals(DataBuilder& builder);

  std::filesystem::path root_;
  bool is_recursive_;
  PathDataMap all_path_data_;
};

// WatchData { root: "/r", is_recursive: true, paths: 12 }
void render_debug(std::string& out, const WatchData& data);

}  // namespace ostrel::poll::data
