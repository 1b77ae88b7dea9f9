#include "inotify/waker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "inotify/sys.hpp"

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

Expected<std::shared_ptr<Waker>, IoError> Waker::create(const Poller& poller, Token token) {
  int fd = sys::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return unexpected(IoError::last_os_error());
  auto waker = std::make_shared<Waker>(UniqueFd(fd));
  if (auto registered = poller.register_readable(fd, token); !registered) {
    return unexpected(registered.error());
  }
  return waker;
}

Expected<void, IoError> Waker::wake() const {
  const std::uint64_t one = 1;
  for (;;) {
    if (::write(fd_.get(), &one, sizeof one) == sizeof one) return {};
    // The counter is full (about 2^64 wakes pending): the poller reports the token anyway.
    if (errno == EAGAIN) return {};
    if (errno != EINTR) return unexpected(IoError::last_os_error());
  }
}

void Waker::reset() const {
  std::uint64_t pending = 0;
  // Non-blocking: fails with EAGAIN when nothing was pending, which is fine.
  [[maybe_unused]] ssize_t n = sys::read(fd_.get(), &pending, sizeof pending);
}

}  // namespace ostrel::inotify
