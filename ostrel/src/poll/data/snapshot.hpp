#pragma once
// The snapshot of one watched tree, stored as the tree itself: each entry keeps its own name
// and the entries of the directory it is. Full paths are built only for what is reported, and
// a rescan finds an entry's previous state among its directory's entries, usually at the
// position where the listing names it, instead of hashing a full path per entry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/data/path_data.hpp"
#include "varnel_util/path_components.hpp"

namespace ostrel::poll::data {

// A scan touches every entry once per pass, so an entry is kept to 64 bytes: the PathData
// fields flat, and the number of the pass that last saw it. (Not aligned to
// a cache line: a directory's entries are read in sequence, and over-aligned allocations cost
// more than the lines they would save.)
struct SnapshotEntry {
  SnapshotEntry() = default;
  explicit SnapshotEntry(std::string_view entry_name) : name(entry_name) {}

  // One path component; for the root, the root as given to watch.
  std::string name;
  std::int64_t mtime = 0;
  std::uint64_t hash = 0;  // meaningful when has_hash
  // The pass that last saw the entry (DataBuilder::pass()); only equality with the current
  // pass matters, so the counter may wrap.
  std::uint32_t pass = 0;
  bool has_hash = false;
  // The entries found inside when the last scan read this entry as a directory; null if none.
  std::unique_ptr<std::vector<SnapshotEntry>> children;

  PathData path_data() const {
    PathData data;
    data.mtime = mtime;
    if (has_hash) data.hash = hash;
    return data;
  }
  void store(const PathData& data, std::uint32_t seen_in_pass) {
    mtime = data.mtime;
    has_hash = data.hash.has_value();
    hash = data.hash.value_or(0);
    pass = seen_in_pass;
  }
  bool has_children() const noexcept { return children && !children->empty(); }
  std::vector<SnapshotEntry>& ensure_children() {
    if (!children) children = std::make_unique<std::vector<SnapshotEntry>>();
    return *children;
  }
};
static_assert(sizeof(SnapshotEntry) <= 64);

// Full paths are built from the names by the one rule every path in the project is joined by.
using varnel_util::append_component;

}  // namespace ostrel::poll::data
