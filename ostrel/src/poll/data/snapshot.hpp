#pragma once
// The snapshot of one watched tree, stored as the tree itself: each entry keeps its own name
// and the entries of the directory it is. Full paths are built only for what is reported, and
// a rescan finds an entry's previous state among its directory's entries, usually at the
// position where the listing names it, instead of hashing a full path per entry.
#include <cstddef>
#include <string>
#include <vector>

#include "poll/data/path_data.hpp"

namespace ostrel::poll::data {

struct SnapshotEntry {
  // One path component; for the root, the root as given to watch.
  std::string name;
  PathData data;
  // The entries found inside when the last scan read this entry as a directory.
  std::vector<SnapshotEntry> children;
};

// `parent` with `name` appended as the next component, as std::filesystem::path's `/` does:
// a separator goes in unless `parent` is empty or already ends with one.
inline void append_component(std::string& parent, std::string_view name) {
  if (!parent.empty() && parent.back() != '/') parent += '/';
  parent += name;
}

}  // namespace ostrel::poll::data
