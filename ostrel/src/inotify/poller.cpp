#include "inotify/poller.hpp"

#include <sys/epoll.h>

#include <algorithm>
#include <array>

#include "inotify/sys.hpp"

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

Expected<Poller, IoError> Poller::create() {
  int fd = sys::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return unexpected(IoError::last_os_error());
  return Poller(UniqueFd(fd));
}

Expected<void, IoError> Poller::register_readable(int fd, Token token) const {
  return control(EPOLL_CTL_ADD, fd, token, EPOLLIN);
}

Expected<void, IoError> Poller::set_readable_interest(int fd, Token token,
                                                      bool interested) const {
  return control(EPOLL_CTL_MOD, fd, token, interested ? std::uint32_t{EPOLLIN} : 0u);
}

Expected<void, IoError> Poller::control(int operation, int fd, Token token,
                                        std::uint32_t events) const {
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  if (sys::epoll_ctl(fd_.get(), operation, fd, &event) != 0) {
    return unexpected(IoError::last_os_error());
  }
  return {};
}

Expected<void, IoError> Poller::wait(std::vector<Token>& ready, int capacity,
                             int timeout_ms) const {
  std::array<epoll_event, kMaxEventsPerWait> events;
  int n = sys::epoll_wait(fd_.get(), events.data(), std::min(capacity, kMaxEventsPerWait),
                         timeout_ms);
  ready.clear();
  if (n < 0) return unexpected(IoError::last_os_error());
  for (int i = 0; i < n; ++i) ready.push_back(events[static_cast<std::size_t>(i)].data.u64);
  return {};
}

}  // namespace ostrel::inotify
