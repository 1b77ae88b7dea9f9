#pragma once
// The snapshot of one path as the last scan saw it, and how two snapshots compare.
#include <cstdint>
#include <optional>
#include <string>

#include "ostrel_types/event.hpp"

namespace ostrel::poll::data {

struct PathData {
  // Modification time in whole seconds since the Unix epoch; sub-second parts are dropped.
  std::int64_t mtime = 0;
  // Content hash: present only with hashing on, for a regular file that could be read.
  std::optional<std::uint64_t> hash;

  friend bool operator==(const PathData&, const PathData&) = default;
};

// The kind of event that the change from `old_data` to `new_data` stands for, if any. A newer
// modification second wins over a changed hash; an older or equal second with an unchanged
// hash is no change at all.
std::optional<ostrel_types::EventKind> change_kind(const std::optional<PathData>& old_data,
                                                   const std::optional<PathData>& new_data);

// PathData { mtime: 1700000000, hash: Some(42) }
void render_debug(std::string& out, const PathData& data);

}  // namespace ostrel::poll::data
