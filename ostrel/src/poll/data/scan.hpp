#pragma once
// One walk over a watched root, turning every entry into its snapshot.
#include <filesystem>
#include <functional>

#include "poll/data/data_builder.hpp"
#include "poll/data/path_data.hpp"

namespace ostrel::poll::data {

// Receives each (path, snapshot) pair in walk order, while the walk goes on. The path is the
// walker's own and lives only for the call: a sink that keeps it makes a copy.
using ScanSink = std::function<void(const std::filesystem::path& path, const PathData& data)>;

// Walks `root` following symbolic links: the root first, then (when `is_recursive`) the whole
// tree, or only the root's direct entries otherwise. Walk errors and unreadable entries go to
// the event handler and the walk goes on. On the first snapshot of a watch (`is_initial`) each
// entry is also handed to the scan handler.
void scan_all_path_data(DataBuilder& builder, const std::filesystem::path& root, bool is_recursive,
                        bool is_initial, const ScanSink& sink);

}  // namespace ostrel::poll::data
