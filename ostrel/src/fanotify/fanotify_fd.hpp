#pragma once
// One fanotify group that reports file handles and names (no descriptors): non-blocking, closed
// on exec, notification only.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::fanotify {

using varnel_util::UniqueFd;

class FanotifyFd {
 public:
  // fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_REPORT_FID |
  // FAN_REPORT_TARGET_FID | FAN_UNLIMITED_QUEUE | FAN_NONBLOCK | FAN_CLOEXEC). Fails with EPERM
  // without the privilege, EINVAL on kernels that lack one of the flags.
  [[nodiscard]] static varnel_util::Expected<FanotifyFd, varnel_util::IoError> create();

  int fd() const noexcept { return fd_.get(); }

  // Marks (or unmarks) the whole filesystem that holds `path` for the events of `mask`.
  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> mark_filesystem(
      const std::filesystem::path& path, std::uint64_t mask) const;
  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> unmark_filesystem(
      const std::filesystem::path& path, std::uint64_t mask) const;
  // Places (or extends) an evictable inode mark on the open directory `directory_fd` whose
  // ignore mask drops the events of `mask` on the directory and its entries before they are
  // queued. The mark does not pin the directory: the kernel may evict it under memory pressure.
  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> ignore_directory(
      int directory_fd, std::uint64_t mask) const;
  // Removes every inode mark of the group at once (its filesystem marks stay).
  [[nodiscard]] varnel_util::Expected<void, varnel_util::IoError> flush_inode_marks() const;
  // Reads queued records: the byte count, or the failure (kind WouldBlock once empty).
  [[nodiscard]] varnel_util::Expected<std::size_t, varnel_util::IoError> read(
      std::byte* buffer, std::size_t size) const;

 private:
  explicit FanotifyFd(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrel::fanotify
