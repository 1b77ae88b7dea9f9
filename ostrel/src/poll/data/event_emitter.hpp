#pragma once
// Delivers scan results to the user's event handler.
#include <filesystem>
#include <string>

#include "ostrel/event_handler.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::poll::data {

// Owns the event handler. Reached only through the builder's lock, so the handler is never
// called from two threads at once.
class EventEmitter {
 public:
  explicit EventEmitter(EventHandler handler) : handler_(std::move(handler)) {}

  void emit(EventResult result) { handler_.handle_event(std::move(result)); }
  void emit_ok(ostrel_types::Event event) { emit(EventResult(std::move(event))); }
  // Error::io(error) with `path` added.
  void emit_io_err(varnel_util::IoError error, const std::filesystem::path& path);

 private:
  EventHandler handler_;
};

// EventEmitter { .. }
void render_debug(std::string& out, const EventEmitter& emitter);

}  // namespace ostrel::poll::data
