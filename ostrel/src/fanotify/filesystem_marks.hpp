#pragma once
// The filesystem marks of one fanotify group: one per filesystem that holds a root, kept while
// any root on it is watched, with a descriptor on that filesystem through which its handles are
// opened. Also the cache's way to the kernel.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "fanotify/directory_cache.hpp"
#include "fanotify/fanotify_fd.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::fanotify {

class FilesystemMarks final : public HandleResolver {
 public:
  FilesystemMarks(const FanotifyFd& group, std::uint64_t mask) : group_(group), mask_(mask) {}

  // Marks the filesystem of `fsid` (once) through `path`, a directory on it whose descriptor
  // `directory` is kept for opening handles.
  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> hold(
      std::uint64_t fsid, const std::filesystem::path& path, varnel_util::UniqueFd directory);
  // One root on `fsid` less; the mark goes with the last one.
  void release(std::uint64_t fsid);
  std::size_t size() const { return marks_.size(); }
  // The kept descriptor of a marked filesystem, through which its handles are opened.
  std::optional<int> directory_of(std::uint64_t fsid) const;

  std::optional<std::filesystem::path> path_of(const FileKey& key) override;
  std::optional<FileKey> key_of(const std::filesystem::path& path) override;

 private:
  struct Mark {
    std::filesystem::path path;
    varnel_util::UniqueFd directory;
    std::size_t roots = 0;
  };
  const FanotifyFd& group_;
  std::uint64_t mask_;
  std::unordered_map<std::uint64_t, Mark> marks_;
};

}  // namespace ostrel::fanotify
