#pragma once
// The callable the backend calls with each result, on the backend's own thread.
#include <memory>

#include "ostrel/event_handler.hpp"
#include "sources/fs/event_relay.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel/watched_path.hpp"

namespace varnel::sources::fs {

// Holds its own copy of the error queue's sender, the worker's relay to the event queue and the
// kind the watcher was made for; touches no other worker state and never waits: the event goes
// to the relay, and an error is offered without waiting (one that does not fit is dropped).
class FsEventHandler {
 public:
  FsEventHandler(Watcher kind, ErrorSender errors, std::shared_ptr<EventRelay> relay);
  void operator()(ostrel::EventResult result);

 private:
  Watcher kind_;
  ErrorSender errors_;
  std::shared_ptr<EventRelay> relay_;
};

}  // namespace varnel::sources::fs
