/*
 * Makes one inotify instance and runs the watch and read system calls on it, repeating those that
 * a signal interrupts and turning a failure into an IoError taken from errno.
 */
#include "inotify/inotify_fd.hpp"

#include <sys/inotify.h>

#include "inotify/sys.hpp"

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

Expected<INotifyFd, IoError> INotifyFd::create() {
  int fd = sys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return unexpected(IoError::last_os_error());
  // The UniqueFd owns the descriptor from here on; the other methods only borrow it.
  return INotifyFd(UniqueFd(fd));
}

Expected<int, IoError> INotifyFd::add_watch(const std::filesystem::path& path,
                                            std::uint32_t mask) const {
  int wd = sys::retry_on_interrupt(
      [&] { return sys::inotify_add_watch(fd_.get(), path.c_str(), mask); });
  if (wd < 0) return unexpected(IoError::last_os_error());
  return wd;
}

Expected<void, IoError> INotifyFd::remove_watch(int watch_descriptor) const {
  auto remove = [&] { return sys::inotify_rm_watch(fd_.get(), watch_descriptor); };
  if (sys::retry_on_interrupt(remove) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<std::size_t, IoError> INotifyFd::read(std::byte* buffer, std::size_t size) const {
  // EINTR: a signal arrived before anything was read; reading again loses nothing.
  ssize_t n = sys::retry_on_interrupt([&] { return sys::read(fd_.get(), buffer, size); });
  // An empty queue ends here too: the descriptor is non-blocking, so the kernel fails the read
  // with EAGAIN instead of waiting.
  if (n < 0) return unexpected(IoError::last_os_error());
  return static_cast<std::size_t>(n);
}

}  // namespace ostrel::inotify
