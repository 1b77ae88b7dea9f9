/*
 * Takes the first snapshot of a watched root and refreshes it on later passes, leaving the walk
 * and the comparison to scan_all_path_data. Creation and rescan differ only in the is_initial
 * flag, and both update the snapshot in place. The counting and map functions recurse over that
 * stored tree and read nothing from disk.
 */
#include "poll/data/watch_data.hpp"

#include "poll/data/scan.hpp"
#include "varnel_text/debug.hpp"
#include "walk/walk.hpp"

namespace ostrel::poll::data {

namespace {

std::size_t count_paths(const SnapshotEntry& entry) {
  std::size_t count = 1;
  if (entry.children) {
    for (const SnapshotEntry& child : *entry.children) count += count_paths(child);
  }
  return count;
}

// All levels share one path string: each child's name is appended, and the string is cut back
// before the next sibling. With "/r" the saved length is 2, so after "/r/a" the path is "/r"
// again.
void add_paths(PathDataMap& out, std::string& path, const SnapshotEntry& entry) {
  out.emplace(path, entry.path_data());
  if (!entry.children) return;
  for (const SnapshotEntry& child : *entry.children) {
    std::size_t length = path.size();
    append_component(path, child.name);
    add_paths(out, path, child);
    path.resize(length);
  }
}

}  // namespace

std::optional<WatchData> WatchData::create(DataBuilder& builder, std::filesystem::path root,
                                           bool is_recursive) {
  auto metadata = walk::read_metadata(root, /*follow_links=*/true);
  if (!metadata) {
    builder.emitter().emit_io_err(metadata.error(), root);
    return std::nullopt;
  }
  WatchData data(std::move(root), is_recursive);
  // The root was moved into data above, so the scan must read data.root_.
  scan_all_path_data(builder, data.root_, is_recursive, /*is_initial=*/true, data.snapshot_);
  return data;
}

void WatchData::rescan(DataBuilder& builder) {
  scan_all_path_data(builder, root_, is_recursive_, /*is_initial=*/false, snapshot_);
}

std::size_t WatchData::path_count() const { return snapshot_ ? count_paths(*snapshot_) : 0; }

PathDataMap WatchData::all_path_data() const {
  PathDataMap out;
  if (snapshot_) {
    std::string path = snapshot_->name;
    add_paths(out, path, *snapshot_);
  }
  return out;
}

void render_debug(std::string& out, const WatchData& data) {
  varnel_text::RecordWriter(out, "WatchData")
      .field("root", data.root())
      .field("is_recursive", data.is_recursive())
      .field("paths", data.path_count())
      .finish();
}

}  // namespace ostrel::poll::data
