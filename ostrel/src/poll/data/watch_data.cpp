#include "poll/data/watch_data.hpp"

#include <algorithm>
#include <vector>

#include "poll/data/scan.hpp"
#include "varnel_text/debug.hpp"
#include "walk/walk.hpp"

namespace ostrel::poll::data {

std::optional<WatchData> WatchData::create(DataBuilder& builder, std::filesystem::path root,
                                           bool is_recursive) {
  auto metadata = walk::read_metadata(root, /*follow_links=*/true);
  if (!metadata) {
    builder.emitter().emit_io_err(metadata.error(), root);
    return std::nullopt;
  }
  WatchData data(std::move(root), is_recursive);
  scan_all_path_data(builder, data.root_, is_recursive, /*is_initial=*/true,
                     [&data](const std::filesystem::path& path, const PathData& path_data) {
                       data.all_path_data_.insert_or_assign(path.native(), path_data);
                     });
  return data;
}

void WatchData::rescan(DataBuilder& builder) {
  scan_all_path_data(builder, root_, is_recursive_, /*is_initial=*/false,
                     [this, &builder](const std::filesystem::path& path, const PathData& new_data) {
                       std::optional<PathData> old_data;
                       auto slot = all_path_data_.find(path.native());
                       if (slot == all_path_data_.end()) {
                         all_path_data_.emplace(path.native(), new_data);
                       } else {
                         old_data = std::exchange(slot->second, new_data);
                       }
                       if (auto event = compare_to_event(path, old_data, new_data)) {
                         builder.emitter().emit_ok(std::move(*event));
                       }
                     });
  emit_removals(builder);
}

void WatchData::emit_removals(DataBuilder& builder) {
  std::vector<std::string> unseen;
  for (const auto& [path, data] : all_path_data_) {
    if (data.last_check < builder.now()) unseen.push_back(path);
  }
  // Sorted, so removals arrive in a stable order (a directory before what was inside it).
  std::sort(unseen.begin(), unseen.end());
  for (std::string& path : unseen) {
    auto node = all_path_data_.extract(path);
    if (auto event = compare_to_event(std::move(path), node.mapped(), std::nullopt)) {
      builder.emitter().emit_ok(std::move(*event));
    }
  }
}

void render_debug(std::string& out, const WatchData& data) {
  varnel_text::RecordWriter(out, "WatchData")
      .field("root", data.root())
      .field("is_recursive", data.is_recursive())
      .field("paths", data.all_path_data().size())
      .finish();
}

}  // namespace ostrel::poll::data
