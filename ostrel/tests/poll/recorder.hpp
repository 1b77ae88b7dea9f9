#pragma once
// Collects what a watcher delivers to its event handler, and notes when the handler is dropped
// (which tells that the polling thread has ended).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ostrel/event_handler.hpp"

namespace ostrel::poll::test {

// Waits in tests are bounded by this, far above anything a loaded machine needs.
inline constexpr std::chrono::seconds kPatience{60};

class Recorder {
 public:
  Recorder();

  // A handler that appends every result here. Only one should be handed out per recorder.
  EventHandler handler();

  // Waits until `done` holds for the results recorded so far; false on timeout, or at once when
  // the handler is dropped first (no result can come after it).
  bool wait_until(const std::function<bool(const std::vector<EventResult>&)>& done,
                  std::chrono::seconds timeout = kPatience);
  // Waits until the handler (and so the watcher's last shared state) has been destroyed.
  bool wait_handler_dropped(std::chrono::seconds timeout = kPatience);
  bool handler_dropped();

  // The results recorded so far; the recorder starts over empty.
  std::vector<EventResult> take();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EventResult> results;
    bool handler_dropped = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace ostrel::poll::test
