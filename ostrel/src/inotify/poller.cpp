#include "inotify/poller.hpp"

#include <sys/epoll.h>

#include <algorithm>
#include <array>

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

Expected<Poller, IoError> Poller::create() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return unexpected(IoError::last_os_error());
  return Poller(UniqueFd(fd));
}

Expected<void, IoError> Poller::register_readable(int fd, Token token) const {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = token;
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<void, IoError> Poller::wait(std::vector<Token>& ready, int capacity) const {
  std::array<epoll_event, kMaxEventsPerWait> events;
  int n = ::epoll_wait(fd_.get(), events.data(), std::min(capacity, kMaxEventsPerWait), -1);
  ready.clear();
  if (n < 0) return unexpected(IoError::last_os_error());
  for (int i = 0; i < n; ++i) ready.push_back(events[static_cast<std::size_t>(i)].data.u64);
  return {};
}

}  // namespace ostrel::inotify
