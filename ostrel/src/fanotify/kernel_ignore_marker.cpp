#include "fanotify/kernel_ignore_marker.hpp"

#include <sys/fanotify.h>

#include <cerrno>

#include "fanotify/file_handles.hpp"

namespace ostrel::fanotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

std::uint64_t ignore_mask(std::uint64_t watched_mask) {
  return (watched_mask & ~std::uint64_t{FAN_RENAME | FAN_MOVED_FROM | FAN_MOVED_TO}) | FAN_ONDIR |
         FAN_EVENT_ON_CHILD;
}

Expected<void, IoError> KernelIgnoreMarker::ignore(const FileKey& directory) {
  const std::optional<int> mount_fd = marks_.directory_of(directory.fsid);
  if (!mount_fd) return unexpected(IoError::from_errno(ESTALE));  // its filesystem is unmarked
  auto opened = open_directory_by_handle(*mount_fd, directory);
  if (!opened) return unexpected(std::move(opened).error());
  return group_.ignore_directory(opened->get(), mask_);
}

Expected<void, IoError> KernelIgnoreMarker::flush() {
  // The group's only inode marks are these: its watched trees are held by filesystem marks.
  return group_.flush_inode_marks();
}

}  // namespace ostrel::fanotify
