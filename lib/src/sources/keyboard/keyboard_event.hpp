#pragma once
// The event for a keyboard occurrence (only end of input is reported).
#include "sources/queue_sends.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/task.hpp"

namespace varnel::sources::keyboard {

// Source(Keyboard), then Keyboard(keyboard); no metadata.
varnel_events::Event keyboard_event(varnel_events::Keyboard keyboard);

// Queues the event at Normal priority, waiting for room. A closed event queue is reported on the
// error queue (context "keyboard"); only a closed error queue as well is a critical error.
varnel_rt::Task<SendOutcome> send_event(const ErrorSender& errors, const EventSender& events,
                                        varnel_events::Keyboard keyboard);

}  // namespace varnel::sources::keyboard
