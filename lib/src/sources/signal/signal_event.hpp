#pragma once
// The event for one received signal and how urgently it is queued.
#include "sources/queue_sends.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_signals/signal.hpp"

namespace varnel::sources::signal {

// Source(Keyboard) for an interrupt (it usually comes from Ctrl-C), Source(Os) otherwise, then
// Signal(signal); no metadata.
varnel_events::Event signal_event(varnel_signals::Signal signal);

// Urgent for an interrupt or a termination request, High for every other signal.
varnel_events::Priority signal_priority(varnel_signals::Signal signal);

// Queues the event, waiting for room. A closed event queue is reported on the error queue
// (context "signals"); only a closed error queue as well is a critical error.
varnel_rt::Task<SendOutcome> send_event(const ErrorSender& errors, const EventSender& events,
                                        varnel_signals::Signal signal);

}  // namespace varnel::sources::signal
