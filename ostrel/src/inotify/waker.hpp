#pragma once
// Wakes a Poller's wait from another thread: an eventfd registered for readability.
#include <memory>

#include "inotify/poller.hpp"
#include "varnel_util/unique_fd.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::inotify {

using varnel_util::UniqueFd;

class Waker {
 public:
  // Registers the waker in the poller with the token. Shared: the loop and the callers that
  // wake it each hold it, and the descriptor lives until the last of them lets go.
  static varnel_util::Expected<std::shared_ptr<Waker>, varnel_util::IoError> create(
      const Poller& poller, Token token);

  // Makes the poller report the token until reset() is called. Safe from any thread.
  varnel_util::Expected<void, varnel_util::IoError> wake() const;
  // Clears the pending wake-ups. Called by the loop before it looks at what it was woken for,
  // so that a wake made after the look is never lost.
  void reset() const;

  explicit Waker(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace ostrel::inotify
