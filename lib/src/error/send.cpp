/*
 * Turns the send errors into text: the display form is a fixed sentence, while the debug form also
 * carries what could not be sent.
 */
#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

void render_display(std::string& out, const EventSendError&) { out += "sending into a closed channel"; }

void render_debug(std::string& out, const EventSendError& error) {
  varnel_text::RecordWriter(out, "EventSendError")
      .field("event", error.event)
      .field("priority", error.priority)
      .finish();
}

void render_display(std::string& out, const EventTrySendError& error) {
  // Only Full is tested; any other reason reads as closed, here and in the debug form.
  out += error.reason == EventTrySendError::Reason::Full ? "sending into a full channel"
                                                          : "sending into a closed channel";
}

void render_debug(std::string& out, const EventTrySendError& error) {
  // The reason becomes the record's name, so a full queue prints as Full with its event and
  // priority, without the type's name.
  varnel_text::RecordWriter(out, error.reason == EventTrySendError::Reason::Full ? "Full" : "Closed")
      .field("event", error.event)
      .field("priority", error.priority)
      .finish();
}

void render_display(std::string& out, const ErrorSendError&) { out += "channel closed"; }

void render_debug(std::string& out, const ErrorSendError& error) {
  varnel_text::TupleWriter(out, "ErrorSendError").field(error.error).finish();
}

}  // namespace varnel
