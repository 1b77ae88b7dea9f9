/*
 * Counts the watched roots of each filesystem by its id: the first hold places the kernel mark,
 * later ones only add to the count, and the release that brings it to zero removes the mark. The
 * descriptor kept with the count serves both the unmarking and path_of, which can therefore
 * resolve only handles of filesystems held at the time. key_of goes the other way, from path to
 * handle, and needs no mark.
 */
#include "fanotify/filesystem_marks.hpp"

#include "fanotify/file_handles.hpp"

namespace ostrel::fanotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

Expected<void, IoError> FilesystemMarks::hold(std::uint64_t fsid,
                                              const std::filesystem::path& path,
                                              varnel_util::UniqueFd directory) {
  if (auto mark = marks_.find(fsid); mark != marks_.end()) {
    ++mark->second.roots;
    return {};
  }
  // Marked before it is recorded: a failure leaves no entry, so the next hold tries again.
  if (auto marked = group_.mark_filesystem(path, mask_); !marked) return marked;
  marks_.emplace(fsid, Mark{path, std::move(directory), 1});
  return {};
}

void FilesystemMarks::release(std::uint64_t fsid) {
  auto mark = marks_.find(fsid);
  if (mark == marks_.end() || --mark->second.roots > 0) return;
  // Through the kept descriptor: the path may be gone or lead elsewhere by now.
  const std::filesystem::path by_descriptor =
      "/proc/self/fd/" + std::to_string(mark->second.directory.get());
  // Failure leaves a mark whose records are dropped as outside every root; nothing to report.
  (void)group_.unmark_filesystem(by_descriptor, mask_);
  // Comes last, since erasing closes the descriptor that by_descriptor leads through.
  marks_.erase(mark);
}

std::optional<int> FilesystemMarks::directory_of(std::uint64_t fsid) const {
  auto mark = marks_.find(fsid);
  if (mark == marks_.end()) return std::nullopt;
  return mark->second.directory.get();
}

std::optional<std::filesystem::path> FilesystemMarks::path_of(const FileKey& key) {
  auto mark = marks_.find(key.fsid);
  if (mark == marks_.end()) return std::nullopt;
  auto path = path_of_handle(mark->second.directory.get(), key);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::optional<FileKey> FilesystemMarks::key_of(const std::filesystem::path& path) {
  auto fd = open_path(path);
  if (!fd) return std::nullopt;
  auto key = key_of_descriptor(fd->get());
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace ostrel::fanotify
