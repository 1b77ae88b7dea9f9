#pragma once
// Unix signal listeners. Creating one installs a process-wide handler for its signal, so the
// signal's default action (such as ending the process) is suppressed from then on until the
// runtime is destroyed, even after the listener is gone: a program shutting down after one
// signal is not killed by the next. Destroying the runtime puts back what the process had
// installed before (its own handler, SIG_IGN or the default). The handler is installed with
// SA_RESTART, so a delivery does not make another thread's blocking read fail with EINTR. Deliveries that arrive while no listener of the signal exists
// are dropped. The runtime accepts the signal in a thread of its own, so listening works when the
// process blocks the signal in all its other threads (as a program does from its first
// instruction, so that a signal arriving before anything listens waits instead of killing it).
// Deliveries are counted; the kernel merges deliveries that arrive close together, so a count
// is "at least this many".
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_rt {

namespace detail {
class SignalState;
}

class SignalListener {
 public:
  // Must be called from inside a runtime task.
  static varnel_util::Expected<SignalListener, varnel_util::IoError> create(int signal_number);

  SignalListener(SignalListener&&) noexcept;
  SignalListener& operator=(SignalListener&&) noexcept;
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;
  ~SignalListener();

  int signal_number() const noexcept;
  // Deliveries counted and not yet taken.
  std::size_t pending() const;
  // Takes one delivery, waiting for one. Cancellable; a cancelled wait takes nothing.
  Task<void> recv();

 private:
  friend Task<std::size_t> recv_any(std::span<SignalListener* const>, std::size_t);
  explicit SignalListener(std::shared_ptr<detail::SignalState> state);
  std::shared_ptr<detail::SignalState> state_;
};

// Waits until any listener has a delivery, takes exactly one and returns the listener's index.
// Ready listeners are checked round-robin starting at `start`, so a busy signal cannot starve the
// others when the caller varies `start`. All listeners must belong to the same runtime.
// Cancellable; a cancelled wait takes nothing.
Task<std::size_t> recv_any(std::span<SignalListener* const> listeners, std::size_t start);

// SignalListener { signal: 10 }
void render_debug(std::string& out, const SignalListener& listener);

}  // namespace varnel_rt
