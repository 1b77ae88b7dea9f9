#pragma once
// One inotify instance: non-blocking and closed on exec.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "varnel_util/unique_fd.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::inotify {

using varnel_util::UniqueFd;

class INotifyFd {
 public:
  // inotify_init1(IN_NONBLOCK | IN_CLOEXEC).
  static varnel_util::Expected<INotifyFd, varnel_util::IoError> create();

  int fd() const noexcept { return fd_.get(); }

  // The watch descriptor the kernel gives for the path (the same one again for an inode that is
  // already watched).
  varnel_util::Expected<int, varnel_util::IoError> add_watch(const std::filesystem::path& path,
                                                             std::uint32_t mask) const;
  varnel_util::Expected<void, varnel_util::IoError> remove_watch(int watch_descriptor) const;
  // Reads queued events into the buffer: the byte count (0 when the kernel gave none), or the
  // failure (kind WouldBlock once the queue is empty).
  varnel_util::Expected<std::size_t, varnel_util::IoError> read(std::byte* buffer,
                                                                std::size_t size) const;

 private:
  explicit INotifyFd(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrel::inotify
