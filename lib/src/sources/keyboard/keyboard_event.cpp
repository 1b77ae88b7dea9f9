/*
 * Builds the tagged event for a keyboard occurrence and passes it to the waiting send that the
 * sources share.
 */
#include "sources/keyboard/keyboard_event.hpp"

#include <utility>

#include "sources/log_targets.hpp"
#include "varnel_log/log.hpp"

namespace varnel::sources::keyboard {

using varnel_events::Tag;

varnel_events::Event keyboard_event(varnel_events::Keyboard keyboard) {
  varnel_events::Event event;
  event.tags.push_back(Tag::source(varnel_events::Source::Keyboard));
  event.tags.push_back(Tag::keyboard(keyboard));
  return event;
}

varnel_rt::Task<SendOutcome> send_event(const ErrorSender& errors, const EventSender& events,
                                        varnel_events::Keyboard keyboard) {
  varnel_events::Event event = keyboard_event(keyboard);
  // Logged before the send, because the event is moved into the call below and could not be
  // printed afterwards. The trace therefore does not tell whether the event was queued.
  VARNEL_LOG(Trace, kKeyboardLogTarget, "processed keyboard input into event",
             varnel_log::debug("event", event));
  co_return co_await send_event_waiting(errors, events, std::move(event),
                                        varnel_events::Priority::Normal, "keyboard");
}

}  // namespace varnel::sources::keyboard
