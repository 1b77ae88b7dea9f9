/*
 * Supplies the fixed wording for the channel's error types. The text functions return views of
 * string literals, which stay valid for the whole run, and the render_display overloads append
 * those views to the caller's string. The render_debug overloads append the bare type or
 * enumerator name instead.
 */
#include "ostrel/channel.hpp"

namespace ostrel {

std::string_view send_error_text() { return "sending on a closed channel"; }

std::string_view recv_error_text() { return "receiving on a closed channel"; }

std::string_view try_recv_error_text(TryRecvError error) {
  switch (error) {
    case TryRecvError::Empty: return "receiving on an empty channel";
    case TryRecvError::Disconnected: return "receiving on an empty and disconnected channel";
  }
  // Reached only by a value outside the enumerators; it also gives every path a return.
  return "receiving on an empty and disconnected channel";
}

std::string_view recv_timeout_error_text(RecvTimeoutError error) {
  switch (error) {
    case RecvTimeoutError::Timeout: return "timed out waiting on channel";
    case RecvTimeoutError::Disconnected: return "channel is empty and sending half is closed";
  }
  return "channel is empty and sending half is closed";
}

void render_display(std::string& out, RecvError) { out += recv_error_text(); }
void render_debug(std::string& out, RecvError) { out += "RecvError"; }

void render_display(std::string& out, TryRecvError error) { out += try_recv_error_text(error); }
void render_debug(std::string& out, TryRecvError error) {
  // Everything but Empty prints as Disconnected, so a third enumerator would need its own branch.
  out += error == TryRecvError::Empty ? "Empty" : "Disconnected";
}

void render_display(std::string& out, RecvTimeoutError error) {
  out += recv_timeout_error_text(error);
}
void render_debug(std::string& out, RecvTimeoutError error) {
  out += error == RecvTimeoutError::Timeout ? "Timeout" : "Disconnected";
}

}  // namespace ostrel
