#pragma once
// The callable the backend calls with each result, on the backend's own thread.
#include "ostrel/event_handler.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel/watched_path.hpp"

namespace varnel::sources::fs {

// Holds its own copies of both queue senders and of the kind the watcher was made for, touches
// no worker state and never waits: the event and any error are offered without waiting, and an
// error that does not fit in the error queue is dropped.
class FsEventHandler {
 public:
  FsEventHandler(Watcher kind, ErrorSender errors, EventSender events);
  void operator()(ostrel::EventResult result);

 private:
  Watcher kind_;
  ErrorSender errors_;
  EventSender events_;
};

}  // namespace varnel::sources::fs
