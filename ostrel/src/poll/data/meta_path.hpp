#pragma once
// A path together with the metadata already read for it, so a snapshot is built without a
// second metadata query. It borrows the path: scans run over hundreds of thousands of entries,
// and copying each path (string and component list) would cost more than the walk itself.
#include <filesystem>
#include <string>
#include <utility>

#include "walk/walk.hpp"

namespace ostrel::poll::data {

class MetaPath {
 public:
  // The caller vouches that `metadata` was read for `path` (links followed). Hazard: `path`
  // must outlive the MetaPath, which keeps only a reference to it.
  static MetaPath from_parts_unchecked(const std::filesystem::path& path,
                                       walk::Metadata metadata) {
    return MetaPath(path, metadata);
  }

  const std::filesystem::path& path() const noexcept { return *path_; }
  const walk::Metadata& metadata() const noexcept { return metadata_; }
  // A copy of the path that outlives the borrowed one.
  std::filesystem::path into_path() const { return *path_; }

 private:
  MetaPath(const std::filesystem::path& path, walk::Metadata metadata)
      : path_(&path), metadata_(metadata) {}
  const std::filesystem::path* path_;
  walk::Metadata metadata_;
};

// MetaPath { path: "/r/a", metadata: Metadata { .. } }
void render_debug(std::string& out, const MetaPath& meta_path);

}  // namespace ostrel::poll::data
