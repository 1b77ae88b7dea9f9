#pragma once
// A path together with the metadata already read for it, so a snapshot is built without a
// second metadata query.
#include <filesystem>
#include <string>
#include <utility>

#include "walk/walk.hpp"

namespace ostrel::poll::data {

class MetaPath {
 public:
  // The caller vouches that `metadata` was read for `path` (links followed).
  static MetaPath from_parts_unchecked(std::filesystem::path path, walk::Metadata metadata) {
    return MetaPath(std::move(path), metadata);
  }

  const std::filesystem::path& path() const noexcept { return path_; }
  const walk::Metadata& metadata() const noexcept { return metadata_; }
  std::filesystem::path into_path() && { return std::move(path_); }

 private:
  MetaPath(std::filesystem::path path, walk::Metadata metadata)
      : path_(std::move(path)), metadata_(metadata) {}
  std::filesystem::path path_;
  walk::Metadata metadata_;
};

// MetaPath { path: "/r/a", metadata: Metadata { .. } }
void render_debug(std::string& out, const MetaPath& meta_path);

}  // namespace ostrel::poll::data
