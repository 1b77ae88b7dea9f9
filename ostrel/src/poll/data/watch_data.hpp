#pragma once
// The snapshot of one watched root, and how a new scan is compared against it.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "poll/data/data_builder.hpp"
#include "poll/data/path_data.hpp"
#include "poll/data/snapshot.hpp"

namespace ostrel::poll::data {

// Every path of a snapshot with its data, keyed by the path's text as the scan spells it.
using PathDataMap = std::map<std::string, PathData>;

class WatchData {
 public:
  // Reads the root (links followed) and takes the first snapshot without emitting events. When
  // the root cannot be read, the handler gets the I/O error with the root and there is no watch.
  static std::optional<WatchData> create(DataBuilder& builder, std::filesystem::path root,
                                         bool is_recursive);

  // Scans the root again and emits, in walk order, Create and Modify events for what changed,
  // then Remove events for every path that this pass did not see. Call after
  // builder.begin_pass().
  void rescan(DataBuilder& builder);

  // As given to watch: a relative root is resolved against the working directory at each scan.
  const std::filesystem::path& root() const noexcept { return root_; }
  bool is_recursive() const noexcept { return is_recursive_; }
  // The number of paths in the snapshot, the root included (0 while the root is missing).
  std::size_t path_count() const;
  // The whole snapshot as a map from full path to data: a copy, for tests and diagnostics.
  PathDataMap all_path_data() const;

 private:
  WatchData(std::filesystem::path root, bool is_recursive)
      : root_(std::move(root)), is_recursive_(is_recursive) {}

  std::filesystem::path root_;
  bool is_recursive_;
  // Absent while the root is missing.
  std::optional<SnapshotEntry> snapshot_;
};

// WatchData { root: "/r", is_recursive: true, paths: 12 }
void render_debug(std::string& out, const WatchData& data);

}  // namespace ostrel::poll::data
