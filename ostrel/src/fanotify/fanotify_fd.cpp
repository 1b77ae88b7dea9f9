#include "fanotify/fanotify_fd.hpp"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include "inotify/sys.hpp"

namespace ostrel::fanotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;
namespace sys = inotify::sys;

Expected<FanotifyFd, IoError> FanotifyFd::create() {
  // An unlimited queue: the default one holds 16,384 records for the whole filesystem, and a
  // burst in the watched trees while the machine is busy overflowed it (11,811 of 100,000
  // creations lost to a rescan). The privilege that marks a filesystem allows it; the kernel
  // charges the records to this process's memory, and the loop reads them on into the
  // library's relay, whose own bound tells a loss.
  const unsigned flags = FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_REPORT_FID |
                         FAN_REPORT_TARGET_FID | FAN_UNLIMITED_QUEUE | FAN_NONBLOCK | FAN_CLOEXEC;
  int fd = sys::fanotify_init(flags, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (fd < 0) return unexpected(IoError::last_os_error());
  return FanotifyFd(UniqueFd(fd));
}

Expected<void, IoError> FanotifyFd::mark_filesystem(const std::filesystem::path& path,
                                                    std::uint64_t mask) const {
  if (sys::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD,
                      path.c_str()) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<void, IoError> FanotifyFd::unmark_filesystem(const std::filesystem::path& path,
                                                      std::uint64_t mask) const {
  if (sys::fanotify_mark(fd_.get(), FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, mask, AT_FDCWD,
                      path.c_str()) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<void, IoError> FanotifyFd::ignore_directory(int directory_fd, std::uint64_t mask) const {
  // FAN_MARK_IGNORE_SURV: a directory's ignore mask needs FAN_MARK_IGNORED_SURV_MODIFY (EISDIR
  // without it), and with FAN_MARK_IGNORE its FAN_ONDIR and FAN_EVENT_ON_CHILD say that events
  // on the directory itself and on its entries are dropped too.
  if (sys::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_EVICTABLE, mask,
                         directory_fd, nullptr) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<void, IoError> FanotifyFd::flush_inode_marks() const {
  if (sys::fanotify_mark(fd_.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<std::size_t, IoError> FanotifyFd::read(std::byte* buffer, std::size_t size) const {
  // EINTR: a signal came before anything was read; read again.
  ssize_t n = sys::retry_on_interrupt(
      [&] { return sys::read(fd_.get(), buffer, size); });
  if (n < 0) return unexpected(IoError::last_os_error());
  return static_cast<std::size_t>(n);
}

}  // namespace ostrel::fanotify
