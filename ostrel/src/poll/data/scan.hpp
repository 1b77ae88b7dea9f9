#pragma once
// One scan of a watched root, merged into the root's snapshot as it goes.
#include <filesystem>
#include <optional>

#include "poll/data/data_builder.hpp"
#include "poll/data/snapshot.hpp"

namespace ostrel::poll::data {

// Walks `root` following symbolic links: the root first, then (when `is_recursive`) the whole
// tree depth first, or only the root's direct entries otherwise; each directory's entries in
// the order its listing gives them. Every entry's metadata is read relative to its open
// directory.
//
// `snapshot` (absent when the root was not there) becomes this pass's snapshot. Unless this is
// the first snapshot of a watch (`is_initial`), each entry that appeared or changed is
// reported as it is met, then every path of the old snapshot that this pass did not see is
// reported removed, in sorted order. On the first snapshot each entry goes to the scan handler
// instead. Walk errors go to the event handler and the walk goes on: an unreadable directory or
// entry as an Io error naming its path, a link leading back to a directory above it as an Io
// error ELOOP naming the link, then that directory. An entry that disappears between its
// directory's listing and the reading of its metadata is simply not there.
void scan_all_path_data(DataBuilder& builder, const std::filesystem::path& root, bool is_recursive,
                        bool is_initial, std::optional<SnapshotEntry>& snapshot);

}  // namespace ostrel::poll::data
